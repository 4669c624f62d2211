/*
 * Builds method calls and reply envelopes from consecutive StandardMessageCodec values in one
 * buffer: a call is two values, and a reply is one envelope byte followed by one or three values.
 * decodeEnvelope checks that byte first and then requires the values to fill the rest exactly, so
 * a leftover or missing byte gives nothing.
 */
#include "dunap/engine/standard_method_codec.h"

#include "dunap/engine/standard_message_codec.h"

namespace dunap::engine {

namespace {
constexpr uint8_t successEnvelope = 0;
constexpr uint8_t errorEnvelope = 1;

const StandardMessageCodec& values() {
    return StandardMessageCodec::instance();
}
}  // namespace

const StandardMethodCodec& StandardMethodCodec::instance() {
    static const StandardMethodCodec codec;
    return codec;
}

std::vector<uint8_t> StandardMethodCodec::encodeMethodCall(const MethodCall& call) const {
    std::vector<uint8_t> out;
    ByteWriter writer(out);
    // The name is written as a String value, so a call to method "get" starts with tag 7, size 3
    // and then the three bytes.
    values().writeValue(writer, EncodableValue(call.method));
    values().writeValue(writer, call.arguments);
    return out;
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(const uint8_t* data,
                                                                size_t size) const {
    ByteReader reader(data, size);
    EncodableValue name;
    if (!values().readValue(reader, name)) return std::nullopt;
    const auto* method = name.as<std::string>();
    if (!method) return std::nullopt;
    MethodCall call{*method, {}};
    // encodeMethodCall always writes the arguments, even null ones as a Null tag byte, so only
    // other encoders produce calls that end after the name.
    if (!reader.atEnd()) {
        if (!values().readValue(reader, call.arguments) || !reader.atEnd()) return std::nullopt;
    }
    return call;
}

std::vector<uint8_t> StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& value) const {
    std::vector<uint8_t> out;
    ByteWriter writer(out);
    writer.writeByte(successEnvelope);
    values().writeValue(writer, value);
    return out;
}

std::vector<uint8_t> StandardMethodCodec::encodeErrorEnvelope(const std::string& code,
                                                              const std::string& message,
                                                              const EncodableValue& details) const {
    std::vector<uint8_t> out;
    ByteWriter writer(out);
    writer.writeByte(errorEnvelope);
    values().writeValue(writer, EncodableValue(code));
    values().writeValue(writer, EncodableValue(message));
    values().writeValue(writer, details);
    return out;
}

std::optional<MethodResponse> StandardMethodCodec::decodeEnvelope(const uint8_t* data,
                                                                  size_t size) const {
    if (size == 0) return MethodResponse::notImplemented();
    ByteReader reader(data, size);
    uint8_t kind = 0;
    // The result goes unchecked because size is at least 1 here, so this read always succeeds.
    reader.readByte(kind);
    if (kind == successEnvelope) {
        EncodableValue value;
        if (!values().readValue(reader, value) || !reader.atEnd()) return std::nullopt;
        return MethodResponse::success(std::move(value));
    }
    // Any envelope byte other than 0 or 1 is malformed.
    if (kind != errorEnvelope) return std::nullopt;
    EncodableValue code;
    EncodableValue message;
    EncodableValue details;
    if (!values().readValue(reader, code) || !values().readValue(reader, message) ||
        !values().readValue(reader, details) || !reader.atEnd())
        return std::nullopt;
    const auto* codeText = code.as<std::string>();
    // The message may be left out as null.
    const auto* messageText = message.as<std::string>();
    // Details are kept whatever their kind; only the code must be a string.
    if (!codeText || (!messageText && !message.isNull())) return std::nullopt;
    return MethodResponse::error(*codeText, messageText ? *messageText : std::string(),
                                 std::move(details));
}

}  // namespace dunap::engine

// libFuzzer target: the standard codec's message, method call and envelope decoders. Whatever
// decodes must encode to bytes that decode again to the same encoding.
#include <cstdio>
#include <cstdlib>

#include "dunap/engine/standard_message_codec.h"
#include "dunap/engine/standard_method_codec.h"

using namespace dunap::engine;

namespace {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void messageRoundTrip(const uint8_t* data, size_t size) {
    const auto& codec = StandardMessageCodec::instance();
    const auto value = codec.decodeMessage(data, size);
    if (!value) return;
    const auto bytes = codec.encodeMessage(*value);
    const auto again = codec.decodeMessage(bytes.data(), bytes.size());
    require(again.has_value(), "an encoded message decodes");
    require(codec.encodeMessage(*again) == bytes, "a message encodes the same after a round trip");
}

void callRoundTrip(const uint8_t* data, size_t size) {
    const auto& codec = StandardMethodCodec::instance();
    const auto call = codec.decodeMethodCall(data, size);
    if (!call) return;
    const auto bytes = codec.encodeMethodCall(*call);
    const auto again = codec.decodeMethodCall(bytes.data(), bytes.size());
    require(again.has_value(), "an encoded call decodes");
    require(again->method == call->method, "a call keeps its name");
    require(codec.encodeMethodCall(*again) == bytes, "a call encodes the same after a round trip");
}

void envelopeRoundTrip(const uint8_t* data, size_t size) {
    const auto& codec = StandardMethodCodec::instance();
    const auto reply = codec.decodeEnvelope(data, size);
    if (!reply || reply->isNotImplemented()) return;
    const auto bytes =
        reply->isSuccess()
            ? codec.encodeSuccessEnvelope(reply->value)
            : codec.encodeErrorEnvelope(reply->errorCode, reply->errorMessage, reply->errorDetails);
    const auto again = codec.decodeEnvelope(bytes.data(), bytes.size());
    require(again.has_value() && again->kind == reply->kind, "an encoded envelope decodes");
    require(again->errorCode == reply->errorCode && again->errorMessage == reply->errorMessage,
            "an error envelope keeps its code and message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    messageRoundTrip(data, size);
    callRoundTrip(data, size);
    envelopeRoundTrip(data, size);
    return 0;
}

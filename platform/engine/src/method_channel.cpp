/*
 * Binds a channel name to a messenger and a codec. invokeMethod encodes a call and sends it,
 * wrapping the response handler in a reply callback that decodes the envelope.
 * setMethodCallHandler installs a messenger handler that decodes each incoming call and gives the
 * handler a MethodResult holding the reply. Both do nothing when the messenger is null.
 */
#include "dunap/engine/method_channel.h"

namespace dunap::engine {

MethodChannel::MethodChannel(BinaryMessenger* messenger, std::string name,
                             const StandardMethodCodec& codec)
    : _messenger(messenger), _name(std::move(name)), _codec(codec) {}

void MethodChannel::invokeMethod(const std::string& method, const EncodableValue& arguments,
                                 MethodResponseHandler onResponse) const {
    if (!_messenger) return;
    const std::vector<uint8_t> bytes = _codec.encodeMethodCall(MethodCall{method, arguments});
    BinaryReply reply;
    if (onResponse) {
        // The codec is captured by pointer, so it must outlive any reply still pending.
        reply = [codec = &_codec, onResponse = std::move(onResponse)](const uint8_t* data,
                                                                      size_t size) {
            auto response = codec->decodeEnvelope(data, size);
            if (!response)
                response =
                    MethodResponse::error(malformedReplyCode, "The reply could not be decoded");
            onResponse(*response);
        };
    }
    _messenger->send(_name, bytes.data(), bytes.size(), std::move(reply));
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const {
    if (!_messenger) return;
    if (!handler) {
        _messenger->setMessageHandler(_name, nullptr);
        return;
    }
    // The installed handler keeps only the codec pointer and the user handler, so the channel
    // object may be destroyed while its handler stays registered.
    _messenger->setMessageHandler(_name, [codec = &_codec, handler = std::move(handler)](
                                             const uint8_t* data, size_t size, BinaryReply reply) {
        auto result = std::make_unique<MethodResult>(std::move(reply), *codec);
        auto call = codec->decodeMethodCall(data, size);
        if (!call) return;  // the result's destructor answers "not implemented"
        handler(*call, std::move(result));
    });
}

}  // namespace dunap::engine

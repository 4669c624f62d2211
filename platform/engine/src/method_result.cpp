/*
 * Encodes each answer with the codec and passes the bytes to the stored reply through send, the
 * only place that sets _replied.
 */
#include "dunap/engine/method_result.h"

namespace dunap::engine {

MethodResult::MethodResult(BinaryReply reply, const StandardMethodCodec& codec)
    : _reply(std::move(reply)), _codec(codec) {}

MethodResult::~MethodResult() {
    if (!_replied) NotImplemented();
}

void MethodResult::Success(const EncodableValue& value) {
    if (!_replied) send(_codec.encodeSuccessEnvelope(value));
}

void MethodResult::Error(const std::string& code, const std::string& message,
                         const EncodableValue& details) {
    if (!_replied) send(_codec.encodeErrorEnvelope(code, message, details));
}

void MethodResult::NotImplemented() {
    if (!_replied) send({});
}

// The flag is set before the reply runs, so an answer given from inside the reply is ignored; an
// empty reply callback still counts as answered.
void MethodResult::send(const std::vector<uint8_t>& bytes) {
    _replied = true;
    if (_reply) _reply(bytes.data(), bytes.size());
}

}  // namespace dunap::engine

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dunap/engine/method_call.h"
#include "dunap/engine/method_response.h"

namespace dunap::engine {

// Calls are the method name then the arguments; a success reply is 0x00 and the value, an
// error reply 0x01, the code, the message and the details; "not implemented" is an empty reply.
class StandardMethodCodec {
  public:
    static const StandardMethodCodec& instance();

    std::vector<uint8_t> encodeMethodCall(const MethodCall& call) const;
    // The name must be a string. A call that ends after its name has null arguments.
    std::optional<MethodCall> decodeMethodCall(const uint8_t* data, size_t size) const;

    std::vector<uint8_t> encodeSuccessEnvelope(const EncodableValue& value) const;
    std::vector<uint8_t> encodeErrorEnvelope(const std::string& code, const std::string& message,
                                             const EncodableValue& details) const;
    // Empty bytes read as not implemented; anything malformed gives nothing.
    std::optional<MethodResponse> decodeEnvelope(const uint8_t* data, size_t size) const;
};

}  // namespace dunap::engine

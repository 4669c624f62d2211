#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dunap/engine/binary_messenger.h"
#include "dunap/engine/method_call.h"
#include "dunap/engine/method_response.h"
#include "dunap/engine/method_result.h"
#include "dunap/engine/standard_method_codec.h"

namespace dunap::engine {

// Receives every decoded call of the channel; `result` may be answered later.
using MethodCallHandler =
    std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;
using MethodResponseHandler = std::function<void(const MethodResponse& response)>;

// A named channel of method calls over a messenger. The channel object keeps no state of its
// own: the handler lives in the messenger until it is replaced or removed.
class MethodChannel {
  public:
    // Code of the error a caller sees when the reply bytes cannot be decoded.
    static constexpr const char* malformedReplyCode = "MALFORMED_REPLY";

    MethodChannel(BinaryMessenger* messenger, std::string name,
                  const StandardMethodCodec& codec = StandardMethodCodec::instance());

    const std::string& name() const { return _name; }

    // Without `onResponse` the call is sent expecting no reply; whatever comes back is dropped.
    void invokeMethod(const std::string& method, const EncodableValue& arguments = EncodableValue(),
                      MethodResponseHandler onResponse = nullptr) const;
    // An empty handler removes the channel's handler. Calls that cannot be decoded are
    // answered "not implemented".
    void setMethodCallHandler(MethodCallHandler handler) const;

  private:
    BinaryMessenger* _messenger;
    std::string _name;
    const StandardMethodCodec& _codec;
};

}  // namespace dunap::engine

#pragma once

// A messenger for channel tests: it keeps the handlers that are set, delivers calls to them
// at once, and records what is sent the other way. Portable: no Qt.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dunap/engine/binary_messenger.h"
#include "dunap/engine/standard_method_codec.h"

namespace dunap::engine {

class RecordingMessenger : public BinaryMessenger {
  public:
    struct Sent {
        std::string channel;
        MethodCall call;
        bool expectsReply = false;
    };

    void send(const std::string& channel, const uint8_t* data, size_t size,
              BinaryReply reply) const override {
        auto call = StandardMethodCodec::instance().decodeMethodCall(data, size);
        sent.push_back(
            {channel, call ? *call : MethodCall{"<undecodable>", {}}, static_cast<bool>(reply)});
        // Answer as an application that ignores the press would, to show it is dropped.
        if (reply) {
            const auto bytes =
                StandardMethodCodec::instance().encodeSuccessEnvelope(EncodableValue());
            reply(bytes.data(), bytes.size());
        }
    }

    void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
        if (handler)
            handlers[channel] = std::move(handler);
        else
            handlers.erase(channel);
    }

    bool hasHandler(const std::string& channel) const { return handlers.count(channel) > 0; }

    // Sends `call` to the channel's handler; the reply, when one was given during the call.
    std::optional<MethodResponse> call(const std::string& channel, const MethodCall& call) {
        const auto bytes = StandardMethodCodec::instance().encodeMethodCall(call);
        return callRaw(channel, bytes);
    }

    std::optional<MethodResponse> callRaw(const std::string& channel,
                                          const std::vector<uint8_t>& bytes) {
        auto found = handlers.find(channel);
        if (found == handlers.end()) return MethodResponse::notImplemented();
        std::optional<MethodResponse> response;
        int replies = 0;
        BinaryMessageHandler handler = found->second;
        handler(bytes.data(), bytes.size(), [&](const uint8_t* data, size_t size) {
            ++replies;
            response = StandardMethodCodec::instance().decodeEnvelope(data, size);
        });
        lastReplyCount = replies;
        return response;
    }

    mutable std::vector<Sent> sent;
    std::map<std::string, BinaryMessageHandler> handlers;
    int lastReplyCount = 0;
};

}  // namespace dunap::engine

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace dunap::engine {

// Called with the reply bytes; an empty reply means "not implemented".
using BinaryReply = std::function<void(const uint8_t* data, size_t size)>;
// Receives one message and must call `reply` once (possibly later).
using BinaryMessageHandler =
    std::function<void(const uint8_t* data, size_t size, BinaryReply reply)>;

// Carries byte messages between the host and the application over named channels.
class BinaryMessenger {
  public:
    virtual ~BinaryMessenger() = default;
    // `reply` may be empty when the sender expects none.
    virtual void send(const std::string& channel, const uint8_t* data, size_t size,
                      BinaryReply reply = nullptr) const = 0;
    // An empty handler removes the channel's handler.
    virtual void setMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace dunap::engine

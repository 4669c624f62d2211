#include "engine_messenger.h"

#include <vector>

namespace dunap::standin {

void EngineMessenger::send(const std::string& channel, const uint8_t* data, size_t size,
                           dunap::engine::BinaryReply reply) const {
    std::vector<uint8_t> bytes(data, data + size);
    EngineMessenger* peer = _peer;
    _engine->Post([peer, channel, bytes = std::move(bytes), reply = std::move(reply)]() mutable {
        peer->deliver(channel, std::move(bytes), std::move(reply));
    });
}

void EngineMessenger::setMessageHandler(const std::string& channel,
                                        dunap::engine::BinaryMessageHandler handler) {
    if (handler) {
        _handlers[channel] = std::move(handler);
    } else {
        _handlers.erase(channel);
    }
}

void EngineMessenger::deliver(const std::string& channel, std::vector<uint8_t> bytes,
                              dunap::engine::BinaryReply reply) {
    Engine* engine = _engine;
    // The reply travels back through the queue as well, so the sender sees it on a later turn.
    auto queuedReply = [engine, reply](const uint8_t* data, size_t size) {
        if (!reply) return;
        std::vector<uint8_t> answer(data, data + size);
        engine->Post([reply, answer = std::move(answer)] { reply(answer.data(), answer.size()); });
    };
    auto handler = _handlers.find(channel);
    if (handler == _handlers.end()) {
        queuedReply(nullptr, 0);
        return;
    }
    // A copy: the handler may replace itself while it runs.
    dunap::engine::BinaryMessageHandler current = handler->second;
    current(bytes.data(), bytes.size(), queuedReply);
}

}  // namespace dunap::standin

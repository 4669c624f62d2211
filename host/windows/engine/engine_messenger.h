#pragma once

#include <map>
#include <string>

#include "standin_engine.h"

namespace dunap::standin {

// One end of the engine's channels. A message sent on one end reaches the handler that the
// other end set for that channel, queued on the UI thread; a channel without a handler
// answers with the empty reply ("not implemented").
class EngineMessenger : public dunap::engine::BinaryMessenger {
public:
    explicit EngineMessenger(Engine* engine) : _engine(engine) {}
    void connect(EngineMessenger* peer) { _peer = peer; }

    void send(const std::string& channel, const uint8_t* data, size_t size,
              dunap::engine::BinaryReply reply = nullptr) const override;
    void setMessageHandler(const std::string& channel,
                           dunap::engine::BinaryMessageHandler handler) override;

    void clearHandlers() { _handlers.clear(); }

private:
    void deliver(const std::string& channel, std::vector<uint8_t> bytes,
                 dunap::engine::BinaryReply reply);

    Engine* _engine;
    EngineMessenger* _peer = nullptr;
    std::map<std::string, dunap::engine::BinaryMessageHandler> _handlers;
};

}  // namespace dunap::standin

#pragma once

#include <QObject>

#include "dunap/engine/queued_messenger_pair.h"

namespace dunap::engine {

// The two sides of the engine's messenger, pumped by the event loop of the thread that made
// it: each message or reply is delivered in its own queued turn, in send order.
class QtMessengerPair : public QObject {
    Q_OBJECT
  public:
    explicit QtMessengerPair(QObject* parent = nullptr);

    BinaryMessenger& host() { return _pair.host(); }
    BinaryMessenger& app() { return _pair.app(); }
    size_t pending() const { return _pair.pending(); }

  private:
    QueuedMessengerPair _pair;
};

}  // namespace dunap::engine

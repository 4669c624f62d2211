#pragma once

#include <functional>
#include <memory>

#include "dunap/engine/binary_messenger.h"

namespace dunap::engine {

// Two connected messengers: what one side sends reaches the other side's handler. Messages
// and replies wait in one queue and are delivered one at a time, in the order they were sent,
// each by its own `pump()`, never inside `send()` or inside a reply. A channel without a
// handler answers with an empty reply ("not implemented").
//
// Single-threaded: every call happens on the thread that pumps.
class QueuedMessengerPair {
  public:
    // `wake` is called when work is waiting and no pump is due yet; it must arrange for
    // `pump()` to run soon, later on the same thread (an event-loop post).
    explicit QueuedMessengerPair(std::function<void()> wake);
    ~QueuedMessengerPair();
    QueuedMessengerPair(const QueuedMessengerPair&) = delete;
    QueuedMessengerPair& operator=(const QueuedMessengerPair&) = delete;

    // The side the host serves its channels on.
    BinaryMessenger& host();
    // The side the application library is given.
    BinaryMessenger& app();

    // Delivers the oldest waiting item. Returns false when nothing was delivered, also when
    // called from inside a delivery (a nested event loop): deliveries never overlap.
    bool pump();
    size_t pending() const;

    struct State;

  private:
    std::shared_ptr<State> _state;
};

}  // namespace dunap::engine

#pragma once

#include <coroutine>
#include <vector>

// A one-shot event coroutines wait for. set() wakes every waiter in a later step of the event
// loop of the calling thread, never inside set() itself; waiting on an event already set goes
// straight on.
//
// Used instead of awaiting a zero-interval QTimer's timeout with QCoro: its signal awaiter
// binds the timer's private signal tag to an argument Qt never passes (undefined behaviour the
// sanitizers stop at), and its wake-up dies with the timer.
//
// The wake-up does not need the event any more: a waiter may drop the last owner of the event,
// and the event may be destroyed right after set(). Waiters of an event destroyed without
// set() are never woken, so keep it alive while anyone waits (own it in the waiting frame).
class AsyncEvent {
  public:
    AsyncEvent() = default;
    AsyncEvent(const AsyncEvent&) = delete;
    AsyncEvent& operator=(const AsyncEvent&) = delete;

    void set();
    bool isSet() const { return _set; }

    class Awaiter {
      public:
        explicit Awaiter(AsyncEvent& event) : _event(event) {}
        bool await_ready() const noexcept { return _event._set; }
        void await_suspend(std::coroutine_handle<> waiter) { _event._waiters.push_back(waiter); }
        void await_resume() const noexcept {}

      private:
        AsyncEvent& _event;
    };
    Awaiter operator co_await() noexcept { return Awaiter(*this); }

  private:
    bool _set = false;
    std::vector<std::coroutine_handle<>> _waiters;
};

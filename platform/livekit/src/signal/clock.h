#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

namespace livekit {

// Time for the client's timers (pings, time limits), so tests can move it virtually.
class Clock {
  public:
    class Timer {
      public:
        virtual ~Timer() = default;  // destroying a timer cancels it
    };
    virtual ~Clock() = default;
    // Monotonic milliseconds.
    virtual qint64 nowMs() const = 0;
    // Calls `callback` once after `delayMs` on the current thread unless the timer is destroyed.
    virtual std::unique_ptr<Timer> singleShot(qint64 delayMs, std::function<void()> callback) = 0;

    // Qt timers on the current thread's event loop.
    static std::shared_ptr<Clock> system();
};

}  // namespace livekit

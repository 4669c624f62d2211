#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

namespace signalr {

// A one-shot timer on a Clock. Starting it again replaces the pending shot.
class ClockTimer {
  public:
    virtual ~ClockTimer() = default;
    virtual void start(qint64 delayMs, std::function<void()> callback) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// Time source for every timer of the client, so tests can run schedules of seconds virtually.
class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic milliseconds.
    virtual qint64 nowMs() const = 0;
    virtual std::unique_ptr<ClockTimer> createTimer() = 0;

    // The real clock on the current thread's event loop.
    static std::shared_ptr<Clock> system();
};

}  // namespace signalr

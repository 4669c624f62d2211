#pragma once

#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

// Time as the application's services see it. The real clock uses Qt timers; tests install a
// virtual one and move it forward, so schedules of seconds run in no time.
class Clock {
  public:
    using Duration = std::chrono::milliseconds;

    class Timer {
      public:
        virtual ~Timer() = default;  // destroying a timer cancels it
        virtual bool isActive() const = 0;
    };

    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // Calls `callback` once after `delay` (on the UI thread) unless the timer is destroyed first.
    virtual std::unique_ptr<Timer> singleShot(Duration delay, std::function<void()> callback) = 0;
    // Completes after `delay`.
    QCoro::Task<void> sleep(Duration delay);

    // The process-wide clock: real unless a test replaced it.
    static Clock& system();
    static void setSystemForTesting(Clock* clock);  // nullptr restores the real one
};

// Awaits `task` for at most `limit`; true when it finished in time. A task that is still
// running when the time is up keeps running and its result is dropped.
QCoro::Task<bool> awaitWithTimeout(Clock& clock, QCoro::Task<void> task, Clock::Duration limit);

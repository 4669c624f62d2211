#pragma once

#include <QCoreApplication>
#include <map>

#include "core/utils/clock.h"

// A clock that moves only when the test says so. advance() fires due timers in time order and
// lets the event loop run their follow-ups.
class VirtualClock : public Clock {
  public:
    VirtualClock();
    ~VirtualClock() override;
    std::chrono::steady_clock::time_point now() const override { return _now; }
    std::unique_ptr<Timer> singleShot(Duration delay, std::function<void()> callback) override;

    void advance(Duration by);
    // Milliseconds until the next pending timer, or -1.
    qint64 nextDueInMs() const;
    int pendingTimers() const { return static_cast<int>(_timers.size()); }

  private:
    struct Entry {
        std::function<void()> callback;
        bool* alive;
    };
    friend class VirtualTimer;
    std::chrono::steady_clock::time_point _now;
    std::multimap<std::chrono::steady_clock::time_point, std::pair<quint64, Entry>> _timers;
    quint64 _nextId = 1;
    void cancel(quint64 id);
};

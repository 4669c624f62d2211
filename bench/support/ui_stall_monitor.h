#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <utility>

// The UI thread's longest wait: a 2 ms timer records the gaps between its ticks.
class UiStallMonitor {
  public:
    UiStallMonitor() {
        _clock.start();
        _timer.setInterval(2);
        QObject::connect(&_timer, &QTimer::timeout, [this] { tick(); });
        _timer.start();
    }
    // The longest gap since the last call, in milliseconds.
    double takeLongest() {
        tick();
        return std::exchange(_longest, 0.0);
    }

  private:
    void tick() {
        const qint64 now = _clock.nsecsElapsed();
        if (_last >= 0) _longest = std::max(_longest, (now - _last) / 1e6);
        _last = now;
    }
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = -1;
    double _longest = 0;
};

/*
 * Supplies the real clock: nowMs counts milliseconds since the clock was made, from a monotonic
 * QElapsedTimer, and each timer it creates is a single-shot precise QTimer holding one callback,
 * which start replaces and stop or firing drops.
 */
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <limits>

#include "signalr/clock.h"

namespace signalr {
namespace {

class SystemTimer final : public ClockTimer {
  public:
    SystemTimer() {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, &_timer, [this] {
            // The callback may restart or destroy this timer; take it out first.
            auto callback = std::move(_callback);
            // A moved-from std::function is left valid but unspecified, so it is cleared
            // explicitly before the call.
            _callback = nullptr;
            if (callback) callback();
        });
    }
    void start(qint64 delayMs, std::function<void()> callback) override {
        _callback = std::move(callback);
        // QTimer takes an int, so a negative delay fires at once and a longer one is cut to
        // INT_MAX milliseconds.
        _timer.start(int(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
    }
    void stop() override {
        _timer.stop();
        _callback = nullptr;
    }
    bool isActive() const override { return _timer.isActive(); }

  private:
    QTimer _timer;
    std::function<void()> _callback;
};

class SystemClock final : public Clock {
  public:
    SystemClock() { _elapsed.start(); }
    qint64 nowMs() const override { return _elapsed.elapsed(); }
    std::unique_ptr<ClockTimer> createTimer() override { return std::make_unique<SystemTimer>(); }

  private:
    QElapsedTimer _elapsed;
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
    return std::make_shared<SystemClock>();
}

}  // namespace signalr

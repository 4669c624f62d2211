/*
 * Backs Clock::system() with Qt. nowMs reads a QElapsedTimer started when the clock is built, so
 * times count from construction. Each singleShot wraps its own single-shot QTimer, and destroying
 * that QTimer stops it, which cancels the pending call.
 */
#include "signal/clock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace livekit {
namespace {

class QtTimer final : public Clock::Timer {
  public:
    QtTimer(qint64 delayMs, std::function<void()> callback) {
        _timer.setSingleShot(true);
        QObject::connect(&_timer, &QTimer::timeout, [cb = std::move(callback)] { cb(); });
        // The delay is narrowed to int milliseconds, the type QTimer::start takes.
        _timer.start(static_cast<int>(delayMs));
    }

  private:
    QTimer _timer;
};

class SystemClock final : public Clock {
  public:
    SystemClock() { _elapsed.start(); }
    qint64 nowMs() const override { return _elapsed.elapsed(); }
    std::unique_ptr<Timer> singleShot(qint64 delayMs, std::function<void()> callback) override {
        return std::make_unique<QtTimer>(delayMs, std::move(callback));
    }

  private:
    QElapsedTimer _elapsed;
};

}  // namespace

std::shared_ptr<Clock> Clock::system() {
    return std::make_shared<SystemClock>();
}

}  // namespace livekit

/*
 * Adapts the application's Clock to the hub client's clock interface. nowMs reads the application
 * clock as milliseconds since its epoch, and createTimer hands out a timer that arms one
 * single-shot callback at a time on that clock. Each timer shares a State block with the callback
 * it has scheduled: a generation counter lets stop() or a new start() silence a callback the clock
 * already holds, and the firing flag lets a timer that is replaced from inside its own callback
 * live until that callback has returned.
 */
#include "core/network/signalr_clock.h"

#include <QCoreApplication>

namespace {

class SignalRClockTimer final : public signalr::ClockTimer {
  public:
    explicit SignalRClockTimer(::Clock& clock) : _clock(clock), _state(std::make_shared<State>()) {}
    ~SignalRClockTimer() override { stop(); }

    void start(qint64 delayMs, std::function<void()> callback) override {
        stop();
        // Bumping the generation makes any callback of an earlier start, still held by the clock,
        // return without running.
        const quint64 generation = ++_state->generation;
        _state->active = true;
        _timer = _clock.singleShot(Clock::Duration(std::max<qint64>(0, delayMs)),
                                   [state = _state, generation, cb = std::move(callback)] {
                                       // The callback holds State by shared_ptr, so this check
                                       // still works after the timer object itself is gone.
                                       if (state->generation != generation) return;
                                       state->active = false;
                                       state->firing = true;
                                       cb();
                                       state->firing = false;
                                   });
    }
    void stop() override {
        ++_state->generation;
        _state->active = false;
        release();
    }
    bool isActive() const override { return _state->active; }

  private:
    struct State {
        quint64 generation = 0;
        bool active = false;
        bool firing = false;
    };

    // A timer may be replaced from inside its own callback; then it is destroyed from the
    // event loop instead (it has fired, so it no longer needs its clock).
    void release() {
        if (!_timer) return;
        auto* app = QCoreApplication::instance();
        // With no application to post to, or when not inside the callback, the clock timer is
        // dropped at once.
        if (!app || !_state->firing) {
            _timer.reset();
            return;
        }
        QMetaObject::invokeMethod(
            app,
            [timer = std::shared_ptr<::Clock::Timer>(std::move(_timer))]() mutable {
                timer.reset();
            },
            Qt::QueuedConnection);
    }

    ::Clock& _clock;
    std::shared_ptr<State> _state;
    std::unique_ptr<::Clock::Timer> _timer;
};

}  // namespace

qint64 SignalRClock::nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(_clock.now().time_since_epoch())
        .count();
}

std::unique_ptr<signalr::ClockTimer> SignalRClock::createTimer() {
    return std::make_unique<SignalRClockTimer>(_clock);
}

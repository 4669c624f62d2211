/*
 * Provides the real steady clock and one-shot timers built on QTimer behind the Clock interface,
 * plus a test override. sleep() and awaitWithTimeout() wait on a Latch, a one-waiter flag released
 * by a timer callback or by the awaited task. Shared ownership keeps the latch alive for whichever
 * side finishes last.
 */
#include "core/utils/clock.h"

#include <QPointer>
#include <QTimer>
#include <coroutine>

#include "core/utils/async.h"
#include "core/utils/errors.h"

namespace {

class QtTimer : public Clock::Timer {
  public:
    // Destroying a QtTimer stops its QTimer, so dropping the returned pointer cancels the
    // callback.
    QtTimer(Clock::Duration delay, std::function<void()> callback) {
        _timer.setSingleShot(true);
        QObject::connect(&_timer, &QTimer::timeout, [cb = std::move(callback)] { cb(); });
        _timer.start(delay);
    }
    bool isActive() const override { return _timer.isActive(); }

  private:
    QTimer _timer;
};

class RealClock : public Clock {
  public:
    std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::now();
    }
    std::unique_ptr<Timer> singleShot(Duration delay, std::function<void()> callback) override {
        return std::make_unique<QtTimer>(delay, std::move(callback));
    }
};

Clock* overrideClock = nullptr;

// A one-shot latch a coroutine can wait on.
struct Latch {
    bool done = false;
    std::coroutine_handle<> waiter;
    // Releasing is idempotent and resumes the waiter synchronously inside the call.
    void release() {
        if (done) return;
        done = true;
        if (auto w = std::exchange(waiter, nullptr)) w.resume();
    }
    auto operator co_await() {
        struct Awaiter {
            Latch& latch;
            bool await_ready() const noexcept { return latch.done; }
            void await_suspend(std::coroutine_handle<> h) noexcept { latch.waiter = h; }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }
};

}  // namespace

Clock& Clock::system() {
    static RealClock real;
    return overrideClock ? *overrideClock : real;
}

void Clock::setSystemForTesting(Clock* clock) {
    overrideClock = clock;
}

QCoro::Task<void> Clock::sleep(Duration delay) {
    auto latch = std::make_shared<Latch>();
    // The timer lives in this frame, so if the sleeping coroutine is destroyed first, the callback
    // is cancelled with it.
    auto timer = singleShot(delay, [latch] { latch->release(); });
    co_await *latch;
}

QCoro::Task<bool> awaitWithTimeout(Clock& clock, QCoro::Task<void> task, Clock::Duration limit) {
    struct Shared {
        Latch latch;
        bool finished = false;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    auto runner = [](QCoro::Task<void> t, std::shared_ptr<Shared> s) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            s->error = std::current_exception();
        }
        s->finished = true;
        s->latch.release();
    };
    startDetached(runner(std::move(task), shared));
    std::unique_ptr<Clock::Timer> timer;
    // The task may finish synchronously inside startDetached. In that case no timer is started and
    // the latch is already done.
    if (!shared->finished) timer = clock.singleShot(limit, [shared] { shared->latch.release(); });
    co_await shared->latch;
    // On timeout the task keeps running detached. It later sets finished and releases an
    // already-done latch, which does nothing, and its error is never rethrown.
    if (shared->finished && shared->error) std::rethrow_exception(shared->error);
    co_return shared->finished;
}

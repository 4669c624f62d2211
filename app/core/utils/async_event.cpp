#include "core/utils/async_event.h"

#include <QTimer>
#include <utility>

void AsyncEvent::set() {
    if (_set) return;
    _set = true;
    if (_waiters.empty()) return;
    // The handles travel with the call, so nothing of the event is touched after this: there
    // is no context object that could go first.
    auto resume = [waiters = std::exchange(_waiters, {})] {
        for (const std::coroutine_handle<> waiter : waiters) waiter.resume();
    };
    QTimer::singleShot(0, std::move(resume));  // clazy:exclude=connect-3arg-lambda
}

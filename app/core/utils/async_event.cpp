#include "core/utils/async_event.h"

#include <QTimer>
#include <utility>

void AsyncEvent::set() {
    if (_set) return;
    _set = true;
    if (_waiters.empty()) return;
    // The handles travel with the call, so nothing of the event is touched after this.
    QTimer::singleShot(0, [waiters = std::exchange(_waiters, {})] {
        for (const std::coroutine_handle<> waiter : waiters) waiter.resume();
    });
}

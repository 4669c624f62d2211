/*
 * Wraps the task in a coroutine that awaits it and logs any exception at debug level, so a failure
 * stops there instead of propagating further.
 */
#include "signal/detach.h"

#include <exception>

#include "signal/livekit_log.h"

namespace livekit {

void detach(QCoro::Task<void> task) {
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            qCDebug(lcLiveKit) << "background task failed:" << e.what();
        } catch (...) {
            qCDebug(lcLiveKit) << "background task failed";
        }
    }(std::move(task));
}

}  // namespace livekit

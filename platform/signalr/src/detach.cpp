/*
 * Deletes QObjects safely during shutdown and runs coroutine tasks that nobody awaits, logging
 * whatever they throw.
 */
#include "detach.h"

#include <QCoreApplication>

namespace signalr::detail {

void deleteSoon(QObject* object) {
    if (!object) return;
    if (!QCoreApplication::instance() || QCoreApplication::closingDown()) {
        delete object;
    } else {
        object->deleteLater();
    }
}

void detach(QCoro::Task<void> task) {
    // The wrapper coroutine takes ownership of the task and catches its exception, so it is logged
    // rather than lost.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            qCDebug(lcSignalR).noquote()
                << "Background task failed:" << errorText(std::current_exception());
        }
    }(std::move(task));
}

}  // namespace signalr::detail

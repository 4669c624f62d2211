#include "core/utils/guarded_scope.h"

#include <QDebug>

#include "core/utils/async.h"
#include "core/utils/errors.h"
#include "core/utils/stack_trace.h"

namespace {
GuardedScope::Handler& handlerSlot() {
    static GuardedScope::Handler handler;
    return handler;
}

QCoro::Task<void> runGuarded(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        GuardedScope::reportCurrentException();
    }
}
}  // namespace

namespace GuardedScope {

void setHandler(Handler handler) {
    handlerSlot() = std::move(handler);
}

void report(const QString& error, const QString& stackTrace) {
    try {
        if (handlerSlot()) {
            handlerSlot()(error, stackTrace);
        } else {
            qDebug().noquote() << "Uncaught error: " + error;
        }
    } catch (...) {
        // A failing handler must not turn one error into two.
    }
}

void reportCurrentException() {
    report(currentExceptionText(), currentStackTrace());
}

}  // namespace GuardedScope

void startDetached(QCoro::Task<void> task) {
    // The wrapper starts eagerly and frees itself when it finishes.
    runGuarded(std::move(task));
}

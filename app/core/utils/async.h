#pragma once

#include <QCoroTask>

// Runs a task that nobody awaits. Whatever it leaves uncaught goes to the guarded scope
// (the crash log) instead of escaping into the event loop.
void startDetached(QCoro::Task<void> task);

template <typename T>
void startDetached(QCoro::Task<T> task) {
    startDetached([](QCoro::Task<T> t) -> QCoro::Task<void> {
        co_await std::move(t);
    }(std::move(task)));
}

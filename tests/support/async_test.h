/*
 * Drives a QCoro task synchronously. The task is wrapped in a coroutine that stores its value or
 * exception, marks it done and quits a local event loop; the loop runs until then or until the
 * timeout quits it.
 */
#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <optional>
#include <stdexcept>

// Runs a task to its end on a local event loop (tests only). Rethrows what the task threw.
template <typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 10000) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto wrapper = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
        try {
            result.emplace(co_await std::move(t));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = wrapper(std::move(task));
    // A task that completes during the wrapper call never needs the loop.
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!done) throw std::runtime_error("task timed out");
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// std::optional<void> is ill-formed, so a void task is wrapped into a Task<bool> and its result
// discarded.
inline void runTask(QCoro::Task<void> task, int timeoutMs = 10000) {
    auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    runTask<bool>(wrapped(std::move(task)), timeoutMs);
}

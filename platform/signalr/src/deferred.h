#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

namespace signalr::detail {

// A value that arrives later, awaited by at most one coroutine. The first resolve or reject
// wins. The waiter resumes from the event loop, never inside the code that settled it, so
// receive loops and signal emissions are never re-entered by the code that awaited.
template <typename T>
class Deferred {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        std::coroutine_handle<> waiter;
    };

  public:
    Deferred() : _state(std::make_shared<State>()) {}

    bool isDone() const { return _state->done; }

    void resolve(T value) {
        if (_state->done) return;
        _state->value.emplace(std::move(value));
        settle();
    }
    void reject(std::exception_ptr error) {
        if (_state->done) return;
        _state->error = std::move(error);
        settle();
    }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->done; }
            void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
            T await_resume() {
                if (state->error) std::rethrow_exception(state->error);
                return std::move(*state->value);
            }
        };
        return Awaiter{_state};
    }

  private:
    void settle() {
        _state->done = true;
        auto* app = QCoreApplication::instance();
        if (!_state->waiter || !app) return;
        QMetaObject::invokeMethod(
            app,
            [state = _state] {
                auto handle = std::exchange(state->waiter, {});
                if (handle) handle.resume();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> _state;
};

struct Unit {};

}  // namespace signalr::detail

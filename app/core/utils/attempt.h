#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/utils/errors.h"

// What an awaited task ended with: its value, or the text of the error it threw
// (`currentExceptionText()`). Lets a caller check its QPointer or generation first and only
// then look at how the call went, without a try block around every await.
template <typename T>
class Outcome {
  public:
    static Outcome success(T value) {
        Outcome outcome;
        outcome._value.emplace(std::move(value));
        return outcome;
    }
    static Outcome failure(QString error) {
        Outcome outcome;
        outcome._error = std::move(error);
        return outcome;
    }

    explicit operator bool() const { return _value.has_value(); }
    T& value() & { return *_value; }
    const T& value() const& { return *_value; }
    T&& value() && { return std::move(*_value); }
    T& operator*() & { return *_value; }
    const T& operator*() const& { return *_value; }
    T* operator->() { return &*_value; }
    const T* operator->() const { return &*_value; }
    // Empty on success.
    const QString& error() const { return _error; }

  private:
    Outcome() = default;
    std::optional<T> _value;
    QString _error;
};

template <>
class Outcome<void> {
  public:
    static Outcome success() { return Outcome(true, {}); }
    static Outcome failure(QString error) { return Outcome(false, std::move(error)); }

    explicit operator bool() const { return _ok; }
    const QString& error() const { return _error; }

  private:
    Outcome(bool ok, QString error) : _ok(ok), _error(std::move(error)) {}
    bool _ok;
    QString _error;
};

// Awaits `task` and hands back how it ended; nothing it throws leaves here. The caller writes
//   auto r = co_await attempt(api.fetch());
//   if (!self) co_return;
//   if (!r) { report(r.error()); co_return; }
template <typename T>
QCoro::Task<Outcome<T>> attempt(QCoro::Task<T> task) {
    // The text is taken inside the handler and returned after it: currentExceptionText()
    // needs the exception being handled.
    QString failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return Outcome<void>::success();
        } else {
            T value = co_await std::move(task);
            co_return Outcome<T>::success(std::move(value));
        }
    } catch (...) {
        failure = currentExceptionText();
    }
    co_return Outcome<T>::failure(std::move(failure));
}

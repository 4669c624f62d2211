/*
 * Plays a hub connection whose answers a test scripts. start(), stop() and invoke() change
 * `currentState` and append to the counters and `invocations`, and those fields decide what each
 * call does. A hanging invocation suspends on a shared Pending held in `pending`. It wakes as a
 * success through releaseAll(), or as a "connection closed" failure through stop() or the
 * destructor. Events reach handlers only through emitEvent(), and the reconnect callbacks run only
 * through dropAndReconnect().
 */
#include "support/scripted_hub_connection.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "core/utils/errors.h"

namespace {
// Awaits one Pending: it does not suspend if the call is already done, otherwise it stores the
// coroutine handle for whoever settles the Pending to resume.
struct PendingAwaiter {
    std::shared_ptr<ScriptedHubConnection::Pending> pending;
    bool await_ready() const noexcept { return pending->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { pending->waiter = h; }
    void await_resume() const noexcept {}
};
}  // namespace

ScriptedHubConnection::~ScriptedHubConnection() {
    // Settled entries are skipped, so a call already released or failed is never resumed twice.
    for (const auto& p : pending) {
        if (p->done) continue;
        p->done = true;
        p->fail = true;
        // Resumed through the event loop rather than here, so the invocation's frame does not
        // continue inside the destructor.
        if (auto w = std::exchange(p->waiter, nullptr))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [w] { w.resume(); }, Qt::QueuedConnection);
    }
}

QCoro::Task<void> ScriptedHubConnection::start() {
    ++starts;
    // The token factory is awaited before failStart is checked, so a throwing factory leaves the
    // state as it was and reaches the caller.
    if (options.accessTokenFactory) co_await options.accessTokenFactory();
    if (failStart) {
        currentState = HubConnectionState::disconnected;
        throw AppException(QStringLiteral("start failed"));
    }
    currentState = HubConnectionState::connected;
}

QCoro::Task<void> ScriptedHubConnection::stop() {
    ++stops;
    if (failStop) throw AppException(QStringLiteral("stop failed"));
    const bool wasConnected = currentState != HubConnectionState::disconnected;
    currentState = HubConnectionState::disconnected;
    // Held invocations are failed and resumed at once, before `closed` runs, so by the time the
    // closed callback sees the connection nothing is still waiting on it.
    for (const auto& p : pending) {
        if (p->done) continue;
        p->done = true;
        p->fail = true;
        if (auto w = std::exchange(p->waiter, nullptr)) w.resume();
    }
    // `closed` runs only if the connection was not already disconnected, so a second stop()
    // reports nothing.
    if (wasConnected && closed) closed(QString());
    co_return;
}

QCoro::Task<QJsonValue> ScriptedHubConnection::invoke(const QString& method,
                                                      const QJsonArray& arguments) {
    // The call is recorded and onInvoke runs before any check, so a call that throws still shows
    // in invokedMethods().
    invocations.append({method, arguments});
    if (onInvoke) onInvoke(invocations.last());
    // Checks run in this order: not connected, then `failing`, then `hanging`. A method in both
    // lists therefore throws at once.
    if (currentState != HubConnectionState::connected)
        throw AppException(QStringLiteral("not connected"));
    if (failing.contains(method)) throw AppException(method + QStringLiteral(" failed"));
    if (hanging.contains(method)) {
        auto p = std::make_shared<Pending>();
        pending.append(p);
        PendingAwaiter awaiter{p};
        co_await awaiter;
        if (p->fail) throw AppException(QStringLiteral("connection closed"));
    }
    // A method with no scripted result answers a default QJsonValue (null). The same happens for a
    // hanging call that releaseAll() let go.
    co_return results.value(method);
}

bool ScriptedHubConnection::emitEvent(const QString& name, const QJsonArray& arguments) {
    // The list is copied, so a handler that registers more handlers does not change this dispatch.
    // Lowercasing matches on()'s case-insensitive keys.
    const QList<Handler> registered = handlers.value(name.toLower());
    for (const Handler& handler : registered) handler(arguments);
    return !registered.isEmpty();
}

// Runs synchronously: `currentState` reads reconnecting inside the first callback and connected
// inside the second. Held invocations are left waiting.
void ScriptedHubConnection::dropAndReconnect() {
    currentState = HubConnectionState::reconnecting;
    if (reconnecting) reconnecting(QStringLiteral("connection lost"));
    currentState = HubConnectionState::connected;
    if (reconnected) reconnected(QStringLiteral("new-id"));
}

QStringList ScriptedHubConnection::invokedMethods() const {
    QStringList names;
    for (const auto& i : invocations) names << i.method;
    return names;
}

void ScriptedHubConnection::releaseAll() {
    for (const auto& p : pending) {
        if (p->done) continue;
        p->done = true;
        // `fail` stays false here, so the resumed invocation returns normally.
        if (auto w = std::exchange(p->waiter, nullptr)) w.resume();
    }
}

std::shared_ptr<HubConnection> ScriptedHubConnectionFactory::create(const QUrl& url,
                                                                    HubConnectionOptions options) {
    // Connections made by passThrough are not added to `created`, and `configure` is not applied
    // to them.
    if (passThrough) return passThrough->create(url, std::move(options));
    auto connection = std::make_shared<ScriptedHubConnection>(url, std::move(options));
    if (configure) configure(*connection);
    created.append(connection);
    return connection;
}

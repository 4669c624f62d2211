#pragma once

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QUrl>
#include <coroutine>
#include <functional>
#include <memory>

#include "core/network/hub_connection.h"

// A scripted hub connection: records starts, stops and invocations; the test decides what
// each call answers and when.
class ScriptedHubConnection : public HubConnection {
  public:
    struct Invocation {
        QString method;
        QJsonArray arguments;
    };

    // A reply held until the test releases it.
    struct Pending {
        std::coroutine_handle<> waiter;
        bool done = false;
        bool fail = false;
        QJsonValue result;
    };

    explicit ScriptedHubConnection(QUrl url, HubConnectionOptions options)
        : url(std::move(url)), options(std::move(options)) {}
    // As the real client: what is still held fails, resumed from the event loop.
    ~ScriptedHubConnection() override;

    HubConnectionState state() const override { return currentState; }
    // Every registration is kept, as the real client keeps them: a name registered twice
    // (in two spellings, say) runs two handlers.
    void on(const QString& name, Handler handler) override {
        handlers[name.toLower()].append(std::move(handler));
    }
    // Started as the event comes; nothing waits for it, so later events may overtake it.
    void onAsync(const QString& name, AsyncHandler handler) override {
        handlers[name.toLower()].append(
            [handler = std::move(handler)](const QJsonArray& arguments) { handler(arguments); });
    }
    void onReconnecting(std::function<void(const QString&)> cb) override {
        reconnecting = std::move(cb);
    }
    void onReconnected(std::function<void(const QString&)> cb) override {
        reconnected = std::move(cb);
    }
    void onClosed(std::function<void(const QString&)> cb) override { closed = std::move(cb); }
    QCoro::Task<void> start() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<QJsonValue> invoke(const QString& method, const QJsonArray& arguments) override;

    // Test side.
    bool emitEvent(const QString& name, const QJsonArray& arguments);  // false when no handler
    void dropAndReconnect();  // connection lost, then the client reconnects by itself
    QStringList invokedMethods() const;
    void releaseAll();

    QUrl url;
    HubConnectionOptions options;
    HubConnectionState currentState = HubConnectionState::disconnected;
    QHash<QString, QList<Handler>> handlers;
    std::function<void(const QString&)> reconnecting, reconnected, closed;
    QList<Invocation> invocations;
    int starts = 0;
    int stops = 0;
    bool failStart = false;
    bool failStop = false;  // stop() throws and the connection stays as it was
    // Methods whose invocations fail, or never answer until releaseAll().
    QStringList failing;
    QStringList hanging;
    QHash<QString, QJsonValue> results;
    // Called at the start of every invocation (tests that merge call orders).
    std::function<void(const Invocation&)> onInvoke;
    QList<std::shared_ptr<Pending>> pending;
};

class ScriptedHubConnectionFactory : public HubConnectionFactory {
  public:
    std::shared_ptr<HubConnection> create(const QUrl& url, HubConnectionOptions options) override;
    std::shared_ptr<ScriptedHubConnection> last() const {
        return created.isEmpty() ? nullptr : created.last();
    }

    QList<std::shared_ptr<ScriptedHubConnection>> created;
    // Applied to every new connection.
    std::function<void(ScriptedHubConnection&)> configure;
    // When set, connections come from it instead (a test that talks to a real hub).
    std::shared_ptr<HubConnectionFactory> passThrough;
};

#pragma once

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/utils/errors.h"

// What the application needs of a SignalR client connection. The real one wraps
// platform/signalr; tests use a scripted fake.
enum class HubConnectionState { disconnected, connecting, connected, disconnecting, reconnecting };

struct HubRetryContext {
    int previousRetryCount = 0;
    std::chrono::milliseconds elapsed{0};
    QString reason;
    // The HTTP status the last attempt failed with (401: the token was refused); 0 when none.
    int status = 0;
};

// A start the hub refused because of its access token (HTTP 401).
class HubTokenRefused : public DunapError {
  public:
    using DunapError::DunapError;
    QString text() const override { return message(); }
};

class HubRetryPolicy {
  public:
    virtual ~HubRetryPolicy() = default;
    // none: stop reconnecting.
    virtual std::optional<int> nextRetryDelayInMilliseconds(
        const HubRetryContext& context) const = 0;
};

struct HubConnectionOptions {
    // Called for every negotiation and connection attempt, reconnections included.
    std::function<QCoro::Task<QString>()> accessTokenFactory;
    std::shared_ptr<HubRetryPolicy> retryPolicy;
};

class HubConnection {
  public:
    using Handler = std::function<void(const QJsonArray& arguments)>;
    // A handler that may wait (on a worker, say): later hub messages wait for its task.
    using AsyncHandler = std::function<QCoro::Task<void>(const QJsonArray& arguments)>;

    virtual ~HubConnection() = default;
    virtual HubConnectionState state() const = 0;
    // Names match ignoring case; one handler per lower-cased name.
    virtual void on(const QString& name, Handler handler) = 0;
    virtual void onAsync(const QString& name, AsyncHandler handler) = 0;
    virtual void onReconnecting(std::function<void(const QString& error)> callback) = 0;
    virtual void onReconnected(std::function<void(const QString& connectionId)> callback) = 0;
    virtual void onClosed(std::function<void(const QString& error)> callback) = 0;
    virtual QCoro::Task<void> start() = 0;
    virtual QCoro::Task<void> stop() = 0;
    // Fails when the hub answers with an error or the connection closes first.
    virtual QCoro::Task<QJsonValue> invoke(const QString& method, const QJsonArray& arguments) = 0;
};

class HubConnectionFactory {
  public:
    virtual ~HubConnectionFactory() = default;
    virtual std::shared_ptr<HubConnection> create(const QUrl& url,
                                                  HubConnectionOptions options) = 0;
};

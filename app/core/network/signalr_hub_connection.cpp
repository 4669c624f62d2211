/*
 * Adapts the SignalR client library to the application's HubConnection interface. The factory
 * moves the token factory into the library's HTTP options, wraps the retry policy in PolicyAdapter
 * and gives the builder the application clock. Adapter then owns the built library connection. It
 * forwards handlers and calls, maps library states onto HubConnectionState and turns absent
 * optional callback arguments into empty strings. It also reports a 401 refusal on start as
 * HubTokenRefused.
 */
#include "core/network/signalr_hub_connection.h"

#include <signalr/hub_connection.h>
#include <signalr/hub_connection_builder.h>
#include <signalr/hub_exception.h>
#include <signalr/retry_policy.h>

#include "core/network/signalr_clock.h"

namespace {

// Bridges the library's retry callback to a HubRetryPolicy, copying the context field by field so
// the policy only ever sees application types.
class PolicyAdapter : public signalr::RetryPolicy {
  public:
    explicit PolicyAdapter(std::shared_ptr<HubRetryPolicy> policy) : _policy(std::move(policy)) {}

    std::optional<qint64> nextRetryDelayInMilliseconds(
        const signalr::RetryContext& context) override {
        // Without a policy no delay is returned, which is the same answer as a policy that returns
        // no delay.
        if (!_policy) return std::nullopt;
        HubRetryContext ours;
        // The library's retry count is narrowed to int for the application's context type.
        ours.previousRetryCount = static_cast<int>(context.previousRetryCount);
        ours.elapsed = std::chrono::milliseconds(context.elapsedMilliseconds);
        ours.reason = context.retryReason.message();
        ours.status = context.retryReason.statusCode();
        const auto delay = _policy->nextRetryDelayInMilliseconds(ours);
        if (!delay) return std::nullopt;
        return static_cast<qint64>(*delay);
    }

  private:
    std::shared_ptr<HubRetryPolicy> _policy;
};

// Library Disconnected, and any value not listed, both fall through to disconnected.
HubConnectionState map(signalr::HubConnectionState state) {
    switch (state) {
        case signalr::HubConnectionState::Connecting:
            return HubConnectionState::connecting;
        case signalr::HubConnectionState::Connected:
            return HubConnectionState::connected;
        case signalr::HubConnectionState::Disconnecting:
            return HubConnectionState::disconnecting;
        case signalr::HubConnectionState::Reconnecting:
            return HubConnectionState::reconnecting;
        case signalr::HubConnectionState::Disconnected:
            break;
    }
    return HubConnectionState::disconnected;
}

class Adapter : public HubConnection {
  public:
    explicit Adapter(std::unique_ptr<signalr::HubConnection> hub) : _hub(std::move(hub)) {}

    HubConnectionState state() const override { return map(_hub->state()); }
    void on(const QString& name, Handler handler) override {
        // The handler is wrapped in the library's MethodHandler type before registration.
        _hub->on(name, signalr::HubConnection::MethodHandler(std::move(handler)));
    }
    void onAsync(const QString& name, AsyncHandler handler) override {
        _hub->onAsync(name, std::move(handler));
    }
    void onReconnecting(std::function<void(const QString&)> callback) override {
        // An absent error is passed on as an empty QString, so a callback cannot tell a missing
        // reason from an empty one; the two callbacks below follow the same rule.
        _hub->onReconnecting([cb = std::move(callback)](const std::optional<QString>& error) {
            cb(error.value_or(QString()));
        });
    }
    void onReconnected(std::function<void(const QString&)> callback) override {
        _hub->onReconnected([cb = std::move(callback)](const std::optional<QString>& id) {
            cb(id.value_or(QString()));
        });
    }
    void onClosed(std::function<void(const QString&)> callback) override {
        _hub->onClosed([cb = std::move(callback)](const std::optional<QString>& error) {
            cb(error.value_or(QString()));
        });
    }
    QCoro::Task<void> start() override {
        try {
            co_await _hub->start();
        } catch (const signalr::HubException& e) {
            // Only status 401 becomes HubTokenRefused, which the service answers by renewing the
            // token; every other hub error, and any other exception, propagates unchanged.
            if (e.statusCode() == 401) throw HubTokenRefused(e.message());
            throw;
        }
    }
    QCoro::Task<void> stop() override { return _hub->stop(); }
    QCoro::Task<QJsonValue> invoke(const QString& method, const QJsonArray& arguments) override {
        return _hub->invoke(method, arguments);
    }

  private:
    std::unique_ptr<signalr::HubConnection> _hub;
};

}  // namespace

std::shared_ptr<HubConnection> SignalRHubConnectionFactory::create(const QUrl& url,
                                                                   HubConnectionOptions options) {
    signalr::HttpConnectionOptions http;
    http.accessTokenFactory = std::move(options.accessTokenFactory);
    signalr::HubConnectionBuilder builder;
    // The hub's keep-alive, timeout and reconnect delays run on the application's clock.
    builder.withUrl(url, std::move(http))
        .withAutomaticReconnect(std::make_shared<PolicyAdapter>(std::move(options.retryPolicy)))
        .withClock(std::make_shared<SignalRClock>(Clock::system()));
    // A default-constructed factory leaves _transports empty, so the builder keeps its own
    // negotiation and network transports.
    if (_transports) builder.withConnectionFactory(_transports);
    // The Adapter takes sole ownership of the built connection, while callers share the Adapter.
    return std::make_shared<Adapter>(builder.build());
}

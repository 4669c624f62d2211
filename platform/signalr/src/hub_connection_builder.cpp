/*
 * Collects a hub URL, HTTP options, retry policy, clock and connection factory through chained
 * setters that each return the builder, then build turns them into a HubConnection. When no
 * factory was set, build makes one that creates a new detail::HttpConnection on each call, with
 * every connection sharing one network access manager and one clock.
 */
#include "signalr/hub_connection_builder.h"

#include <QNetworkAccessManager>

#include "detach.h"
#include "http_connection.h"

namespace signalr {

HubConnectionBuilder& HubConnectionBuilder::withUrl(const QUrl& url,
                                                    HttpConnectionOptions options) {
    _url = url;
    _options = std::move(options);
    return *this;
}

HubConnectionBuilder& HubConnectionBuilder::withAutomaticReconnect(
    std::shared_ptr<RetryPolicy> retryPolicy) {
    _retryPolicy = std::move(retryPolicy);
    return *this;
}

HubConnectionBuilder& HubConnectionBuilder::withClock(std::shared_ptr<Clock> clock) {
    _clock = std::move(clock);
    return *this;
}

HubConnectionBuilder& HubConnectionBuilder::withConnectionFactory(
    ConnectionFactory connectionFactory) {
    _connectionFactory = std::move(connectionFactory);
    return *this;
}

std::unique_ptr<HubConnection> HubConnectionBuilder::build(QObject* parent) const {
    // A missing clock falls back to Clock::system(), so the HubConnection and the default factory
    // get the same clock object.
    std::shared_ptr<Clock> clock = _clock ? _clock : Clock::system();
    ConnectionFactory factory = _connectionFactory;
    if (!factory) {
        std::shared_ptr<QNetworkAccessManager> nam;
        if (_options.networkAccessManager) {
            // A manager supplied in the options gets an empty deleter, so the caller keeps
            // ownership; only a manager created here is handed to detail::deleteSoon, once the
            // last copy of the factory releases it.
            nam = std::shared_ptr<QNetworkAccessManager>(_options.networkAccessManager,
                                                         [](QNetworkAccessManager*) {});
        } else {
            nam = std::shared_ptr<QNetworkAccessManager>(
                new QNetworkAccessManager, [](QNetworkAccessManager* m) { detail::deleteSoon(m); });
        }
        // The lambda captures copies of the URL and options, so calling withUrl again after build
        // does not change connections from an already built hub.
        factory = [url = _url, options = _options, nam, clock]() -> std::shared_ptr<Connection> {
            return std::shared_ptr<Connection>(new detail::HttpConnection(url, options, nam, clock),
                                               [](Connection* c) { detail::deleteSoon(c); });
        };
    }
    return std::make_unique<HubConnection>(std::move(factory), _retryPolicy, std::move(clock),
                                           parent);
}

}  // namespace signalr

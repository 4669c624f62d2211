#pragma once

#include <QUrl>
#include <memory>

#include "signalr/clock.h"
#include "signalr/connection.h"
#include "signalr/http_connection_options.h"
#include "signalr/hub_connection.h"
#include "signalr/retry_policy.h"

namespace signalr {

// Builds a hub connection:
//   HubConnectionBuilder().withUrl(url, options).withAutomaticReconnect(policy).build()
// The JSON hub protocol is the one protocol spoken.
class HubConnectionBuilder {
  public:
    HubConnectionBuilder& withUrl(const QUrl& url, HttpConnectionOptions options = {});
    HubConnectionBuilder& withAutomaticReconnect(std::shared_ptr<RetryPolicy> retryPolicy);
    // Every timer of the connection runs on this clock (the system clock by default).
    HubConnectionBuilder& withClock(std::shared_ptr<Clock> clock);
    // Replaces negotiation and the transports, for example with a fake in tests.
    HubConnectionBuilder& withConnectionFactory(ConnectionFactory connectionFactory);

    std::unique_ptr<HubConnection> build(QObject* parent = nullptr) const;

  private:
    QUrl _url;
    HttpConnectionOptions _options;
    std::shared_ptr<RetryPolicy> _retryPolicy;
    std::shared_ptr<Clock> _clock;
    ConnectionFactory _connectionFactory;
};

}  // namespace signalr

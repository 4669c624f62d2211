#pragma once

#include <signalr/connection.h>

#include "core/network/hub_connection.h"

// Connections built by our SignalR client (platform/signalr).
class SignalRHubConnectionFactory : public HubConnectionFactory {
  public:
    SignalRHubConnectionFactory() = default;
    // Transports of the caller's instead of negotiation and the network (benchmarks).
    explicit SignalRHubConnectionFactory(signalr::ConnectionFactory transports)
        : _transports(std::move(transports)) {}

    std::shared_ptr<HubConnection> create(const QUrl& url, HubConnectionOptions options) override;

  private:
    signalr::ConnectionFactory _transports;
};

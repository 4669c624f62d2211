#pragma once

#include "core/network/hub_connection.h"

// Connections built by our SignalR client (platform/signalr).
class SignalRHubConnectionFactory : public HubConnectionFactory {
  public:
    std::shared_ptr<HubConnection> create(const QUrl& url, HubConnectionOptions options) override;
};

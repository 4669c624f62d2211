#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

class QNetworkAccessManager;

namespace signalr {

// Returns the bearer token for the next negotiation or connection; "" sends none.
using AccessTokenFactory = std::function<QCoro::Task<QString>()>;

struct HttpConnectionOptions {
    // Called for every negotiation and every transport connection, reconnects included.
    AccessTokenFactory accessTokenFactory;
    // Used for negotiation and long polling; the hub connection makes its own when none.
    QNetworkAccessManager* networkAccessManager = nullptr;
};

}  // namespace signalr

/*
 * Declares the HTTP connection that negotiates and connects a transport for the hub layer. Its
 * private members hold the state shared by start, stop and the transport's signals. That state is
 * the current, possibly redirected, URL, the negotiate reply and transport in flight, and the
 * flags for stop and close.
 */
#pragma once

#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>
#include <memory>

#include "signalr/clock.h"
#include "signalr/connection.h"
#include "signalr/http_connection_options.h"
#include "signalr/negotiation.h"
#include "transport.h"

namespace signalr::detail {

// Negotiates (following redirects) and connects the first transport the server offers that
// works, in the server's order.
class HttpConnection final : public Connection {
    Q_OBJECT
  public:
    HttpConnection(QUrl url, HttpConnectionOptions options,
                   std::shared_ptr<QNetworkAccessManager> nam, std::shared_ptr<Clock> clock);
    ~HttpConnection() override;

    QCoro::Task<void> start() override;
    QCoro::Task<void> send(QByteArray data) override;
    QCoro::Task<void> stop(QString error = QString()) override;
    QString connectionId() const override { return _connectionId; }
    bool keepsAlive() const override { return _keepsAlive; }
    void setReceivePaused(bool paused) override {
        if (_transport) _transport->setReceivePaused(paused);
    }

  private:
    QCoro::Task<QString> _token();
    QCoro::Task<NegotiateResponse> _negotiateFollowingRedirects();
    QCoro::Task<NegotiateResponse> _negotiate(QUrl url, QString accessToken);
    void _throwIfStopped() const;
    void _onTransportClosed(const QString& error);

    QUrl _baseUrl;
    QUrl _url;
    HttpConnectionOptions _options;
    std::shared_ptr<QNetworkAccessManager> _nam;
    std::shared_ptr<Clock> _clock;
    // This flag is shared with suspended coroutines and becomes false once the object is
    // destroyed.
    std::shared_ptr<bool> _alive;
    // A redirect's token replaces the factory for the rest of this connection.
    std::optional<QString> _redirectToken;
    QString _connectionId;
    bool _keepsAlive = false;
    QPointer<QNetworkReply> _negotiateReply;
    // It is set only while a transport's connect is awaited, and stop() stops it instead of
    // _transport.
    Transport* _connecting = nullptr;
    // It is set only after a connect succeeded. send and setReceivePaused act on it.
    Transport* _transport = nullptr;
    bool _stopRequested = false;
    QString _stopError;
    // This flag makes closed emit at most once, and send refuses once it is set.
    bool _closedEmitted = false;
};

}  // namespace signalr::detail

#pragma once

#include <QAbstractSocket>
#include <QPointer>
#include <QWebSocket>
#include <memory>

#include "deferred.h"
#include "signalr/clock.h"
#include "transport.h"

namespace signalr::detail {

// Text frames over QWebSocket; the token goes in the upgrade's Authorization header.
class WebSocketTransport final : public Transport {
    Q_OBJECT
  public:
    WebSocketTransport(std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~WebSocketTransport() override;

    QCoro::Task<void> connect(QUrl url, QString accessToken) override;
    QCoro::Task<void> send(QByteArray data) override;
    QCoro::Task<void> stop() override;
    void setReceivePaused(bool paused) override;

  private:
    void _finish();

    std::shared_ptr<Clock> _clock;
    std::unique_ptr<ClockTimer> _closeGuard;
    QPointer<QWebSocket> _socket;
    Deferred<Unit> _opened;
    Deferred<Unit> _ended;
    QString _lastError;
    bool _open = false;
    bool _finished = false;
    bool _stopRequested = false;
    // The socket under the WebSocket while its reading is paused.
    QPointer<QAbstractSocket> _pausedSocket;
};

}  // namespace signalr::detail

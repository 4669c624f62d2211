#pragma once

#include <QNetworkAccessManager>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

#include "deferred.h"
#include "transport.h"

namespace signalr::detail {

// Long polling: one GET held open by the server at a time, sends as POSTs in order,
// DELETE to end.
class LongPollingTransport final : public Transport {
    Q_OBJECT
  public:
    LongPollingTransport(QNetworkAccessManager* networkAccessManager, QObject* parent = nullptr);
    ~LongPollingTransport() override;

    QCoro::Task<void> connect(QUrl url, QString accessToken) override;
    QCoro::Task<void> send(QByteArray data) override;
    QCoro::Task<void> stop() override;
    void setReceivePaused(bool paused) override;

  private:
    QNetworkRequest _request(bool poll) const;
    QCoro::Task<void> _pollLoop();
    QCoro::Task<void> _sendLoop();
    void _finish(const QString& error);

    QPointer<QNetworkAccessManager> _nam;
    std::shared_ptr<bool> _alive;
    QUrl _url;
    QString _accessToken;
    bool _connected = false;
    bool _running = false;
    bool _finished = false;
    bool _sending = false;
    QPointer<QNetworkReply> _poll;
    // While paused no new poll is sent; the loop waits here for the resume.
    std::optional<Deferred<Unit>> _resumed;
    QByteArray _queued;
    std::vector<Deferred<Unit>> _queuedWaiters;
};

}  // namespace signalr::detail

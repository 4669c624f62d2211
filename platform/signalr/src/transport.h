#pragma once

#include <memory>

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

namespace signalr::detail {

// One transport of one connection: connected once, then closed once.
class Transport : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    // Throws HubException when the transport cannot be opened.
    virtual QCoro::Task<void> connect(QUrl url, QString accessToken) = 0;
    virtual QCoro::Task<void> send(QByteArray data) = 0;
    // Ends the transport; closed() has been emitted when it completes.
    virtual QCoro::Task<void> stop() = 0;
    // As Connection::setReceivePaused.
    virtual void setReceivePaused(bool paused) { Q_UNUSED(paused) }

  signals:
    void received(const QByteArray& data);
    // Once, after a successful connect; an empty error is a clean close.
    void closed(const QString& error);
};

// A reply's failure without its address: the address may carry the connection's id.
QString describeReplyError(QNetworkReply* reply);
int replyStatus(QNetworkReply* reply);
QByteArray bearer(const QString& accessToken);
// Aborts `reply` as soon as its announced or received body passes `maxBytes`, so an endless
// body never fills memory; the flag tells that abort from others.
std::shared_ptr<bool> limitBody(QNetworkReply* reply, qint64 maxBytes);

}  // namespace signalr::detail

#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

namespace livekit {

// One signalling WebSocket. After close() it emits nothing more.
class SignalSocket : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    // The token travels in the Authorization header, never in the address.
    virtual void open(const QUrl& url, const QString& token) = 0;
    virtual void send(const QByteArray& frame) = 0;
    virtual void close() = 0;

  signals:
    void opened();
    void frameReceived(const QByteArray& frame);
    // The socket could not be opened, or it ended without close().
    void closed(const QString& reason);
};

class SignalConnector {
  public:
    virtual ~SignalConnector() = default;
    virtual std::unique_ptr<SignalSocket> createSocket() = 0;
    // Why the server refuses a token, asked after a failed open: "401 token is expired", or
    // empty when the server says nothing useful.
    virtual QCoro::Task<QString> explainRefusal(QUrl validateUrl, QString token) = 0;

    // QtWebSockets and QtNetwork.
    static std::shared_ptr<SignalConnector> webSockets();
};

}  // namespace livekit

/*
 * Implements the signalling socket and its connector on QtWebSockets and QtNetwork. Each socket
 * wraps one QWebSocket, forwards its connected and binary-message signals, and folds disconnect
 * and error into a single closed() emission guarded by _ended. The connector makes such sockets
 * and, after a failed open, asks a validate address over HTTP with the same bearer header.
 */
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>

#include "signal/signal_socket.h"

namespace livekit {
namespace {

QByteArray bearer(const QString& token) {
    return "Bearer " + token.toUtf8();
}

class WebSocketSignalSocket final : public SignalSocket {
  public:
    WebSocketSignalSocket() {
        connect(&_socket, &QWebSocket::connected, this, &SignalSocket::opened);
        connect(&_socket, &QWebSocket::binaryMessageReceived, this, &SignalSocket::frameReceived);
        // A failure may raise both disconnected and error; end() emits closed() only for the
        // first.
        connect(&_socket, &QWebSocket::disconnected, this, [this] { end(_socket.errorString()); });
        connect(&_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError) { end(_socket.errorString()); });
    }
    ~WebSocketSignalSocket() override { close(); }

    void open(const QUrl& url, const QString& token) override {
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", bearer(token));
        _socket.open(request);
    }
    void send(const QByteArray& frame) override {
        // Once ended, frames are dropped without a word.
        if (!_ended) _socket.sendBinaryMessage(frame);
    }
    void close() override {
        if (_ended) return;
        _ended = true;
        // Detaching first keeps the disconnected signal from close() out of end(), so a caller's
        // close emits nothing.
        _socket.disconnect(this);
        _socket.close();
    }

  private:
    void end(const QString& reason) {
        if (_ended) return;
        _ended = true;
        _socket.abort();
        emit closed(reason.isEmpty() ? QStringLiteral("signal connection closed") : reason);
    }
    QWebSocket _socket;
    bool _ended = false;
};

class WebSocketConnector final : public SignalConnector {
  public:
    std::unique_ptr<SignalSocket> createSocket() override {
        return std::make_unique<WebSocketSignalSocket>();
    }

    QCoro::Task<QString> explainRefusal(QUrl validateUrl, QString token) override {
        QNetworkRequest request(validateUrl);
        request.setRawHeader("Authorization", bearer(token));
        request.setTransferTimeout(5000);
        std::unique_ptr<QNetworkReply> reply(_network.get(request));
        auto wrapped = qCoro(reply.get());
        auto finishing = wrapped.waitForFinished();
        co_await std::move(finishing);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Only the first 300 bytes of the body are kept.
        const QString text = QString::fromUtf8(reply->readAll().left(300)).trimmed();
        // Status 0 (no HTTP answer, such as the 5000 ms timeout) or 200 (token accepted) gives an
        // empty text; a 401 with body "token is expired" gives "401 token is expired", and one
        // without a body gives "401".
        if (status == 0 || status == 200) co_return QString();
        co_return text.isEmpty() ? QString::number(status)
                                 : QStringLiteral("%1 %2").arg(status).arg(text);
    }

  private:
    QNetworkAccessManager _network;
};

}  // namespace

std::shared_ptr<SignalConnector> SignalConnector::webSockets() {
    return std::make_shared<WebSocketConnector>();
}

}  // namespace livekit

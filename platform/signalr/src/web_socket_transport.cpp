/*
 * Carries one connection over a QWebSocket. connect opens the socket and waits on _opened, which
 * the connected signal resolves and an error or a close before opening rejects; messages are
 * re-emitted as received. stop closes and waits on _ended, which _finish resolves, emitting closed
 * at most once, when the server's close arrives or the guard timer aborts. Pausing holds the
 * signals and read buffer of the socket beneath the WebSocket.
 */
#include "web_socket_transport.h"

#include <QNetworkRequest>

#include "signalr/hub_exception.h"
#include "signalr/json_hub_protocol.h"
#include "signalr/negotiation.h"
#include "signalr_log.h"

namespace signalr::detail {
namespace {
// How long a clean close may take before the socket is dropped.
constexpr qint64 kCloseGraceMs = 1000;
// What the socket under a paused WebSocket may still read before the system holds the rest.
constexpr qint64 kPausedReadBytes = 64 * 1024;
}  // namespace

WebSocketTransport::WebSocketTransport(std::shared_ptr<Clock> clock, QObject* parent)
    : Transport(parent), _clock(std::move(clock)), _closeGuard(_clock->createTimer()) {}

WebSocketTransport::~WebSocketTransport() {
    _closeGuard->stop();
    if (_pausedSocket) _pausedSocket->blockSignals(false);
    // Connections are cut before the abort, so the disconnect it causes never runs _finish or
    // emits closed from a transport being destroyed.
    if (_socket) {
        QObject::disconnect(_socket, nullptr, this, nullptr);
        _socket->abort();
    }
}

QCoro::Task<void> WebSocketTransport::connect(QUrl url, QString accessToken) {
    _socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // A message over the limit closes the socket (close code 1009) instead of filling memory.
    _socket->setMaxAllowedIncomingMessageSize(quint64(RecordBuffer::maxRecordBytes));
    _socket->setMaxAllowedIncomingFrameSize(quint64(RecordBuffer::maxRecordBytes));
    QObject::connect(_socket, &QWebSocket::connected, this, [this] {
        // _open divides a failure to connect, which rejects _opened, from a later loss, which ends
        // through _finish.
        _open = true;
        _opened.resolve(Unit{});
    });
    QObject::connect(_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                     [this](QAbstractSocket::SocketError) {
                         // The text names the failure (a handshake status, a refused socket), never
                         // the address.
                         _lastError = _socket->errorString();
                         // Only before the handshake does an error fail the connect; afterwards
                         // its text waits for _finish to report.
                         if (!_open) {
                             _opened.reject(std::make_exception_ptr(HubException(
                                 QStringLiteral("WebSocket failed to connect: ") + _lastError)));
                             _socket->abort();
                         }
                     });
    QObject::connect(_socket, &QWebSocket::disconnected, this, [this] {
        // A close before opening fails the connect and emits no closed, as closed only follows a
        // successful connect.
        if (!_open) {
            _opened.reject(std::make_exception_ptr(HubException(
                QStringLiteral("WebSocket failed to connect: ") +
                (_lastError.isEmpty() ? QStringLiteral("the server closed the connection")
                                      : _lastError))));
            return;
        }
        _finish();
    });
    QObject::connect(_socket, &QWebSocket::textMessageReceived, this,
                     [this](const QString& message) { emit received(message.toUtf8()); });
    QObject::connect(_socket, &QWebSocket::binaryMessageReceived, this,
                     [this](const QByteArray& message) { emit received(message); });

    QNetworkRequest request(Negotiation::webSocketUrl(url));
    if (!accessToken.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), bearer(accessToken));
    _socket->open(request);
    const Deferred<Unit> opened = _opened;
    co_await opened;
}

QCoro::Task<void> WebSocketTransport::send(QByteArray data) {
    // Sending needs an open socket that has not finished; each payload goes out as one text frame.
    if (!_open || _finished || !_socket)
        throw HubException(QStringLiteral("WebSocket is not in the OPEN state."));
    _socket->sendTextMessage(QString::fromUtf8(data));
    co_return;
}

QCoro::Task<void> WebSocketTransport::stop() {
    // Reception resumes first, so the socket can read the server's answer to the close and any end
    // it already met.
    setReceivePaused(false);
    if (!_socket || _finished) co_return;
    // With this set, _finish reports an empty error, a clean close, whatever the close code.
    _stopRequested = true;
    // Still connecting: the pending connect fails with "The connection was stopped." and no closed
    // is emitted.
    if (!_open) {
        _opened.reject(
            std::make_exception_ptr(HubException(QStringLiteral("The connection was stopped."))));
        _socket->abort();
        co_return;
    }
    const Deferred<Unit> ended = _ended;
    // If the server does not answer the close within 1000 ms, the socket is aborted and _finish
    // runs here; a timely disconnect reaches _finish first, which stops this guard.
    _closeGuard->start(kCloseGraceMs, [this] {
        if (_socket) _socket->abort();
        _finish();
    });
    _socket->close();
    co_await ended;
}

void WebSocketTransport::setReceivePaused(bool paused) {
    if (!paused) {
        QPointer<QAbstractSocket> socket = std::exchange(_pausedSocket, nullptr);
        if (!socket) return;
        socket->setReadBufferSize(0);
        socket->blockSignals(false);
        // What it read meanwhile, and an end it met, reach the WebSocket now.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            // Signals emitted while blocked are lost, so the end is replayed as queued
            // stateChanged and disconnected, and waiting data as readyRead; being queued, they run
            // after this call returns.
            QMetaObject::invokeMethod(socket, "stateChanged", Qt::QueuedConnection,
                                      Q_ARG(QAbstractSocket::SocketState, socket->state()));
            QMetaObject::invokeMethod(socket, "disconnected", Qt::QueuedConnection);
        } else if (socket->bytesAvailable() > 0) {
            QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
        }
        return;
    }
    if (_pausedSocket || !_open || _finished || !_socket) return;
    // QWebSocket reads whatever its socket brings: that socket's signals are held, and its
    // small buffer, once full, stops it reading from the system, which holds the server back.
    auto* socket = _socket->findChild<QAbstractSocket*>(QString(), Qt::FindDirectChildrenOnly);
    if (!socket) return;
    _pausedSocket = socket;
    socket->setReadBufferSize(kPausedReadBytes);
    socket->blockSignals(true);
}

void WebSocketTransport::_finish() {
    if (_finished) return;
    _finished = true;
    _closeGuard->stop();
    QString error;
    if (!_stopRequested && _socket) {
        const auto code = _socket->closeCode();
        if (code == QWebSocketProtocol::CloseCodeTooMuchData)
            qCWarning(lcSignalR).noquote()
                << QStringLiteral(
                       "Refused a WebSocket message of more than %1 bytes; the "
                       "connection ends.")
                       .arg(RecordBuffer::maxRecordBytes);
        // A close code other than normal names its number, e.g. 1009 after an oversized message
        // gives "WebSocket closed with status code: 1009"; a normal close still reports an earlier
        // error text.
        if (code != QWebSocketProtocol::CloseCodeNormal) {
            error = QStringLiteral("WebSocket closed with status code: %1").arg(int(code));
        } else if (!_lastError.isEmpty()) {
            error = QStringLiteral("WebSocket closed: ") + _lastError;
        }
    }
    _ended.resolve(Unit{});
    emit closed(error);
}

}  // namespace signalr::detail

/*
 * Listens on loopback and writes its response only for the first request it sees. Later requests
 * on any connection get nothing, because `_answered` is never reset. After the head, _feed() runs
 * once and then again on each bytesWritten. Writing therefore follows the client's reading, and
 * the server never queues more than a few pieces. `_sent` counts body bytes only, without chunk
 * framing. The hold and the end are both judged from `_sent`.
 */
#pragma once

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

// A loopback HTTP server that answers every request with one status and a body it writes in
// pieces for as long as the client reads: without end (an endless error page), or up to
// `total` bytes, holding after `holdAfter` until released (a download cut half-way).
class StreamingHttpServer : public QObject {
  public:
    int status = 200;
    qint64 total = -1;      // -1: no end
    qint64 holdAfter = -1;  // -1: never hold
    QByteArray piece = QByteArray(64 * 1024, 'x');

    StreamingHttpServer() {
        connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                // Only the latest connection is remembered for release() and drop(); a QPointer,
                // so it reads as null once that socket is deleted.
                _socket = socket;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The request is drained so that readyRead fires again, but it is never
                    // parsed: every path and method gets the same answer.
                    socket->readAll();
                    if (_answered) return;
                    _answered = true;
                    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) +
                                      " Status\r\n"
                                      "Content-Type: application/octet-stream\r\n";
                    // A known total is sent with Content-Length. Without one the body is chunked,
                    // and no closing zero-size chunk is ever written, so the body never ends.
                    head += total >= 0 ? "Content-Length: " + QByteArray::number(total) + "\r\n"
                                       : QByteArray("Transfer-Encoding: chunked\r\n");
                    socket->write(head + "\r\n");
                    _feed(socket);
                });
                connect(socket, &QTcpSocket::bytesWritten, socket,
                        [this, socket] { _feed(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this] { closed = true; });
            }
        });
    }
    // Returns 0 when listening fails; otherwise the port the system chose.
    quint16 start() { return _server.listen(QHostAddress::LocalHost) ? _server.serverPort() : 0; }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path));
    }
    qint64 sent() const { return _sent; }
    bool holding() const { return _held; }
    // Goes on after a hold.
    void release() {
        // Clearing holdAfter means no further hold happens after a release.
        holdAfter = -1;
        _held = false;
        if (_socket) _feed(_socket);
    }
    void drop() {
        if (_socket) _socket->abort();
    }
    bool closed = false;

  private:
    void _feed(QTcpSocket* socket) {
        // Backpressure: with the default 64 KiB piece, writing pauses once more than 256 KiB is
        // still queued; the next bytesWritten calls back in.
        if (socket->bytesToWrite() > 4 * piece.size() ||
            socket->state() != QAbstractSocket::ConnectedState)
            return;
        // Checked before each write, so the hold can start past holdAfter: with holdAfter 100000
        // and 64 KiB pieces, 131072 bytes go out first.
        if (holdAfter >= 0 && _sent >= holdAfter) {
            _held = true;
            return;
        }
        if (total >= 0) {
            const qint64 left = total - _sent;
            if (left <= 0) return;
            // The last piece is trimmed to what is left: with total 100000 the writes are 65536
            // and then 34464.
            const QByteArray next = piece.left(int(qMin<qint64>(left, piece.size())));
            _sent += next.size();
            socket->write(next);
            return;
        }
        _sent += piece.size();
        // Chunk size in hex: 65536 bytes gives the line "10000".
        socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
    }

    QTcpServer _server;
    QPointer<QTcpSocket> _socket;
    bool _answered = false;
    bool _held = false;
    qint64 _sent = 0;
};

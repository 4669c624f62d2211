#pragma once

#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <memory>

// A hub on loopback written by hand, byte for byte: it negotiates, upgrades to a WebSocket,
// answers the hub handshake and then writes whatever frames a test gives it, so a test can
// send what no well-behaved WebSocket server would (a frame header promising a gigabyte, a
// message that never ends). It never answers the client's close frame; it drops the socket.
class RawHubServer : public QObject {
  public:
    RawHubServer() {
        QObject::connect(&_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this,
                                 [this, socket] { onData(socket); });
            }
        });
        _server.listen(QHostAddress::LocalHost);
    }

    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/hub").arg(_server.serverPort()));
    }

    // An unmasked server frame with the payload length it claims (which may exceed what follows).
    static QByteArray frameHeader(quint8 opcode, bool fin, quint64 claimedLength) {
        QByteArray header;
        header.append(char((fin ? 0x80 : 0x00) | opcode));
        if (claimedLength < 126) {
            header.append(char(claimedLength));
        } else if (claimedLength <= 0xFFFF) {
            header.append(char(126));
            const quint16 big = qToBigEndian(quint16(claimedLength));
            header.append(reinterpret_cast<const char*>(&big), 2);
        } else {
            header.append(char(127));
            const quint64 big = qToBigEndian(claimedLength);
            header.append(reinterpret_cast<const char*>(&big), 8);
        }
        return header;
    }
    static QByteArray textFrame(const QByteArray& payload, bool fin = true, quint8 opcode = 0x1) {
        return frameHeader(opcode, fin, quint64(payload.size())) + payload;
    }

    // Writes to the WebSocket once the hub handshake is done.
    void write(const QByteArray& bytes) {
        if (_webSocket) _webSocket->write(bytes);
    }
    bool handshakeDone() const { return _handshakeDone; }
    // Bytes written and not yet taken by the system (the client holds back when it is high).
    qint64 unwritten() const { return _webSocket ? _webSocket->bytesToWrite() : 0; }
    // Bytes the client sent after its hub handshake (a close frame, for one).
    qsizetype bytesAfterHandshake() const { return _afterHandshake; }

  private:
    void onData(QTcpSocket* socket) {
        if (socket == _webSocket) {
            const QByteArray data = socket->readAll();
            if (!_handshakeDone) {
                // The client's first frame is its hub handshake: answer it with an empty record.
                _handshakeDone = true;
                write(textFrame(QByteArrayLiteral("{}\x1e")));
            } else {
                _afterHandshake += data.size();
                socket->disconnectFromHost();
            }
            return;
        }
        QByteArray& buffer = _requests[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = buffer.left(end);
        if (head.startsWith("POST")) {
            const QByteArray body =
                R"({"negotiateVersion":1,"connectionId":"c1","connectionToken":"t1",)"
                R"("availableTransports":[{"transport":"WebSockets","transferFormats":["Text"]}]})";
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body);
            socket->disconnectFromHost();
            return;
        }
        QByteArray key;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
        }
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                     QCryptographicHash::Sha1)
                .toBase64();
        socket->write(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            accept + "\r\n\r\n");
        _requests.remove(socket);
        _webSocket = socket;
    }

    QTcpServer _server;
    QHash<QTcpSocket*, QByteArray> _requests;
    QTcpSocket* _webSocket = nullptr;
    bool _handshakeDone = false;
    qsizetype _afterHandshake = 0;
};

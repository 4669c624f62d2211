/*
 * Runs one client connection of the fake hub. Incoming bytes are split on the record separator;
 * the first record must be the JSON protocol handshake, and later records go to the hub through
 * recordReceived. Outgoing payloads go through sendPayload, which holds them while the hub
 * coalesces or else has the hub's frameOut cut them into frames. deliver writes each frame to the
 * WebSocket or queues it in the outbox for the next long poll. The _ended and _stalled flags gate
 * both directions, and each payload sent restarts the ping timer.
 */
#include "fake_backend/hub/fake_hub_connection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include "fake_backend/hub/fake_hub.h"

namespace {
// Record terminator of the JSON hub protocol; every record sent and received ends with it.
constexpr char kSeparator = '\x1e';
}

FakeHubConnection::FakeHubConnection(FakeHub& hub, QString id, QString token, QObject* parent)
    : QObject(parent), _hub(hub), _id(std::move(id)), _token(std::move(token)) {
    // Single-shot, and each poll arms it afresh, so a held poll gets at most one empty answer.
    _pollHold.setSingleShot(true);
    connect(&_pollHold, &QTimer::timeout, this, [this] {
        // Nothing to say within the poll's time: an empty answer, and the client polls again.
        if (_poll && !_stalled)
            std::exchange(_poll, nullptr)->send(FakeReply::bytes({}, "text/plain", 200));
    });
    // Once resetPing starts it, this fires every keepAliveIntervalMs and sends a type 6 ping, but
    // only after the handshake.
    connect(&_ping, &QTimer::timeout, this, [this] {
        if (_handshaken && !_stalled && !_ended) sendPayload(QByteArrayLiteral("{\"type\":6}\x1e"));
    });
}

FakeHubConnection::~FakeHubConnection() {
    if (_socket) {
        // Disconnecting first keeps the disconnected signal that abort may raise from reaching
        // end() and calling into the hub while this object is being destroyed.
        QObject::disconnect(_socket.get(), nullptr, this, nullptr);
        _socket->abort();
    }
}

QString FakeHubConnection::transport() const {
    return _longPolling ? QStringLiteral("LongPolling") : QStringLiteral("WebSockets");
}

void FakeHubConnection::attachWebSocket(std::unique_ptr<QWebSocket> socket) {
    _socket = std::move(socket);
    // Text frames are turned into UTF-8 bytes so both frame kinds feed the same record parser.
    connect(_socket.get(), &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { receiveData(text.toUtf8()); });
    connect(_socket.get(), &QWebSocket::binaryMessageReceived, this,
            &FakeHubConnection::receiveData);
    // A close from either side ends the connection.
    connect(_socket.get(), &QWebSocket::disconnected, this, &FakeHubConnection::end);
}

void FakeHubConnection::attachLongPolling() {
    _longPolling = true;
}

void FakeHubConnection::resetPing() {
    // QTimer::start restarts a running timer, so every outgoing payload pushes the next ping back
    // a full interval.
    if (_hub.keepAliveIntervalMs > 0 && (!_longPolling || _hub.pingsOverLongPolling))
        _ping.start(_hub.keepAliveIntervalMs);
}

void FakeHubConnection::sendPayload(const QByteArray& payload) {
    if (_ended || _stalled) return;
    // While coalescing, payloads pile up unframed in _held until flushHeld sends them as one
    // payload.
    if (_hub.coalescing()) {
        _held.append(payload);
        return;
    }
    QList<QByteArray> frames;
    _hub.frameOut(this, payload, &frames);
    for (const QByteArray& frame : frames) deliver(frame);
    resetPing();
}

void FakeHubConnection::flushHeld() {
    if (_held.isEmpty() || _ended || _stalled) return;
    QList<QByteArray> frames;
    // std::exchange empties _held before framing, so a later flush finds nothing to resend.
    _hub.frameOut(this, std::exchange(_held, QByteArray()), &frames);
    for (const QByteArray& frame : frames) deliver(frame);
    resetPing();
}

void FakeHubConnection::deliver(const QByteArray& frame) {
    // Over long polling each frame is its own poll reply, so a payload split into three frames
    // needs three polls.
    if (_longPolling) {
        _outbox.append(frame);
        pumpPoll();
    } else if (_socket) {
        _socket->sendTextMessage(QString::fromUtf8(frame));
    }
}

void FakeHubConnection::pumpPoll() {
    if (!_poll || _stalled) return;
    if (!_outbox.isEmpty()) {
        _pollHold.stop();
        std::exchange(_poll, nullptr)
            ->send(FakeReply::bytes(_outbox.takeFirst(), "text/plain", 200));
    } else if (_ended) {
        // 204 tells the client the connection is over.
        _pollHold.stop();
        // An ended connection answers 204 only once its outbox has drained.
        std::exchange(_poll, nullptr)->send(FakeReply::empty(204));
        _hub.connectionEnded(this);
    }
}

void FakeHubConnection::poll(std::shared_ptr<FakePendingReply> reply, int holdMs) {
    // A newer poll displaces an outstanding one, which is answered empty.
    if (_poll) std::exchange(_poll, nullptr)->send(FakeReply::bytes({}, "text/plain", 200));
    _poll = std::move(reply);
    if (_ended && _outbox.isEmpty()) {
        std::exchange(_poll, nullptr)->send(FakeReply::empty(204));
        _hub.connectionEnded(this);
        return;
    }
    pumpPoll();
    // The hold timer is armed only when the poll is still outstanding after pumping, that is when
    // nothing was queued.
    if (_poll && !_stalled) _pollHold.start(holdMs);
}

void FakeHubConnection::receiveData(const QByteArray& data) {
    if (_ended || _stalled) return;
    // Data may hold several records or part of one. For example, with "{}\x1e{\"ty" one record is
    // parsed and the 4 bytes {"ty wait in _incoming for the next call.
    _incoming.append(data);
    for (;;) {
        const qsizetype end = _incoming.indexOf(kSeparator);
        if (end < 0) break;
        const QByteArray record = _incoming.left(end);
        _incoming.remove(0, end + 1);
        // Text that is not a JSON object parses to an empty object, which fails the handshake
        // check or reaches the hub as an empty message.
        const QJsonObject object = QJsonDocument::fromJson(record).object();
        if (!_handshaken) {
            if (object.value(QStringLiteral("protocol")).toString() != QLatin1String("json") ||
                object.value(QStringLiteral("version")).toInt() != 1) {
                sendPayload(
                    QByteArrayLiteral("{\"error\":\"The protocol is not supported.\"}\x1e"));
                // With an empty close record only the error payload goes out before the transport
                // closes.
                closeAfter(QByteArray());
                return;
            }
            _handshaken = true;
            QByteArray reply = QByteArrayLiteral("{}\x1e");
            // Records from recordsWithHandshake follow the empty handshake answer in the same
            // payload, each with its own separator.
            for (const QByteArray& extra : _hub.recordsWithHandshake) reply += extra + kSeparator;
            sendPayload(reply);
            _hub.handshakeDone(this);
            continue;
        }
        _hub.recordReceived(this, object);
        // A hub handler may close the connection; any records after that point are not parsed.
        if (_ended) return;
    }
}

void FakeHubConnection::endByClient() {
    _ended = true;
    _ping.stop();
    pumpPoll();
    _hub.connectionEnded(this);
}

// Over WebSockets the socket is aborted without a close frame; over long polling the pending poll
// is dropped unanswered. Queued frames are discarded either way.
void FakeHubConnection::drop() {
    _ping.stop();
    _pollHold.stop();
    if (_socket) {
        _socket->abort();
    } else if (_poll) {
        std::exchange(_poll, nullptr)->drop();
    }
    _outbox.clear();
    end();
}

void FakeHubConnection::stall() {
    // The pending poll is left open, because the hold timer is stopped and pumpPoll returns early.
    _stalled = true;
    _ping.stop();
    _pollHold.stop();
}

void FakeHubConnection::closeAfter(const QByteArray& closeRecord) {
    if (_ended) return;
    // While the hub coalesces, the close record joins _held, so flushHeld sends it together with
    // the held payloads.
    if (!closeRecord.isEmpty()) sendPayload(closeRecord + kSeparator);
    flushHeld();
    _ping.stop();
    if (_socket) {
        // The socket's disconnected signal then runs end().
        _socket->close(QWebSocketProtocol::CloseCodeNormal);
    } else {
        // The close record goes out with the next poll, then polls answer 204.
        _ended = true;
        pumpPoll();
    }
}

void FakeHubConnection::end() {
    // Repeat calls are ignored over WebSockets; long polling passes through, so drop() still
    // reports a connection that closeAfter already marked ended.
    if (_ended && !_longPolling) return;
    _ended = true;
    _ping.stop();
    _hub.connectionEnded(this);
}

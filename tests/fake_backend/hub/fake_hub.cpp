/*
 * Serves a fake hub endpoint over HTTP long polling and WebSockets. negotiate hands out a
 * connection id and token. The first long-polling GET or WebSocket that carries that token as its
 * id query item turns the waiting entry in _negotiated into a FakeHubConnection. Messages are JSON
 * records ended by 0x1E. Type 1 invocations go to handlers found by lower-cased target, and
 * answers go back as type 3 records. FakeHubConnection reports back through handshakeDone,
 * recordReceived and connectionEnded, and tests steer faults through refusals, redirects,
 * coalescing, frame splits, drops and stalls.
 */
#include "fake_backend/hub/fake_hub.h"

#include <QJsonDocument>
#include <QWebSocket>

#include "fake_backend/fake_backend_model.h"
#include "fake_backend/fake_router.h"
#include "fake_backend/hub/fake_hub_connection.h"

namespace {

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// 0x1E ends each JSON record on the wire.
QByteArray record(const QJsonObject& object) {
    return json(object) + '\x1e';
}

}  // namespace

FakeHub::FakeHub(FakeBackendModel& model, QObject* parent) : QObject(parent), _model(model) {
    // Registered so FakeHubCall can travel through queued signal connections.
    qRegisterMetaType<FakeHubCall>();
}

FakeHub::~FakeHub() = default;

// Only a direct child counts, which is where FakeHubRoutes::mount puts the hub.
FakeHub* FakeHub::of(QObject& server) {
    return server.findChild<FakeHub*>(QString(), Qt::FindDirectChildrenOnly);
}

// The callbacks hold a QPointer, so traffic that arrives after the hub is destroyed is ignored.
void FakeHubRoutes::mount(FakeRouter& router, FakeBackendModel& model) {
    auto* hub = new FakeHub(model, &_owner);
    QPointer<FakeHub> guard(hub);
    router.mount(QString::fromLatin1(FakeHub::Path),
                 [guard](const FakeRequest& request, std::shared_ptr<FakePendingReply> reply) {
                     if (guard) guard->handleHttp(request, std::move(reply));
                 });
    router.mountWebSocket(QString::fromLatin1(FakeHub::Path),
                          [guard](std::unique_ptr<QWebSocket> socket) {
                              if (guard) guard->handleWebSocket(std::move(socket));
                          });
}

// Path itself carries long-polling traffic, and Path/negotiate accepts only POST.
void FakeHub::handleHttp(const FakeRequest& request, std::shared_ptr<FakePendingReply> reply) {
    const QString path = request.url.path();
    if (path == QLatin1String(Path) + QLatin1String("/negotiate")) {
        if (request.method != "POST") {
            reply->send(FakeReply::error(405, QStringLiteral("METHOD_NOT_ALLOWED")));
            return;
        }
        reply->send(negotiate(request));
        return;
    }
    if (path == QLatin1String(Path)) {
        longPolling(request, std::move(reply));
        return;
    }
    reply->send(FakeReply::error(404, QStringLiteral("NOT_FOUND")));
}

// Checks run in a fixed order, and the first that applies answers: token refusals, then missing
// authentication when it is required, then an injected status, then an injected error, then
// redirects. Every answer, including failures, is logged with its status.
FakeReply FakeHub::negotiate(const FakeRequest& request) {
    NegotiateRecord log{QString::fromUtf8(request.header("Authorization")), request.query, 200};
    auto answer = [&](FakeReply reply) {
        log.status = reply.status;
        _negotiations.append(log);
        return reply;
    };
    const QString token = request.bearerToken();
    // Counts down, so N refusals reject the next N negotiations whatever their token.
    if (_tokenRefusals > 0) {
        --_tokenRefusals;
        return answer(FakeReply::unauthorized());
    }
    const std::optional<QString> userId = _model.userIdForAccessToken(token);
    if (requireAuthentication && !userId) return answer(FakeReply::unauthorized());
    if (_negotiateStatus)
        return answer(FakeReply::error(_negotiateStatus, QStringLiteral("INJECTED_FAULT")));
    if (!_negotiateError.isEmpty())
        return answer(FakeReply::json(QJsonObject{{"error", _negotiateError}}));
    // Each redirect points back at Path with a hop value one higher than the last, replacing the
    // old hop and negotiateVersion items. With two redirects set, the third negotiation gets a
    // connection.
    if (_redirects > 0) {
        --_redirects;
        QUrl target = _model.origin();
        target.setPath(QLatin1String(Path));
        QUrlQuery query = request.query;
        query.removeAllQueryItems(QStringLiteral("negotiateVersion"));
        query.removeAllQueryItems(QStringLiteral("hop"));
        query.addQueryItem(QStringLiteral("hop"), QString::number(++_redirectHop));
        target.setQuery(query);
        QJsonObject redirect{{"url", target.toString(QUrl::FullyEncoded)}};
        if (!_redirectToken.isEmpty())
            redirect.insert(QStringLiteral("accessToken"), _redirectToken);
        return answer(FakeReply::json(redirect));
    }

    // Below version 1 the connection id is also the token the transport must present; from version
    // 1 a separate token is issued. The entry can be claimed once.
    const QString connectionId = FakeBackendModel::newId();
    const QString connectionToken =
        negotiateVersion >= 1 ? FakeBackendModel::newId() : connectionId;
    _negotiated.insert(connectionToken, {connectionId, log.authorization,
                                         userId.value_or(QString()), request.query});
    QJsonArray available;
    for (const QString& name : transports) {
        available.append(
            QJsonObject{{"transport", name}, {"transferFormats", QJsonArray{"Text", "Binary"}}});
    }
    QJsonObject body{{"connectionId", connectionId}, {"availableTransports", available}};
    if (negotiateVersion >= 1) {
        body.insert(QStringLiteral("negotiateVersion"), negotiateVersion);
        body.insert(QStringLiteral("connectionToken"), connectionToken);
    }
    return answer(FakeReply::json(body));
}

// The id query item is the connection token. After the opening GET, a GET polls, a POST delivers
// client data and a DELETE ends the connection.
void FakeHub::longPolling(const FakeRequest& request, std::shared_ptr<FakePendingReply> reply) {
    const QString token = request.query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    FakeHubConnection* connection = byToken(token);
    if (!connection && request.method == "GET" && _negotiated.contains(token) &&
        transports.contains(QStringLiteral("LongPolling"))) {
        const Negotiated negotiated = _negotiated.take(token);
        connection = new FakeHubConnection(*this, negotiated.connectionId, token, this);
        connection->userId = negotiated.userId;
        connection->authorization = QString::fromUtf8(request.header("Authorization"));
        connection->query = negotiated.query;
        connection->attachLongPolling();
        _connections.append(connection);
        // The first poll answers at once: the transport is open.
        reply->send(FakeReply::bytes({}, "text/plain", 200));
        return;
    }
    if (!connection) {
        reply->send(FakeReply::error(404, QStringLiteral("NOT_FOUND")));
        return;
    }
    if (request.method == "GET") {
        connection->poll(std::move(reply), pollHoldMs);
    } else if (request.method == "POST") {
        // The POST is acknowledged before receiveData runs, so whatever the data triggers comes
        // after the acknowledgement.
        reply->send(FakeReply::bytes({}, "text/plain", 200));
        connection->receiveData(request.body);
    } else if (request.method == "DELETE") {
        reply->send(FakeReply::bytes({}, "text/plain", 202));
        connection->endByClient();
    } else {
        reply->send(FakeReply::error(405, QStringLiteral("METHOD_NOT_ALLOWED")));
    }
}

// A token that was never negotiated or was already claimed, or a disabled WebSockets transport,
// closes the socket with a policy-violation code.
void FakeHub::handleWebSocket(std::unique_ptr<QWebSocket> socket) {
    const QUrlQuery query(socket->requestUrl());
    const QString token = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    if (!_negotiated.contains(token) || !transports.contains(QStringLiteral("WebSockets"))) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        socket.release()->deleteLater();
        return;
    }
    const Negotiated negotiated = _negotiated.take(token);
    auto* connection = new FakeHubConnection(*this, negotiated.connectionId, token, this);
    connection->userId = negotiated.userId;
    connection->authorization = QString::fromUtf8(socket->request().rawHeader("Authorization"));
    connection->query = negotiated.query;
    _connections.append(connection);
    connection->attachWebSocket(std::move(socket));
}

FakeHubConnection* FakeHub::byToken(const QString& token) const {
    for (const auto& connection : _connections)
        if (connection && connection->token() == token) return connection;
    return nullptr;
}

FakeHubConnection* FakeHub::byId(const QString& id) const {
    for (const auto& connection : _connections)
        if (connection && connection->id() == id) return connection;
    return nullptr;
}

// broadcast and dropAll use this list, which holds only handshaken, open connections.
QStringList FakeHub::connectionIds() const {
    QStringList ids;
    for (const auto& connection : _connections)
        if (connection && connection->isHandshaken() && connection->isOpen())
            ids << connection->id();
    return ids;
}

std::optional<FakeHub::ConnectionInfo> FakeHub::connection(const QString& id) const {
    const FakeHubConnection* c = byId(id);
    if (!c) return std::nullopt;
    // The fields are copied out at the time of the call.
    return ConnectionInfo{c->id(), c->transport(), c->userId, c->authorization, c->query};
}

// recordReceived looks up the lower-cased target, so method names ignore letter case. Registering
// a name again replaces its handler.
void FakeHub::onMethod(const QString& name, MethodHandler handler) {
    _methods.insert(name.toLower(), std::move(handler));
}

// An undefined result leaves out the result field. An unknown connection id sends nothing.
void FakeHub::complete(const QString& connectionId, const QString& invocationId,
                       const QJsonValue& result) {
    QJsonObject message{{"type", 3}, {"invocationId", invocationId}};
    if (!result.isUndefined()) message.insert(QStringLiteral("result"), result);
    if (auto* c = byId(connectionId)) c->sendPayload(record(message));
}

void FakeHub::fail(const QString& connectionId, const QString& invocationId, const QString& error) {
    if (auto* c = byId(connectionId))
        c->sendPayload(record({{"type", 3}, {"invocationId", invocationId}, {"error", error}}));
}

void FakeHub::invokeClient(const QString& connectionId, const QString& target,
                           const QJsonArray& arguments, const QString& invocationId) {
    QJsonObject message{{"type", 1}, {"target", target}, {"arguments", arguments}};
    if (!invocationId.isEmpty()) message.insert(QStringLiteral("invocationId"), invocationId);
    if (auto* c = byId(connectionId)) c->sendPayload(record(message));
}

void FakeHub::broadcast(const QString& target, const QJsonArray& arguments) {
    for (const QString& id : connectionIds()) invokeClient(id, target, arguments);
}

void FakeHub::sendRecord(const QString& connectionId, const QByteArray& json) {
    if (auto* c = byId(connectionId)) c->sendPayload(json + '\x1e');
}

void FakeHub::setNegotiateRedirects(int count, const QString& accessToken) {
    _redirects = count;
    _redirectToken = accessToken;
}

// Turning coalescing off releases whatever every connection was holding back.
void FakeHub::setCoalesce(bool on) {
    _coalesce = on;
    if (!on)
        for (const auto& connection : _connections)
            if (connection) connection->flushHeld();
}

// _coalesce is cleared only around this one flushHeld call and then restored, so other connections
// keep their setting.
void FakeHub::flush(const QString& connectionId) {
    const bool was = _coalesce;
    _coalesce = false;
    if (auto* c = byId(connectionId)) c->flushHeld();
    _coalesce = was;
}

void FakeHub::drop(const QString& connectionId) {
    if (auto* c = byId(connectionId)) c->drop();
}

void FakeHub::stall(const QString& connectionId) {
    if (auto* c = byId(connectionId)) c->stall();
}

void FakeHub::closeConnection(const QString& connectionId, const std::optional<QString>& error,
                              bool allowReconnect) {
    // Type 7 is the close record; allowReconnect is written only when true.
    QJsonObject message{{"type", 7}};
    if (error) message.insert(QStringLiteral("error"), *error);
    if (allowReconnect) message.insert(QStringLiteral("allowReconnect"), true);
    if (auto* c = byId(connectionId)) c->closeAfter(json(message));
}

// Cuts the payload at each offset, moving a cut forward past UTF-8 continuation bytes. A cut at or
// before the previous one, or at or past the end, is skipped. For example, 10 ASCII bytes with
// offsets {4, 4, 20} give frames of 4 and 6 bytes. The payload is returned unchanged.
QByteArray FakeHub::frameOut(FakeHubConnection*, const QByteArray& payload,
                             QList<QByteArray>* frames) {
    qsizetype start = 0;
    for (int offset : _splitOffsets) {
        qsizetype cut = offset;
        // Text frames must hold whole characters.
        while (cut < payload.size() && (uchar(payload.at(cut)) & 0xC0) == 0x80) ++cut;
        if (cut <= start || cut >= payload.size()) continue;
        frames->append(payload.mid(start, cut - start));
        start = cut;
    }
    frames->append(payload.mid(start));
    return payload;
}

void FakeHub::handshakeDone(FakeHubConnection* connection) {
    emit connected(connection->id());
}

// Signal receivers may destroy the connection, so the guard is checked after each emit and after
// the handler. Only type 1 is dispatched. No answer is sent when there is no invocation id, when
// the handler defers, or when the connection is gone.
void FakeHub::recordReceived(FakeHubConnection* connection, const QJsonObject& message) {
    const QString id = connection->id();
    QPointer<FakeHubConnection> guard(connection);
    emit messageReceived(id, message);
    if (!guard) return;
    const int type = message.value(QStringLiteral("type")).toInt();
    if (type == 7) {
        // The client is leaving.
        connection->closeAfter(QByteArray());
        return;
    }
    if (type != 1) return;
    FakeHubCall call{id, message.value(QStringLiteral("target")).toString(),
                     message.value(QStringLiteral("arguments")).toArray(),
                     message.value(QStringLiteral("invocationId")).toString()};
    emit invocationReceived(call);
    if (!guard) return;
    const auto handler = _methods.value(call.target.toLower());
    FakeHubResult result =
        handler
            ? handler(call)
            : FakeHubResult::failure(QStringLiteral("Unknown hub method '%1'").arg(call.target));
    if (call.invocationId.isEmpty() || result.later || !guard) return;
    if (!result.error.isEmpty()) {
        fail(id, call.invocationId, result.error);
    } else {
        complete(id, call.invocationId, result.result);
    }
}

// A connection already removed is ignored, so a second report has no effect. disconnected fires
// only for handshaken connections, which matches connected from handshakeDone.
void FakeHub::connectionEnded(FakeHubConnection* connection) {
    const int index = _connections.indexOf(connection);
    if (index < 0) return;
    _connections.removeAt(index);
    const bool wasHandshaken = connection->isHandshaken();
    const QString id = connection->id();
    connection->deleteLater();
    if (wasHandshaken) emit disconnected(id);
}

/*
 * Serves the fake back-end on loopback, turning each incoming request into a FakeRequest,
 * recording it and passing it to a route that a module mounted. Tests inject faults per request.
 * handleRequest takes any matching fault and either answers with an injected error or routes the
 * handler's reply through deliver, which can corrupt, drop, truncate, slow, delay or hold it. Held
 * replies wait in a queue until releaseHeld sends them. WebSocket upgrades are first checked
 * against the router, then passed to the matching handler once the connection is accepted.
 */
#include "fake_backend/fake_backend_server.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

namespace {

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        default:
            return "UNKNOWN";
    }
}

// The Upgrade header is compared case-insensitively, so "WebSocket" also counts.
bool isWebSocketUpgrade(const FakeRequest& request) {
    return request.header("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

// An empty method matches any method, and the text may be either the raw path or the request's
// route.
bool matches(const FakeRequest& request, const QByteArray& method, const QString& pathOrRoute) {
    return (method.isEmpty() || request.method == method) &&
           (request.path == pathOrRoute || request.route == pathOrRoute);
}

}  // namespace

FakeBackendServer::FakeBackendServer(QObject* parent)
    : QAbstractHttpServer(parent), _model(std::make_unique<FakeBackendModel>()) {
    // Upgrades reach us only while this signal has a receiver.
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this,
            &FakeBackendServer::acceptWebSockets);
    mountDefaultFakeModules(*this);
}

FakeBackendServer::~FakeBackendServer() {
    // Held replies refer to sockets that go away with the server.
    _held.clear();
}

quint16 FakeBackendServer::start(quint16 port) {
    // Port 0 lets the system pick a free port. A returned 0 means listening failed, and then the
    // origin is left unchanged.
    _port = listen(QHostAddress::LocalHost, port);
    if (_port) _model->setOrigin(baseUrl());
    return _port;
}

QUrl FakeBackendServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port));
}

void FakeBackendServer::addModule(std::unique_ptr<FakeRouteModule> module) {
    // The module mounts before it is stored, so its routes exist as soon as addModule returns.
    module->mount(_router, *_model);
    _modules.push_back(std::move(module));
}

QList<FakeRequest> FakeBackendServer::requestsTo(const QByteArray& method,
                                                 const QString& pathOrRoute) const {
    QList<FakeRequest> found;
    for (const FakeRequest& request : _requests)
        if (matches(request, method, pathOrRoute)) found << request;
    return found;
}

int FakeBackendServer::requestCount(const QByteArray& method, const QString& pathOrRoute) const {
    return static_cast<int>(requestsTo(method, pathOrRoute).size());
}

int FakeBackendServer::releaseHeld(int count) {
    int sent = 0;
    // A negative count sends every held reply; otherwise up to count replies, oldest first.
    while (!_held.empty() && (count < 0 || sent < count)) {
        auto finish = std::move(_held.front());
        _held.erase(_held.begin());
        finish();
        ++sent;
    }
    return sent;
}

FakeRequest FakeBackendServer::convert(const QHttpServerRequest& request) {
    FakeRequest r;
    r.method = methodName(request.method());
    r.url = request.url();
    r.path = r.url.path(QUrl::FullyEncoded);
    // An address with no path is treated as the root.
    if (r.path.isEmpty()) r.path = QStringLiteral("/");
    r.segments = FakeRouter::decodedSegments(r.path);
    r.query = request.query();
    r.headers = request.headers();
    r.body = request.body();
    return r;
}

bool FakeBackendServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    FakeRequest r = convert(request);
    if (isWebSocketUpgrade(r)) {
        // Returning false hands the request to missingHandler, which answers it, by default with
        // 404.
        if (!_router.acceptsWebSocket(r.path)) return false;
        r.route = r.path;
        _requests.append(r);
        emit requestReceived(r.method, r.path);
        // A fault with a status refuses the upgrade. The status is saved for missingHandler, which
        // answers next.
        if (auto fault = _faults.take(r); fault && fault->status > 0) {
            _upgradeRefusal = fault->status;
            return false;
        }
        return true;  // the WebSocket server takes the socket
    }

    // Stays 404 unless resolve reports another status; 405 is answered as METHOD_NOT_ALLOWED.
    int missing = 404;
    const FakeAsyncRouteHandler handler = _router.resolve(r, &missing);
    // Every request is recorded, including ones that get a 404 or an injected fault.
    _requests.append(r);
    emit requestReceived(r.method, r.path);

    // Shared so the interceptor and held or delayed finishes can keep the reply alive after
    // handleRequest returns.
    auto pending = std::make_shared<FakePendingReply>(makeResponder(request, socket), socket);
    const std::optional<FakeFault> fault = _faults.take(r);
    // A fault with a status replaces the route entirely, and the handler never runs. The fault's
    // body, if any, and its headers override the default error.
    if (fault && fault->status > 0) {
        FakeReply reply = FakeReply::error(fault->status, QStringLiteral("INJECTED_FAULT"));
        if (!fault->body.isEmpty()) reply.body = fault->body;
        reply.headers = fault->headers;
        deliver(pending, reply, *fault);
    } else if (!handler) {
        FakeReply reply =
            FakeReply::error(missing, missing == 405 ? QStringLiteral("METHOD_NOT_ALLOWED")
                                                     : QStringLiteral("NOT_FOUND"));
        // A fault without a status, such as a bare delay, still applies to the 404 or 405 answer.
        deliver(pending, reply, fault.value_or(FakeFault{}));
    } else {
        if (fault) {
            const FakeFault f = *fault;
            // The interceptor holds only a weak pointer, so the pending reply does not keep itself
            // alive through its own callback.
            pending->setInterceptor(
                [this, weak = std::weak_ptr<FakePendingReply>(pending), f](const FakeReply& reply) {
                    if (auto p = weak.lock()) deliver(p, reply, f);
                });
        }
        handler(r, pending);
    }
    return true;
}

void FakeBackendServer::deliver(const std::shared_ptr<FakePendingReply>& pending, FakeReply reply,
                                const FakeFault& fault) {
    // The body is replaced with cut-off JSON but the status is kept, so the client sees a parse
    // error in an otherwise normal reply.
    if (fault.malformed) {
        reply.body = QByteArrayLiteral("{\"unterminated\": [1, 2");
        reply.contentType = "application/json; charset=utf-8";
    }
    auto finish = [pending, reply, fault] {
        // Only one of these applies, in this order: drop, then truncate, then slow sending.
        if (fault.drop)
            pending->drop();
        else if (fault.truncate)
            pending->sendTruncated(reply);
        else if (fault.pieceBytes > 0)
            FakePendingReply::sendSlowly(pending, reply, fault.pieceBytes, fault.pieceMs);
        else
            pending->send(reply);
    };
    // Hold wins over delay: a held reply waits for releaseHeld whatever delayMs says.
    if (fault.hold) {
        _held.push_back(std::move(finish));
        emit replyHeld();
    } else if (fault.delayMs > 0) {
        // The timer has this server as its context, so a delayed reply is not sent after the
        // server is destroyed.
        QTimer::singleShot(fault.delayMs, this, finish);
    } else {
        finish();
    }
}

void FakeBackendServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    auto responder = makeResponder(request, socket);
    // The refusal is cleared after use, so it affects only this one answer.
    const int status = _upgradeRefusal ? _upgradeRefusal : 404;
    _upgradeRefusal = 0;
    FakePendingReply pending(std::move(responder), socket);
    pending.send(FakeReply::error(
        status, status == 404 ? QStringLiteral("NOT_FOUND") : QStringLiteral("INJECTED_FAULT")));
}

void FakeBackendServer::acceptWebSockets() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (!socket) continue;
        const QString path = socket->requestUrl().path(QUrl::FullyEncoded);
        // The handler receives ownership of the socket; a path with no handler has its socket
        // closed.
        if (const FakeWebSocketHandler* handler = _router.webSocketHandler(path))
            (*handler)(std::move(socket));
        else
            socket->close();
    }
}

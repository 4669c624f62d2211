/*
 * Holds the request helpers, the reply factories, and FakePendingReply. FakePendingReply owns a
 * QHttpServerResponder plus a guarded pointer to its socket, so a route can answer later. Every
 * way of answering sets _done, so at most one answer goes out. The destructor sends 500 NO_REPLY
 * when none did. An interceptor, when one is set, takes the next send() in place of the wire.
 */
#include "fake_backend/fake_http.h"

#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

QByteArray FakeRequest::header(const QByteArray& name) const {
    // When a header repeats, the first one in wire order wins.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

QString FakeRequest::bearerToken() const {
    const QByteArray value = header("Authorization");
    // The prefix check is case-sensitive. The token is everything after the seven characters of
    // "Bearer ".
    if (!value.startsWith("Bearer ")) return {};
    return QString::fromUtf8(value.mid(7));
}

QJsonObject FakeRequest::json() const {
    // Invalid JSON and a non-object top level both yield an empty object.
    return QJsonDocument::fromJson(body).object();
}

bool FakeRequest::bodyIsJsonObject() const {
    return QJsonDocument::fromJson(body).isObject();
}

FakeReply FakeReply::json(const QJsonValue& value, int status) {
    FakeReply reply;
    reply.status = status;
    if (value.isObject())
        reply.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        reply.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else  // scalars: wrap and strip the brackets
        reply.body =
            QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    return reply;
}

FakeReply FakeReply::error(int status, const QString& code) {
    return json(QJsonObject{{QStringLiteral("error"), code}}, status);
}

FakeReply FakeReply::unauthorized() {
    return error(401, QStringLiteral("UNAUTHORIZED"));
}

FakeReply FakeReply::empty(int status) {
    FakeReply reply;
    reply.status = status;
    // With contentType empty, writeHead writes no Content-Type header.
    reply.contentType.clear();
    return reply;
}

FakeReply FakeReply::bytes(const QByteArray& body, const QByteArray& contentType, int status) {
    FakeReply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = contentType;
    return reply;
}

FakePendingReply::FakePendingReply(QHttpServerResponder&& responder, QTcpSocket* socket)
    : _responder(std::make_unique<QHttpServerResponder>(std::move(responder))), _socket(socket) {}

FakePendingReply::~FakePendingReply() {
    // A reply nobody sent must not leave the client waiting forever.
    _interceptor = nullptr;
    if (isOpen()) send(FakeReply::error(500, QStringLiteral("NO_REPLY")));
}

bool FakePendingReply::isOpen() const {
    // The QPointer turns null once the socket is deleted, so a destroyed connection counts as not
    // open, just like a disconnected one.
    return !_done && _socket && _socket->state() == QAbstractSocket::ConnectedState;
}

void FakePendingReply::setInterceptor(std::function<void(const FakeReply&)> interceptor) {
    _interceptor = std::move(interceptor);
}

void FakePendingReply::send(const FakeReply& reply) {
    if (_interceptor) {
        // The interceptor is moved out and cleared before the call, so it fires only once; if it
        // calls send() on this reply again, that call reaches the wire.
        auto interceptor = std::move(_interceptor);
        _interceptor = nullptr;
        interceptor(reply);
        return;
    }
    if (!isOpen()) {
        // Setting _done here stops the destructor from trying to answer a connection that is
        // already gone.
        _done = true;
        return;
    }
    _done = true;
    writeHead(reply);
    _responder->writeBody(reply.body);
}

void FakePendingReply::writeHead(const FakeReply& reply) {
    _responder->writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    if (!reply.contentType.isEmpty()) _responder->writeHeader("Content-Type", reply.contentType);
    for (const auto& [key, value] : reply.headers) _responder->writeHeader(key, value);
    // Content-Length is always the full body size, even when less is written. A truncated reply
    // therefore looks short to the client, and a slow one looks still in progress.
    _responder->writeHeader("Content-Length", QByteArray::number(reply.body.size()));
}

void FakePendingReply::sendTruncated(const FakeReply& reply) {
    if (!isOpen()) {
        _done = true;
        return;
    }
    _done = true;
    writeHead(reply);
    _responder->writeBody(reply.body.left(reply.body.size() / 2));
    // Leaves once what was written has gone out.
    _socket->disconnectFromHost();
}

void FakePendingReply::sendSlowly(std::shared_ptr<FakePendingReply> self, const FakeReply& reply,
                                  int pieceBytes, int pieceMs) {
    if (!self->isOpen()) {
        self->_done = true;
        return;
    }
    self->_done = true;
    self->writeHead(reply);
    // Only this first piece goes through the responder; later pieces are written straight to the
    // socket.
    self->_responder->writeBody(reply.body.left(pieceBytes));
    // Goes with the connection; gone, it lets the reply go.
    auto* timer = new QTimer(self->_socket);
    // A shared count of bytes already sent, starting at the first piece, or at the whole body when
    // the body is shorter.
    auto sent = std::make_shared<qsizetype>(std::min<qsizetype>(pieceBytes, reply.body.size()));
    QObject::connect(timer, &QTimer::timeout, timer,
                     [self, timer, sent, body = reply.body, pieceBytes] {
                         // For a 10-byte body with pieceBytes 4: 4 bytes go at once, then 4 and 2
                         // on the next two ticks. On the third tick sent is 12, so the timer
                         // stops, deletes itself and releases its copy of self.
                         if (*sent >= body.size() || !self->_socket ||
                             self->_socket->state() != QAbstractSocket::ConnectedState) {
                             timer->stop();
                             timer->deleteLater();
                             return;
                         }
                         self->_socket->write(body.mid(*sent, pieceBytes));
                         *sent += pieceBytes;
                     });
    timer->start(pieceMs);
}

void FakePendingReply::drop() {
    _done = true;
    // abort() closes at once and discards unsent data, unlike sendTruncated's disconnectFromHost,
    // which lets written data go out first.
    if (_socket) _socket->abort();
}

#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <functional>
#include <memory>

class QHttpServerResponder;
class QTcpSocket;

using FakeHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the fake back-end saw it. Headers keep their wire order.
struct FakeRequest {
    QByteArray method;     // "GET", "POST", ...
    QUrl url;              // as received (path still percent-encoded where it was)
    QString path;          // the encoded path, e.g. "/api/files/a%2Fb/url"
    QStringList segments;  // decoded path segments, so "a%2Fb" is the one segment "a/b"
    QUrlQuery query;
    FakeHeaders headers;
    QByteArray body;
    QHash<QString, QString> params;  // "{name}" parts of the matched route
    QString route;                   // the matched route pattern, empty when none matched

    QByteArray header(const QByteArray& name) const;  // case-insensitive; empty when absent
    QString bearerToken() const;                      // after "Bearer ", empty when absent
    QString param(const QString& name) const { return params.value(name); }
    // The body as a JSON object; an empty object when it is not one.
    QJsonObject json() const;
    bool bodyIsJsonObject() const;
};

// What a route answers.
struct FakeReply {
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QByteArray body;
    FakeHeaders headers;

    static FakeReply json(const QJsonValue& value, int status = 200);
    static FakeReply error(int status, const QString& code);
    static FakeReply unauthorized();  // 401 {"error":"UNAUTHORIZED"}
    static FakeReply empty(int status = 204);
    static FakeReply bytes(const QByteArray& body, const QByteArray& contentType, int status = 200);
};

// A reply that can be sent later: held replies, delayed replies, long polling. Sending to a
// connection the client has already closed does nothing.
class FakePendingReply {
  public:
    FakePendingReply(QHttpServerResponder&& responder, QTcpSocket* socket);
    ~FakePendingReply();
    FakePendingReply(const FakePendingReply&) = delete;
    FakePendingReply& operator=(const FakePendingReply&) = delete;

    void send(const FakeReply& reply);
    // Closes the connection without an answer.
    void drop();
    // Sends the status line and the headers (with the whole body's Content-Length) and half
    // the body, then closes the connection.
    void sendTruncated(const FakeReply& reply);
    // Sends the status line and the headers at once and the body in pieces of `pieceBytes`,
    // one every `pieceMs` (a slow link). `self` keeps the reply alive until the last piece.
    static void sendSlowly(std::shared_ptr<FakePendingReply> self, const FakeReply& reply,
                           int pieceBytes, int pieceMs);
    bool isOpen() const;
    // The next send() goes to `interceptor` instead of the wire (fault injection uses it to
    // change, delay or hold what a route answered).
    void setInterceptor(std::function<void(const FakeReply&)> interceptor);

  private:
    // The status line and the headers, with the whole body's Content-Length.
    void writeHead(const FakeReply& reply);

    std::unique_ptr<QHttpServerResponder> _responder;
    QPointer<QTcpSocket> _socket;
    std::function<void(const FakeReply&)> _interceptor;
    bool _done = false;
};

using FakeRouteHandler = std::function<FakeReply(const FakeRequest&)>;
using FakeAsyncRouteHandler =
    std::function<void(const FakeRequest&, std::shared_ptr<FakePendingReply>)>;

#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "core/network/http_transport.h"

// What the recording transport answers to one request.
struct ScriptedReply {
    enum class Kind { respond, fail, hold };
    Kind kind = Kind::respond;
    HttpResponse response;
    QString error;  // for fail

    static ScriptedReply json(int status, const QByteArray& body = {});
    static ScriptedReply text(int status, const QByteArray& body, const QByteArray& contentType);
    static ScriptedReply fail(const QString& error = QStringLiteral("Connection refused"));
    static ScriptedReply hold();  // waits for release() or the request's cancel
};

// An HttpTransport for unit tests: records every request (line, headers in order, raw body)
// and answers from scripted replies. Replies arrive on a later turn of the event loop, as
// from a real network.
class RecordingTransport : public QObject, public HttpTransport {
    Q_OBJECT
  public:
    using Handler = std::function<ScriptedReply(const HttpRequest&)>;

    QCoro::Task<HttpResponse> send(HttpRequest request) override;

    // Replies for "METHOD /path" (the encoded path, query excluded), used once each in order.
    void queue(const QString& line, ScriptedReply reply);
    // Answers requests that no queued reply takes; by default 404 with an empty body.
    void setHandler(Handler handler) { _handler = std::move(handler); }

    const QList<HttpRequest>& requests() const { return _requests; }
    // "GET /api/x?a=1" for each request, in order.
    QStringList lines() const;
    int count(const QString& line) const;  // requests whose line without query is `line`
    void clear() { _requests.clear(); }

    int heldCount() const { return static_cast<int>(_held.size()); }
    // Answers the oldest held request.
    void release(ScriptedReply reply);
    // Answers the oldest held request whose line (query excluded) is `line`; false when none.
    bool release(const QString& line, ScriptedReply reply);
    // Answers the held request at `index` (0: the oldest held), in any order.
    void releaseAt(int index, ScriptedReply reply);

    static QString lineOf(const HttpRequest& request, bool withQuery = true);

    // A streamed body is handed over in pieces of this size; 0: whole.
    qsizetype pieceBytes = 0;

  signals:
    void requestSent();
    void requestHeld();

  private:
    class Held;
    ScriptedReply pick(const HttpRequest& request);

    QList<HttpRequest> _requests;
    QList<std::pair<QString, ScriptedReply>> _queued;
    Handler _handler;
    QList<std::shared_ptr<Held>> _held;
};

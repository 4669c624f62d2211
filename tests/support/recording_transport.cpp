/*
 * send() records each request and emits requestSent, then picks a reply: the first queued reply
 * matching the request's line, else the handler's, else 404. A held reply parks the request in
 * _held until a release call or the request's cancel finishes it. Other replies resume after a
 * zero-length sleep. Failures and cancels surface as NetworkException.
 */
#include "support/recording_transport.h"

#include <QCoroSignal>
#include <QCoroTimer>

class RecordingTransport::Held : public QObject {
    Q_OBJECT
  public:
    void finish(const ScriptedReply& r) {
        // A second finish is ignored, so a cancel after a release, or a release after a cancel,
        // keeps the first reply.
        if (done) return;
        reply = r;
        done = true;
        emit finished();
    }
    ScriptedReply reply;
    QString line;
    bool done = false;

  signals:
    void finished();
};

// An empty body gets no content type: json(404) carries status 404, an empty body and an empty
// type.
ScriptedReply ScriptedReply::json(int status, const QByteArray& body) {
    return text(status, body,
                body.isEmpty() ? QByteArray() : QByteArray("application/json; charset=utf-8"));
}

ScriptedReply ScriptedReply::text(int status, const QByteArray& body,
                                  const QByteArray& contentType) {
    ScriptedReply reply;
    reply.response.status = status;
    reply.response.body = body;
    reply.response.contentType = contentType;
    return reply;
}

ScriptedReply ScriptedReply::fail(const QString& error) {
    ScriptedReply reply;
    reply.kind = Kind::fail;
    reply.error = error;
    return reply;
}

ScriptedReply ScriptedReply::hold() {
    ScriptedReply reply;
    reply.kind = Kind::hold;
    return reply;
}

QString RecordingTransport::lineOf(const HttpRequest& request, bool withQuery) {
    QString line = QString::fromLatin1(request.method) + QLatin1Char(' ') +
                   request.url.path(QUrl::FullyEncoded);
    if (withQuery && request.url.hasQuery())
        line += QLatin1Char('?') + request.url.query(QUrl::FullyEncoded);
    return line;
}

QStringList RecordingTransport::lines() const {
    QStringList list;
    for (const HttpRequest& r : _requests) list << lineOf(r);
    return list;
}

int RecordingTransport::count(const QString& line) const {
    int n = 0;
    for (const HttpRequest& r : _requests) n += lineOf(r, false) == line;
    return n;
}

void RecordingTransport::queue(const QString& line, ScriptedReply reply) {
    _queued.append({line, std::move(reply)});
}

// Matching ignores the query, and each queued reply is removed when taken, so two replies queued
// for one line answer two requests in queue order.
ScriptedReply RecordingTransport::pick(const HttpRequest& request) {
    const QString line = lineOf(request, false);
    for (qsizetype i = 0; i < _queued.size(); ++i) {
        if (_queued.at(i).first == line) return _queued.takeAt(i).second;
    }
    if (_handler) return _handler(request);
    return ScriptedReply::json(404);
}

void RecordingTransport::release(ScriptedReply reply) {
    if (_held.isEmpty()) return;
    _held.takeFirst()->finish(reply);
}

void RecordingTransport::releaseAt(int index, ScriptedReply reply) {
    if (index < 0 || index >= _held.size()) return;
    _held.takeAt(index)->finish(reply);
}

bool RecordingTransport::release(const QString& line, ScriptedReply reply) {
    for (qsizetype i = 0; i < _held.size(); ++i) {
        if (_held.at(i)->line != line) continue;
        _held.takeAt(i)->finish(reply);
        return true;
    }
    return false;
}

QCoro::Task<HttpResponse> RecordingTransport::send(HttpRequest request) {
    // Recording and emitting come before pick, so a directly connected slot can still queue a
    // reply or set the handler for this very request.
    _requests.append(request);
    emit requestSent();
    ScriptedReply reply = pick(request);
    if (reply.kind == ScriptedReply::Kind::hold) {
        // Shared between _held and the cancel lambda, so either may outlive the other.
        auto held = std::make_shared<Held>();
        held->line = lineOf(request, false);
        _held.append(held);
        if (request.cancel)
            connect(request.cancel.get(), &HttpCancel::cancelled, held.get(), [this, held] {
                _held.removeAll(held);
                held->finish(ScriptedReply::fail(QStringLiteral("Request timed out")));
            });
        emit requestHeld();
        // A cancel or release run from a requestHeld slot may already have finished it; then there
        // is nothing to wait for.
        if (!held->done) co_await qCoro(held.get(), &Held::finished);
        reply = held->reply;
    } else {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    // A cancelled request throws even when its reply was a success.
    if (request.cancel && request.cancel->isCancelled())
        throw NetworkException(QStringLiteral("Request timed out"));
    if (reply.kind == ScriptedReply::Kind::fail) throw NetworkException(reply.error);
    HttpResponse response = reply.response;
    // As the real transport does: a 2xx body goes to the sink, in pieces when asked.
    if (request.onData && response.status >= 200 && response.status < 300) {
        // The body is moved out, so a streamed response returns with an empty body.
        const QByteArray body = std::exchange(response.body, QByteArray());
        // E.g. pieceBytes 4 and a 10-byte body give pieces of 4, 4 and 2; with 0 the whole body
        // goes as one piece, and an empty body sends none.
        const qsizetype step = pieceBytes > 0 ? pieceBytes : std::max<qsizetype>(1, body.size());
        for (qsizetype at = 0; at < body.size(); at += step)
            if (!request.onData(body.mid(at, step)))
                throw NetworkException(QStringLiteral("The download was stopped"));
    }
    co_return response;
}

#include "recording_transport.moc"

/*
 * Implements a long-polling Transport on a QNetworkAccessManager. connect sends the first GET and,
 * once it answers 200, starts _pollLoop, which keeps one GET outstanding at a time and emits
 * received with each non-empty body. send appends records to _queued, and a single _sendLoop posts
 * them in batches, resolving or rejecting each caller's Deferred. stop aborts the poll and sends a
 * DELETE, and _finish is where the transport is marked finished, paused and queued waiters are
 * released and closed is emitted. Each coroutine copies the shared _alive flag and checks it after
 * resuming, so it returns without using this once the destructor has run.
 */
#include "long_polling_transport.h"

#include <QCoroNetworkReply>
#include <QDateTime>
#include <QUrlQuery>

#include "detach.h"
#include "signalr/hub_exception.h"
#include "signalr/json_hub_protocol.h"

namespace signalr::detail {
namespace {

// Servers hold a poll for well under this; a longer silence means the exchange is dead.
constexpr int kPollTimeoutMs = 100000;

// deleteLater lets Qt finish delivering the reply's pending events before the reply is freed.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply) reply->deleteLater();
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// A poll brings a few records at most, and the largest one whole.
constexpr qint64 kMaxPollBytes = 2 * RecordBuffer::maxRecordBytes;

QString tooLargeError() {
    return QStringLiteral("Long polling failed: the reply is larger than %1 bytes")
        .arg(kMaxPollBytes);
}

}  // namespace

LongPollingTransport::LongPollingTransport(QNetworkAccessManager* networkAccessManager,
                                           QObject* parent)
    : Transport(parent), _nam(networkAccessManager), _alive(std::make_shared<bool>(true)) {}

// Clearing _alive first makes every suspended coroutine return when it resumes; the paused poll
// loop is then woken and queued sends are rejected, so no send call waits forever.
LongPollingTransport::~LongPollingTransport() {
    *_alive = false;
    if (_poll) _poll->abort();
    if (auto resumed = std::exchange(_resumed, std::nullopt)) resumed->resolve(Unit{});
    const auto error =
        std::make_exception_ptr(HubException(QStringLiteral("The transport was destroyed.")));
    for (auto& waiter : _queuedWaiters) waiter.reject(error);
}

// For a poll, a query such as id=abc becomes id=abc&_= plus the current milliseconds. Redirects
// are not followed automatically, so a 3xx reply fails the 200 checks in connect and _pollLoop.
QNetworkRequest LongPollingTransport::_request(bool poll) const {
    QUrl url = _url;
    if (poll) {
        // A fresh query value keeps caches from answering a poll.
        QString query = url.query(QUrl::FullyEncoded);
        query += QStringLiteral("&_=%1").arg(QDateTime::currentMSecsSinceEpoch());
        url.setQuery(query, QUrl::StrictMode);
    }
    QNetworkRequest request(url);
    if (!_accessToken.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), bearer(_accessToken));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kPollTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("text/plain;charset=UTF-8"));
    return request;
}

QCoro::Task<void> LongPollingTransport::connect(QUrl url, QString accessToken) {
    // _nam is a QPointer and reads as null once the manager is destroyed, which is also why both
    // loops test it on each pass.
    if (!_nam) throw HubException(QStringLiteral("Long polling needs a network access manager."));
    // The flag is copied before the first co_await so the copy outlives this object; after
    // resuming, a false *alive means the destructor ran.
    auto alive = _alive;
    _url = url;
    _accessToken = accessToken;
    ReplyPtr reply(_nam->get(_request(true)));
    _poll = reply.get();
    const auto over = limitBody(reply.get(), kMaxPollBytes);
    co_await reply.get();
    if (!*alive) co_return;
    _poll = nullptr;
    // stop may have run while the first GET was pending; _finished is checked before the reply, so
    // that case reports a stop rather than a network error.
    if (_finished) throw HubException(QStringLiteral("The connection was stopped."));
    if (*over) throw HubException(tooLargeError());
    if (reply->error() != QNetworkReply::NoError || replyStatus(reply.get()) != 200)
        throw HubException(
            QStringLiteral("Long polling failed to connect: ") + describeReplyError(reply.get()),
            replyStatus(reply.get()));
    // Setting _connected is what lets _finish emit closed; a failed connect throws before this and
    // emits nothing.
    _running = true;
    _connected = true;
    const QByteArray first = reply->readAll();
    if (!first.isEmpty()) {
        // The first body is queued to the event loop, so it is emitted only after connect has
        // completed, and it is dropped if the transport has stopped by then.
        QMetaObject::invokeMethod(
            this,
            [this, first] {
                if (_running) emit received(first);
            },
            Qt::QueuedConnection);
    }
    detach(_pollLoop());
}

QCoro::Task<void> LongPollingTransport::_pollLoop() {
    auto alive = _alive;
    while (_running && _nam) {
        ReplyPtr reply(_nam->get(_request(true)));
        _poll = reply.get();
        const auto over = limitBody(reply.get(), kMaxPollBytes);
        co_await reply.get();
        if (!*alive) co_return;
        _poll = nullptr;
        // stop clears _running before aborting the poll, so the aborted reply ends the loop here
        // without being reported as a failure.
        if (!_running) break;
        if (*over) {
            _finish(tooLargeError());
            co_return;
        }
        const int status = replyStatus(reply.get());
        // A 204 is the server ending the connection; a TimeoutError from the transfer timeout just
        // starts another poll; any other error or non-200 status closes the transport with that
        // error.
        if (reply->error() == QNetworkReply::NoError && status == 204) {
            // The server has ended the connection.
            _finish(QString());
            co_return;
        }
        if (reply->error() == QNetworkReply::TimeoutError) continue;
        if (reply->error() != QNetworkReply::NoError || status != 200) {
            _finish(QStringLiteral("Long polling failed: ") + describeReplyError(reply.get()));
            co_return;
        }
        const QByteArray data = reply->readAll();
        if (!data.isEmpty()) emit received(data);
        // A slot connected to received may have destroyed the transport, so the flag is checked
        // again before any member is touched.
        if (!*alive) co_return;
        // While paused, the next GET waits until setReceivePaused(false) or _finish resolves the
        // Deferred; it is copied because both of them reset _resumed while the loop waits.
        if (_resumed) {
            const Deferred<Unit> resumed = *_resumed;
            co_await resumed;
            if (!*alive) co_return;
        }
    }
    // _finish ignores repeat calls, so reaching this after stop or after a failure changes
    // nothing.
    _finish(QString());
}

// Pausing twice keeps the one pending Deferred, and resuming when not paused does nothing.
void LongPollingTransport::setReceivePaused(bool paused) {
    if (paused) {
        if (!_resumed) _resumed.emplace();
        return;
    }
    if (auto resumed = std::exchange(_resumed, std::nullopt)) resumed->resolve(Unit{});
}

QCoro::Task<void> LongPollingTransport::send(QByteArray data) {
    if (!_running)
        throw HubException(QStringLiteral("Cannot send until the transport is connected."));
    // Records are self-delimited, so queued sends go out together in one POST.
    _queued.append(data);
    // Each caller gets its own Deferred, settled together with the rest of the batch its data goes
    // out in.
    Deferred<Unit> sent;
    _queuedWaiters.push_back(sent);
    // _sending allows only one send loop, so POSTs go out one at a time in send order, and data
    // queued during a POST forms the next batch.
    if (!_sending) detach(_sendLoop());
    co_await sent;
}

QCoro::Task<void> LongPollingTransport::_sendLoop() {
    auto alive = _alive;
    _sending = true;
    while (_running && !_queued.isEmpty() && _nam) {
        // Taking the buffer and the waiters together ties exactly these waiters to this POST.
        const QByteArray batch = std::exchange(_queued, QByteArray());
        auto waiters = std::exchange(_queuedWaiters, {});
        ReplyPtr reply(_nam->post(_request(false), batch));
        co_await reply.get();
        if (!*alive) co_return;
        // A failed POST rejects its own waiters with the reply's status and then closes the
        // transport, which rejects any sends queued in the meantime.
        if (reply->error() != QNetworkReply::NoError) {
            const QString error =
                QStringLiteral("Long polling send failed: ") + describeReplyError(reply.get());
            const auto exception =
                std::make_exception_ptr(HubException(error, replyStatus(reply.get())));
            for (auto& waiter : waiters) waiter.reject(exception);
            _finish(error);
            break;
        }
        for (auto& waiter : waiters) waiter.resolve(Unit{});
    }
    _sending = false;
}

// _running is cleared before the abort so the poll loop reads the aborted reply as a stop. The
// DELETE is sent only if connect succeeded and its outcome is ignored; _finish then reports a
// close with no error.
QCoro::Task<void> LongPollingTransport::stop() {
    if (_finished) co_return;
    auto alive = _alive;
    const bool wasRunning = _running;
    _running = false;
    if (_poll) _poll->abort();
    if (wasRunning && _nam) {
        ReplyPtr reply(_nam->deleteResource(_request(false)));
        co_await reply.get();
        if (!*alive) co_return;
    }
    _finish(QString());
}

// Runs at most once, whichever of stop, the loops or a failure gets here first; an empty error
// string marks a normal end.
void LongPollingTransport::_finish(const QString& error) {
    if (_finished) return;
    _finished = true;
    _running = false;
    if (_poll) _poll->abort();
    if (auto resumed = std::exchange(_resumed, std::nullopt)) resumed->resolve(Unit{});
    const auto exception =
        std::make_exception_ptr(HubException(QStringLiteral("The transport was closed.")));
    for (auto& waiter : std::exchange(_queuedWaiters, {})) waiter.reject(exception);
    if (_connected) emit closed(error);
}

}  // namespace signalr::detail

#include "core/network/qt_http_transport.h"

#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>

#include "core/utils/async_event.h"

namespace {

// The transport's description of a failure, with the request's query removed wherever it
// quotes the address (presigned queries are credentials).
QString describe(QNetworkReply& reply, const QUrl& url) {
    if (reply.error() == QNetworkReply::OperationCanceledError ||
        reply.error() == QNetworkReply::TimeoutError)
        return QStringLiteral("Request timed out");
    QString text = reply.errorString();
    const QString redacted = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toString();
    for (const QString& form :
         {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
        if (!form.isEmpty()) text.replace(form, redacted);
    return text;
}

// Errors of the connection itself (as opposed to the ones Qt derives from an HTTP status): a
// reply that has one lost part of its body even when its status line arrived.
bool isTransportError(QNetworkReply::NetworkError error) {
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

bool carriesAuthorization(const HttpHeaders& headers) {
    for (const auto& header : headers)
        if (header.first.compare("Authorization", Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Why the transport itself ended a reply early.
struct Refusal {
    QString reason;
};

bool isSuccessReply(QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status < 300;
}

// Aborts the reply as soon as its announced or received size passes its limit: `streamedBytes`
// for a 2xx body handed to a sink, `keptBytes` for one kept whole (zero: none).
void limitBody(QNetworkReply* reply, qint64 keptBytes, bool streams, qint64 streamedBytes,
               std::shared_ptr<Refusal> refusal) {
    if (keptBytes <= 0 && (!streams || streamedBytes <= 0)) return;
    auto check = [reply, keptBytes, streams, streamedBytes, refusal](qint64 size) {
        const qint64 limit = streams && isSuccessReply(reply) ? streamedBytes : keptBytes;
        if (limit <= 0 || size <= limit || !refusal->reason.isEmpty()) return;
        refusal->reason =
            QStringLiteral("The reply is larger than the limit of %1 bytes").arg(limit);
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, check] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) check(length.toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [check](qint64 received, qint64) { check(received); });
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr int kMaxRedirects = 10;
constexpr qint64 kStreamPieceBytes = 256 * 1024;

}  // namespace

QtHttpTransport::QtHttpTransport() = default;
QtHttpTransport::~QtHttpTransport() = default;

namespace {

// One exchange; with manual redirects a redirect comes back with its target.
struct Hop {
    HttpResponse response;
    QByteArray location;
};

QCoro::Task<Hop> sendOnce(QNetworkAccessManager& manager, HttpRequest request,
                          bool manualRedirects) {
    if (request.cancel && request.cancel->isCancelled())
        throw NetworkException(QStringLiteral("Request timed out"));
    QNetworkRequest qrequest(request.url);
    for (const auto& [name, value] : request.headers) qrequest.setRawHeader(name, value);
    if (request.transferTimeout.count() > 0)
        qrequest.setTransferTimeout(static_cast<int>(request.transferTimeout.count()));
    if (manualRedirects)
        qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* raw = request.body.isEmpty() && request.method == "GET"
                             ? manager.get(qrequest)
                             : manager.sendCustomRequest(qrequest, request.method, request.body);
    // The reply dies with the manager: a transport that ends takes its requests with it.
    QPointer<QNetworkReply> alive(raw);
    const auto release = qScopeGuard([alive] {
        if (alive) alive->deleteLater();
    });
    auto refusal = std::make_shared<Refusal>();
    limitBody(raw, request.maxBodyBytes, bool(request.onData), request.maxStreamedBytes, refusal);
    // A 2xx body streams to the sink; anything else is read whole below.
    auto streaming = [raw] {
        return isSuccessReply(raw);
    };
    // Pieces of a bounded size: what the reply holds when the sink is called depends on how
    // long this thread was busy, and a sink may keep a piece whole for a while.
    auto hand = [raw, refusal, sink = request.onData] {
        while (refusal->reason.isEmpty() && raw->bytesAvailable() > 0) {
            const QByteArray piece = raw->read(kStreamPieceBytes);
            if (piece.isEmpty()) return;
            if (!sink(piece)) {
                refusal->reason = QStringLiteral("The download was stopped");
                raw->abort();
            }
        }
    };
    if (request.onData)
        QObject::connect(raw, &QNetworkReply::readyRead, raw, [streaming, hand] {
            if (streaming()) hand();
        });
    if (request.cancel)
        QObject::connect(request.cancel.get(), &HttpCancel::cancelled, raw, &QNetworkReply::abort);
    if (!raw->isFinished()) {
        // Woken by the end of the reply, or by the reply going with its manager, from the event
        // loop: never inside the manager's destructor.
        auto ended = std::make_shared<AsyncEvent>();
        QObject::connect(raw, &QNetworkReply::finished, [ended] { ended->set(); });
        QObject::connect(raw, &QObject::destroyed, [ended] { ended->set(); });
        co_await *ended;
    }
    if (!alive) throw NetworkException(QStringLiteral("Request cancelled"));

    if (!refusal->reason.isEmpty()) throw NetworkException(refusal->reason);
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || raw->error() == QNetworkReply::OperationCanceledError ||
        isTransportError(raw->error()))
        throw NetworkException(describe(*raw, request.url));
    Hop hop;
    hop.response.status = status.toInt();
    if (request.onData && streaming()) {
        hand();
        if (!refusal->reason.isEmpty()) throw NetworkException(refusal->reason);
    }
    hop.response.body = raw->readAll();
    hop.response.contentType = raw->rawHeader("Content-Type");
    hop.location = raw->rawHeader("Location");
    co_return hop;
}

}  // namespace

// A request that carries a bearer token follows redirects itself, and only within its origin:
// Qt keeps every header on a redirect it follows.
QCoro::Task<HttpResponse> QtHttpTransport::send(HttpRequest request) {
    const bool guarded = carriesAuthorization(request.headers);
    for (int hop = 0;; ++hop) {
        Hop exchange = co_await sendOnce(_manager, request, guarded);
        const HttpResponse& response = exchange.response;
        if (!guarded || !isRedirect(response.status) || exchange.location.isEmpty()) {
            HttpResponse result = exchange.response;  // a copy: QCoro moves what co_return names
            co_return result;
        }
        const QUrl target = request.url.resolved(QUrl::fromEncoded(exchange.location));
        if (!sameOrigin(request.url, target))
            throw NetworkException(
                QStringLiteral("Redirect to another origin refused: %1")
                    .arg(
                        target.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                            .toString()));
        if (hop >= kMaxRedirects) throw NetworkException(QStringLiteral("Too many redirects"));
        if (response.status == 303 ||
            ((response.status == 301 || response.status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.clear();
        }
        request.url = target;
    }
}

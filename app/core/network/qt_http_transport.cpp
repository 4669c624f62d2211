#include "core/network/qt_http_transport.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>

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

}  // namespace

QtHttpTransport::QtHttpTransport() = default;
QtHttpTransport::~QtHttpTransport() = default;

QCoro::Task<HttpResponse> QtHttpTransport::send(HttpRequest request) {
    if (request.cancel && request.cancel->isCancelled())
        throw NetworkException(QStringLiteral("Request timed out"));
    QNetworkRequest qrequest(request.url);
    for (const auto& [name, value] : request.headers) qrequest.setRawHeader(name, value);
    if (request.transferTimeout.count() > 0)
        qrequest.setTransferTimeout(static_cast<int>(request.transferTimeout.count()));
    QNetworkReply* raw = request.body.isEmpty() && request.method == "GET"
                             ? _manager.get(qrequest)
                             : _manager.sendCustomRequest(qrequest, request.method, request.body);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        raw, [](QNetworkReply* r) { r->deleteLater(); });
    if (request.cancel)
        QObject::connect(request.cancel.get(), &HttpCancel::cancelled, raw, &QNetworkReply::abort);
    if (!raw->isFinished()) co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));

    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || raw->error() == QNetworkReply::OperationCanceledError)
        throw NetworkException(describe(*raw, request.url));
    HttpResponse response;
    response.status = status.toInt();
    response.body = raw->readAll();
    response.contentType = raw->rawHeader("Content-Type");
    co_return response;
}

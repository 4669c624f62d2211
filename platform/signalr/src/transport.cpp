/*
 * Helpers the transports share: reply failures as text without the request address, a size guard
 * on reply bodies, and the Authorization value for a token.
 */
#include "transport.h"

#include <QMetaEnum>

namespace signalr::detail {

int replyStatus(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString describeReplyError(QNetworkReply* reply) {
    const int status = replyStatus(reply);
    // A reply with an HTTP answer is named by its status, e.g. 401 gives "status code 401";
    // otherwise it is named by the network error's enum name.
    if (status > 0) return QStringLiteral("status code %1").arg(status);
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
    return key ? QString::fromLatin1(key)
               : QStringLiteral("network error %1").arg(int(reply->error()));
}

std::shared_ptr<bool> limitBody(QNetworkReply* reply, qint64 maxBytes) {
    auto over = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, over, maxBytes](qint64 received, qint64 total) {
                         // Trips once, when the bytes received or the announced total pass the
                         // limit; Qt reports an unknown total as -1, which never trips it.
                         if (*over || (received <= maxBytes && total <= maxBytes)) return;
                         *over = true;
                         reply->abort();
                     });
    return over;
}

QByteArray bearer(const QString& accessToken) {
    return QByteArrayLiteral("Bearer ") + accessToken.toUtf8();
}

}  // namespace signalr::detail

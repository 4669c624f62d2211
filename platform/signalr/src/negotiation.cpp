/*
 * Builds the URLs used to negotiate with and connect to a SignalR server and parses the negotiate
 * reply into a NegotiateResponse. A reply is either an error, a redirect to another url with its
 * own access token, or a connection description with ids and the transports the server offers.
 * redirectTarget accepts a redirect url only if it is valid http(s) and does not move from https
 * to http.
 */
#include "signalr/negotiation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include "signalr/hub_exception.h"

namespace signalr {
namespace {

// Example: a base with query a=b, key id and value "x y" gives a=b&id=x%20y; only the new value is
// percent-encoded.
QUrl withQueryItem(const QUrl& base, const QString& key, const QString& value) {
    QUrl url = base;
    // The existing query is kept exactly as it was written.
    QString query = base.query(QUrl::FullyEncoded);
    if (!query.isEmpty()) query += QLatin1Char('&');
    query += key + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    url.setQuery(query, QUrl::StrictMode);
    return url;
}

}  // namespace

QUrl Negotiation::negotiateUrl(const QUrl& base) {
    QUrl url = base;
    QString path = base.path();
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("negotiate"));
    if (QUrlQuery(base).hasQueryItem(QStringLiteral("negotiateVersion"))) return url;
    return withQueryItem(url, QStringLiteral("negotiateVersion"), QStringLiteral("1"));
}

QUrl Negotiation::connectUrl(const QUrl& base, const QString& id) {
    return withQueryItem(base, QStringLiteral("id"), id);
}

// Only http and https are mapped; any other scheme, ws included, is returned unchanged.
QUrl Negotiation::webSocketUrl(const QUrl& url) {
    QUrl result = url;
    if (url.scheme() == QLatin1String("https")) {
        result.setScheme(QStringLiteral("wss"));
    } else if (url.scheme() == QLatin1String("http")) {
        result.setScheme(QStringLiteral("ws"));
    }
    return result;
}

QUrl Negotiation::redirectTarget(const QUrl& from, const QString& to) {
    // StrictMode rejects malformed text, and the scheme test ignores case, so HTTPS is accepted
    // while ftp or a relative path with no scheme is not.
    const QUrl next(to, QUrl::StrictMode);
    const QString scheme = next.scheme().toLower();
    if (!next.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw HubException(QStringLiteral(
            "Invalid negotiation response: the redirect is not an http(s) address."));
    // Moving from https to http is refused, while http to https is allowed.
    if (from.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http"))
        throw HubException(
            QStringLiteral("Invalid negotiation response: the redirect leaves https for http."));
    return next;
}

NegotiateResponse Negotiation::parseResponse(const QByteArray& body) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw HubException(QStringLiteral("Invalid negotiation response: not a JSON object."));
    const QJsonObject object = document.object();
    NegotiateResponse response;
    // An empty "error" or "url" is no error and no redirect: the reply must then carry an id.
    response.error = object.value(QStringLiteral("error")).toString();
    if (!response.error.isEmpty()) return response;
    if (object.contains(QStringLiteral("ProtocolVersion")))
        throw HubException(
            QStringLiteral("Detected a connection attempt to an ASP.NET SignalR Server. This "
                           "client only supports connecting to "
                           "ASP.NET Core SignalR."));
    response.url = object.value(QStringLiteral("url")).toString();
    if (!response.url.isEmpty()) {
        // A redirect reply returns with only url and accessToken; ids and transports are read only
        // from a final reply.
        response.accessToken = object.value(QStringLiteral("accessToken")).toString();
        return response;
    }
    // A missing or non-numeric negotiateVersion becomes 0.
    response.negotiateVersion = object.value(QStringLiteral("negotiateVersion")).toInt(0);
    response.connectionId = object.value(QStringLiteral("connectionId")).toString();
    response.connectionToken = object.value(QStringLiteral("connectionToken")).toString();
    if (response.transportId().isEmpty())
        throw HubException(QStringLiteral("Invalid negotiation response: no connection id."));
    // Malformed entries are not rejected: a missing or non-array list gives no transports, a
    // non-object entry gives an empty name, and non-string formats become empty strings.
    for (const QJsonArray transports =
             object.value(QStringLiteral("availableTransports")).toArray();
         const QJsonValue& value : transports) {
        const QJsonObject entry = value.toObject();
        AvailableTransport transport;
        transport.transport = entry.value(QStringLiteral("transport")).toString();
        for (const QJsonArray formats = entry.value(QStringLiteral("transferFormats")).toArray();
             const QJsonValue& format : formats)
            transport.transferFormats << format.toString();
        response.availableTransports << transport;
    }
    return response;
}

}  // namespace signalr

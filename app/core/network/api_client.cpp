#include "core/network/api_client.h"

#include <algorithm>

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QtConcurrent>

#include "core/constants/api_constants.h"
#include "core/network/qt_http_transport.h"
#include "core/network/refresh_waiter.h"
#include "core/storage/storage_service.h"

namespace {

// From this size on, a reply is read on a worker.
constexpr qsizetype workerDecodeBytes = 256 * 1024;

constexpr QByteArrayView jsonType("application/json");

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

QByteArray charsetOf(const QByteArray& contentType) {
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.toLower().startsWith("charset=")) {
            QByteArray name = p.mid(8).trimmed();
            if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
                name = name.mid(1, name.size() - 2);
            return name;
        }
    }
    return {};
}

QString decodeText(const QByteArray& body, const QByteArray& contentType) {
    const QByteArray charset = charsetOf(contentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid()) return decoder.decode(body);
    }
    const QByteArray mime = contentType.split(';').first().trimmed().toLower();
    if (mime == jsonType) return QString::fromUtf8(body);
    return QString::fromLatin1(body);
}

// A multipart filename is a quoted header parameter: quotes and line breaks are encoded as
// browsers do, so a name cannot end the header.
QByteArray quotedFileName(const QString& fileName) {
    QByteArray name = fileName.toUtf8();
    name.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return name;
}

// An object or a list in UTF-8 is parsed from the bytes themselves: a large reply (a server's
// thousands of members) otherwise goes through UTF-16 and back first. Anything else (a byte
// order mark, a scalar) and what the parser refuses (broken UTF-8, two values) takes the
// decoded way, so both read alike.
std::optional<QJsonValue> parseUtf8Container(const QByteArray& body,
                                             const QByteArray& contentType) {
    const QByteArray charset = charsetOf(contentType).toLower();
    if (!charset.isEmpty() && charset != "utf-8" && charset != "utf8") return std::nullopt;
    if (contentType.split(';').first().trimmed().toLower() != jsonType) return std::nullopt;
    const auto first = std::find_if(body.begin(), body.end(), [](char c) {
        return c != ' ' && c != '\t' && c != '\n' && c != '\r';
    });
    if (first == body.end() || (*first != '{' && *first != '[')) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}

}  // namespace

QJsonValue decodeReplyBody(const QByteArray& body, const QByteArray& contentType) {
    if (body.isEmpty()) return QJsonValue(QJsonValue::Undefined);
    if (std::optional<QJsonValue> parsed = parseUtf8Container(body, contentType)) return *parsed;
    const QString text = decodeText(body, contentType);
    // QJsonDocument reads only objects and lists; a one-element list reads scalars too.
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    if (error.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1)
        return doc.array().first();
    return QJsonValue(text);
}

ApiClient::ApiClient(StorageService& storage, std::shared_ptr<HttpTransport> transport,
                     QObject* parent)
    : QObject(parent),
      _storage(storage),
      _transport(transport ? std::move(transport) : std::make_shared<QtHttpTransport>()) {}

ApiClient::~ApiClient() = default;

QString ApiClient::baseUrl() const {
    return ApiConstants::baseUrl(_storage.getCustomBaseUrl());
}

QUrl ApiClient::_buildUri(const QString& path, const QueryParameters& query) const {
    QString base = baseUrl();
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    QUrl url(base + (path.startsWith(QLatin1Char('/')) ? path.mid(1) : path));
    if (!query.isEmpty()) {
        // Encoded here, so "&", "=", "+" and "#" inside a value stay inside it.
        QStringList items;
        for (const auto& [name, value] : query)
            items << QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' +
                                         QUrl::toPercentEncoding(value.toString()));
        url.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
    }
    return url;
}

HttpHeaders ApiClient::_buildHeaders(bool requiresAuth, bool json) const {
    HttpHeaders headers;
    if (json) headers.append({"Content-Type", jsonType.toByteArray()});
    headers.append({"Accept", jsonType.toByteArray()});
    headers.append({"Accept-Language", _storage.getLocale().toUtf8()});
    if (requiresAuth) {
        const auto token = _storage.getAccessToken();
        if (token && !token->isEmpty())
            headers.append({"Authorization", "Bearer " + token->toUtf8()});
    }
    return headers;
}

QJsonValue ApiClient::_handleResponse(const HttpResponse& response) {
    if (!isSuccess(response.status))
        throw ApiErrorException::fromPayload(
            response.body, QStringLiteral("Request failed with status %1").arg(response.status),
            response.status);
    return decodeReplyBody(response.body, response.contentType);
}

QCoro::Task<QJsonValue> ApiClient::_sendWithRetry(
    std::function<HttpRequest(bool isRepeat)> buildRequest, bool requiresAuth) {
    const std::optional<QString> sentToken = _storage.getAccessToken();
    HttpResponse response = co_await _transport->send(buildRequest(false));
    if (response.status == 401 && requiresAuth) {
        // Renewed while this request was under way (another request's refresh): the repeat
        // carries the current token, and the spent refresh token is not offered again.
        const std::optional<QString> current = _storage.getAccessToken();
        const bool renewedMeanwhile = current && !current->isEmpty() && current != sentToken;
        if (!renewedMeanwhile) {
            const auto token = co_await _tryRefreshToken();
            if (!token) throw ApiErrorException(QStringLiteral("Unauthorized"), 401);
        }
        // Built afresh, so the repeat carries the new token.
        response = co_await _transport->send(buildRequest(true));
    }
    // A large reply (a big server's detail is megabytes of JSON) is read on a worker: read
    // here, it would hold the UI thread for many frames.
    if (isSuccess(response.status) && response.body.size() >= workerDecodeBytes) {
        QFuture<QJsonValue> decoding =
            QtConcurrent::run(decodeReplyBody, response.body, response.contentType);
        co_return co_await decoding;
    }
    co_return _handleResponse(response);
}

// The verbs are plain functions: g++ 12 destroys lambdas made inside a coroutine twice, so
// the request factories are made out here and handed to the coroutine.
std::function<HttpRequest(bool)> ApiClient::_requestFactory(QByteArray method, QString path,
                                                            QueryParameters query, BodyFactory body,
                                                            bool requiresAuth) const {
    return [this, method, path, query, body, requiresAuth](bool isRepeat) {
        const std::optional<OrderedJson> json = body ? body(isRepeat) : std::nullopt;
        return HttpRequest{method,
                           _buildUri(path, query),
                           _buildHeaders(requiresAuth),
                           json ? json->toJson() : QByteArray(),
                           transferTimeout,
                           nullptr};
    };
}

namespace {
ApiClient::BodyFactory fixedBody(std::optional<OrderedJson> body) {
    if (!body) return nullptr;
    return [body](bool) {
        return body;
    };
}
}  // namespace

QCoro::Task<QJsonValue> ApiClient::get(QString path, QueryParameters query, bool requiresAuth) {
    return _sendWithRetry(_requestFactory("GET", path, query, nullptr, requiresAuth), requiresAuth);
}

QCoro::Task<QJsonValue> ApiClient::post(QString path, std::optional<OrderedJson> body,
                                        bool requiresAuth) {
    return _sendWithRetry(
        _requestFactory("POST", path, {}, fixedBody(std::move(body)), requiresAuth), requiresAuth);
}

QCoro::Task<QJsonValue> ApiClient::postWithBody(QString path, BodyFactory body, bool requiresAuth) {
    return _sendWithRetry(_requestFactory("POST", path, {}, std::move(body), requiresAuth),
                          requiresAuth);
}

QCoro::Task<QJsonValue> ApiClient::put(QString path, OrderedJson body) {
    return _sendWithRetry(_requestFactory("PUT", path, {}, fixedBody(std::move(body)), true), true);
}

QCoro::Task<QJsonValue> ApiClient::delete_(QString path) {
    return _sendWithRetry(_requestFactory("DELETE", path, {}, nullptr, true), true);
}

QCoro::Task<QJsonValue> ApiClient::uploadMultipart(QByteArray bytes, QString fileName) {
    // An access token that expired is renewed first: the upload itself is never repeated.
    co_await ensureValidAccessToken();
    const QByteArray boundary =
        "----DunapBoundary" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    QByteArray body;
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" +
            quotedFileName(fileName) + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n";
    body += bytes;
    body += "\r\n--" + boundary + "--\r\n";
    HttpHeaders headers = _buildHeaders(true, false);
    headers.append({QByteArray("Content-Type"), "multipart/form-data; boundary=" + boundary});
    // Named, not a braced temporary: g++ 12 destroys those twice inside a co_await.
    HttpRequest request{QByteArray("POST"),
                        _buildUri(QStringLiteral("/api/files/chat")),
                        headers,
                        body,
                        transferTimeout,
                        nullptr};
    const HttpResponse response = co_await _transport->send(std::move(request));
    if (!isSuccess(response.status))
        throw ApiErrorException::fromPayload(response.body, QStringLiteral("Upload failed"),
                                             response.status);
    co_return decodeReplyBody(response.body, response.contentType);
}

QCoro::Task<std::optional<QString>> ApiClient::ensureValidAccessToken(std::chrono::seconds buffer) {
    const auto access = _storage.getAccessToken();
    if (access && !access->isEmpty() && !isTokenExpiringSoon(*access, buffer)) co_return access;
    const auto refresh = _storage.getRefreshToken();
    if (refresh && !refresh->isEmpty()) {
        const auto token = co_await _tryRefreshToken();
        if (token && !token->isEmpty()) co_return token;
    }
    co_return std::nullopt;
}

bool ApiClient::isTokenExpiringSoon(const QString& token, std::chrono::seconds buffer) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) return false;
    QByteArray payload = parts.at(1).toLatin1();
    while (payload.size() % 4) payload += '=';
    const auto decoded = QByteArray::fromBase64Encoding(
        payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    const QJsonValue exp = doc.object().value(QLatin1String("exp"));
    if (!doc.isObject() || !exp.isDouble()) return false;
    // Clamped first: converting a double an int64 cannot hold is undefined. A million years
    // either way is far beyond any clock.
    constexpr double limitSeconds = 3.2e13;
    const qint64 expiresAtMs =
        qRound64(std::clamp(exp.toDouble(), -limitSeconds, limitSeconds) * 1000.0);
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    return nowMs + std::chrono::duration_cast<std::chrono::milliseconds>(buffer).count() >
           expiresAtMs;
}

QCoro::Task<std::optional<QString>> ApiClient::_tryRefreshToken() {
    const auto refreshToken = _storage.getRefreshToken();
    if (!refreshToken || refreshToken->isEmpty()) co_return std::nullopt;
    if (_refreshInFlight) {
        auto waiter = std::make_shared<RefreshWaiter>();
        _refreshWaiters.push_back(waiter);
        if (!waiter->done) co_await qCoro(waiter.get(), &RefreshWaiter::completed);
        const std::optional<QString> result = waiter->result;
        co_return result;
    }
    _refreshInFlight = true;
    std::optional<QString> result;
    try {
        result = co_await _refresh(*refreshToken);
    } catch (...) {
        // No connection, an unreadable reply, a store failure: the tokens stay as they are.
        result.reset();
    }
    auto waiters = std::move(_refreshWaiters);
    _refreshWaiters.clear();
    _refreshInFlight = false;
    for (const auto& waiter : waiters) waiter->complete(result);
    co_return result;
}

namespace {
HttpRequest revokeRequest(const QUrl& url, HttpHeaders headers, const QString& accessToken,
                          const QString& refreshToken) {
    if (!accessToken.isEmpty()) headers.append({"Authorization", "Bearer " + accessToken.toUtf8()});
    return HttpRequest{
        "POST",
        url,
        std::move(headers),
        OrderedJson::object({{QStringLiteral("refreshToken"), refreshToken}}).toJson(),
        ApiClient::transferTimeout,
        nullptr};
}

QCoro::Task<void> revokeWithTokens(std::shared_ptr<HttpTransport> transport, QUrl url,
                                   HttpHeaders headers, HttpRequest refresh, QString accessToken,
                                   QString refreshToken) {
    try {
        const HttpRequest first = revokeRequest(url, headers, accessToken, refreshToken);
        const HttpResponse answer = co_await transport->send(first);
        if (answer.status != 401 || refreshToken.isEmpty()) co_return;
        const HttpResponse renewed = co_await transport->send(refresh);
        if (!isSuccess(renewed.status)) co_return;
        const QJsonObject pair = decodeReplyBody(renewed.body, renewed.contentType).toObject();
        const QString access = pair.value(QLatin1String("accessToken")).toString();
        const QString next = pair.value(QLatin1String("refreshToken")).toString();
        if (access.isEmpty() || next.isEmpty()) co_return;
        const HttpRequest again = revokeRequest(url, headers, access, next);
        co_await transport->send(again);
    } catch (...) {
        // Signed out here already: a revocation the network lost changes nothing for the user.
    }
}
}  // namespace

QCoro::Task<void> ApiClient::renewRefusedToken(QString accessToken) {
    if (_storage.getAccessToken() != accessToken) co_return;
    co_await _tryRefreshToken();
}

QCoro::Task<void> ApiClient::revokeSession(QString path, QString accessToken,
                                           QString refreshToken) {
    // Everything the requests need is taken now: the client may be gone when they are sent.
    HttpRequest refresh = refreshRequest(refreshToken);
    return revokeWithTokens(_transport, _buildUri(path), _buildHeaders(false), std::move(refresh),
                            std::move(accessToken), std::move(refreshToken));
}

HttpRequest ApiClient::refreshRequest(const QString& refreshToken) const {
    return HttpRequest{
        "POST",
        _buildUri(QStringLiteral("/api/auth/refresh")),
        _buildHeaders(false),
        OrderedJson::object({{QStringLiteral("refreshToken"), refreshToken}}).toJson(),
        transferTimeout,
        nullptr};
}

QCoro::Task<std::optional<QString>> ApiClient::_refresh(QString refreshToken) {
    // Built outside the coroutine: g++ 12 miscompiles initializer lists inside one.
    const HttpRequest request = refreshRequest(refreshToken);
    const HttpResponse response = co_await _transport->send(request);
    // A reply to a session that is no longer the stored one (signed out, or signed in anew
    // meanwhile) must neither store nor clear anything.
    if (_storage.getRefreshToken() != refreshToken) co_return std::nullopt;

    if (isSuccess(response.status)) {
        const QJsonValue reply = decodeReplyBody(response.body, response.contentType);
        const QJsonValue access = reply.toObject().value(QLatin1String("accessToken"));
        const QJsonValue refresh = reply.toObject().value(QLatin1String("refreshToken"));
        if (!access.isString() || !refresh.isString() || access.toString().isEmpty() ||
            refresh.toString().isEmpty())
            co_return std::nullopt;  // unusable reply: keep the session
        if (!co_await _storage.setTokens(access.toString(), refresh.toString()))
            co_return std::nullopt;
        co_return access.toString();
    }
    if (response.status == 400 || response.status == 401 || response.status == 403) {
        co_await _storage.clearAuth();
        emit sessionCleared();
    }
    co_return std::nullopt;
}

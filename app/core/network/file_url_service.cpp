#include "core/network/file_url_service.h"

#include <algorithm>

#include <QCoroSignal>
#include <QHostAddress>
#include <QJsonObject>
#include <QRegularExpression>

#include "core/constants/api_constants.h"
#include "core/network/api_client.h"
#include "core/network/file_url_lookup.h"
#include "core/network/qt_http_transport.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/json_text.h"

namespace {

std::unique_ptr<FileUrlService>& slot() {
    static std::unique_ptr<FileUrlService> instance;
    return instance;
}

bool isHttp(const QString& text) {
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

const QRegularExpression& uuidPattern() {
    static const QRegularExpression uuid(QStringLiteral(
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"));
    return uuid;
}

constexpr std::chrono::milliseconds retryDelays[] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(400), std::chrono::milliseconds(1000)};

}  // namespace

FileUrlService::FileUrlService() : _transport(std::make_shared<QtHttpTransport>()) {}

FileUrlService& FileUrlService::instance() {
    if (!slot()) slot().reset(new FileUrlService());
    return *slot();
}

void FileUrlService::resetForTesting() {
    slot().reset();
}

void FileUrlService::setTransport(std::shared_ptr<HttpTransport> transport) {
    _transport = transport ? std::move(transport) : std::make_shared<QtHttpTransport>();
}

bool FileUrlService::CachedFileUrl::isExpired() const {
    return Clock::system().now() > expiresAt;
}

std::optional<QString> FileUrlService::extractFileId(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    if (isHttp(trimmed) &&
        (trimmed.contains(QLatin1String("minio")) || trimmed.contains(QLatin1String("storage")) ||
         trimmed.contains(QLatin1String("s3"))))
        return trimmed;
    const QRegularExpressionMatch match = uuidPattern().match(trimmed);
    return match.hasMatch() ? match.captured(0) : trimmed;
}

void FileUrlService::clearCache() {
    ++_generation;
    _cache.clear();
    _storageOrigins.clear();
    _inFlight.clear();
}

void FileUrlService::invalidate(const QString& fileIdOrUrl) {
    if (const auto id = extractFileId(fileIdOrUrl)) _cache.remove(*id);
}

bool FileUrlService::hasSafeTransport(const QUrl& url) const {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http") || !isLoopbackHost(url.host())) return false;
    const QString origin = _originOf(url);
    return origin == _originOf(QUrl(_baseUrl())) ||
           (_storageOrigins.contains(origin) && _isLocalStorageOfLocalBackEnd(url));
}

bool FileUrlService::_isLocalStorageOfLocalBackEnd(const QUrl& url) const {
    // Both on this machine: the back-end's answer names a store beside it (a local
    // deployment), never a way for a remote back-end to reach this machine's services.
    const QUrl base(_baseUrl());
    return url.isValid() && url.scheme().toLower() == QLatin1String("http") &&
           isLoopbackHost(url.host()) && isLoopbackHost(base.host()) &&
           (base.scheme().toLower() == QLatin1String("http") ||
            base.scheme().toLower() == QLatin1String("https"));
}

QString FileUrlService::_originOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(port);
}

bool FileUrlService::isTrustedAddress(const QString& address) const {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!hasSafeTransport(url) || !url.userInfo().isEmpty()) return false;
    const QString origin = _originOf(url);
    return origin == _originOf(QUrl(_baseUrl())) || _storageOrigins.contains(origin);
}

QCoro::Task<std::optional<QString>> FileUrlService::resolveUrl(QString fileIdOrUrl) {
    const QString text = fileIdOrUrl.trimmed();
    if (text.isEmpty()) co_return std::nullopt;
    // Any other address goes through the lookup under the id it holds.
    if (isHttp(text) &&
        (text.contains(QLatin1String("minio")) || text.contains(QLatin1String("storage")) ||
         text.contains(QLatin1String("X-Amz-"))) &&
        isTrustedAddress(text))
        co_return text;
    std::optional<QString> id = extractFileId(text);
    // A stored storage address of an origin not (yet) trusted: looked up by the file id it
    // holds, so it shows whatever the order in which other answers came.
    if (isHttp(text) && id == text) {
        const QRegularExpressionMatch held = uuidPattern().match(text);
        if (held.hasMatch()) id = held.captured(0);
    }
    if (!id || id->isEmpty()) co_return std::nullopt;
    if (const auto it = _cache.constFind(*id); it != _cache.constEnd() && !it->isExpired()) {
        // Copied first: g++ 12 moves from the operand of co_return, even a member.
        const std::optional<QString> cached = it->url;
        co_return cached;
    }

    std::shared_ptr<FileUrlLookup> lookup = _inFlight.value(*id);
    if (!lookup) {
        lookup = std::make_shared<FileUrlLookup>();
        _inFlight.insert(*id, lookup);
        startDetached(_runLookup(*id, lookup));
    }
    if (!lookup->done) co_await qCoro(lookup.get(), &FileUrlLookup::finished);
    const std::optional<QString> result = lookup->result;  // a copy: every waiter reads it
    co_return result;
}

QCoro::Task<void> FileUrlService::_runLookup(QString fileId,
                                             std::shared_ptr<FileUrlLookup> lookup) {
    std::optional<QString> url;
    ++_running;
    try {
        url = co_await _fetchUrl(fileId);
    } catch (...) {
        url.reset();
    }
    --_running;
    if (_inFlight.value(fileId) == lookup) _inFlight.remove(fileId);
    lookup->finish(url);
}

QString FileUrlService::_baseUrl() const {
    return _apiClient ? _apiClient->baseUrl() : ApiConstants::defaultBaseUrl;
}

QCoro::Task<std::optional<QString>> FileUrlService::_fetchUrl(QString fileId) {
    const QUrl address(_baseUrl() + ApiConstants::fileUrl(fileId));
    auto transport = _transport;
    const quint64 generation = _generation;
    for (const auto delay : retryDelays) {
        if (delay.count() > 0) co_await Clock::system().sleep(delay);
        HttpRequest request{
            "GET", address, {}, {}, std::chrono::milliseconds(0), std::make_shared<HttpCancel>()};
        auto cancel = request.cancel;
        // A limit on the whole exchange; the transfer timeout only watches for silence.
        auto limit = Clock::system().singleShot(exchangeLimit, [cancel] { cancel->cancel(); });
        HttpResponse response;
        try {
            response = co_await transport->send(std::move(request));
        } catch (...) {
            continue;
        }
        limit.reset();
        if (response.status == 400 || response.status == 404) co_return std::nullopt;
        if (response.status != 200) continue;
        const QJsonValue reply = decodeReplyBody(response.body, response.contentType);
        if (!reply.isObject()) continue;
        const QJsonObject object = reply.toObject();
        const QJsonValue urlValue = object.value(QLatin1String("url"));
        const QString url = jsonText(urlValue);
        if (urlValue.isNull() || urlValue.isUndefined() || url.isEmpty()) continue;
        // Another answer would be the same: an address over plain http to another host is
        // never fetched. A local back-end may name its own store on this machine.
        const QUrl parsed(url, QUrl::StrictMode);
        if (!hasSafeTransport(parsed) && !_isLocalStorageOfLocalBackEnd(parsed))
            co_return std::nullopt;
        const QJsonValue expiresValue = object.value(QLatin1String("expiresIn"));
        qint64 expiresIn = 120;
        if (!expiresValue.isNull() && !expiresValue.isUndefined()) {
            if (!expiresValue.isDouble()) continue;
            // Clamped before the cast (a huge double does not fit an int64): no signed
            // address lives longer than a week, and a negative lifetime is an expired one.
            constexpr double week = 7 * 24 * 3600;
            expiresIn = static_cast<qint64>(std::clamp(expiresValue.toDouble(), 0.0, week));
        }
        const qint64 lifetime = expiresIn > 20 ? expiresIn - 15 : expiresIn;
        // A lookup of the previous user's session teaches the next one nothing.
        if (generation == _generation) {
            _storageOrigins.insert(_originOf(parsed));
            _cache.insert(fileId, {url, Clock::system().now() + std::chrono::seconds(lifetime)});
        }
        co_return url;
    }
    co_return std::nullopt;
}

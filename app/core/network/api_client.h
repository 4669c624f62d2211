#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/network/api_error_exception.h"
#include "core/network/http_transport.h"
#include "core/utils/ordered_json.h"

class StorageService;
class RefreshWaiter;

// The one client of the back-end's REST interface: addresses under the base address, JSON and
// language headers, the bearer token, reply decoding, ApiErrorException on failures, and the
// session upkeep (one refresh-and-repeat on a 401, a single refresh in flight).
//
// Replies come back as a QJsonValue: the decoded JSON (objects, lists and scalars), the raw
// text as a string when the body is not JSON, or Undefined when the body is empty.
class ApiClient : public QObject {
    Q_OBJECT
  public:
    using QueryParameters = QList<std::pair<QString, QVariant>>;
    using BodyFactory = std::function<std::optional<OrderedJson>(bool isRepeat)>;
    static constexpr std::chrono::milliseconds transferTimeout{60000};

    // A null transport means the real network.
    explicit ApiClient(StorageService& storage, std::shared_ptr<HttpTransport> transport = {},
                       QObject* parent = nullptr);
    ~ApiClient() override;

    StorageService& storage() const { return _storage; }
    // The HTTP client, for requests outside the REST interface (storage uploads).
    HttpTransport& transport() const { return *_transport; }
    QString baseUrl() const;

    QCoro::Task<QJsonValue> get(QString path, QueryParameters query = {}, bool requiresAuth = true);
    QCoro::Task<QJsonValue> post(QString path, std::optional<OrderedJson> body = std::nullopt,
                                 bool requiresAuth = true);
    // As post(), with the body built for each attempt (`isRepeat` for the one after a refresh),
    // for bodies that carry session values.
    QCoro::Task<QJsonValue> postWithBody(
        QString path, std::function<std::optional<OrderedJson>(bool isRepeat)> body,
        bool requiresAuth = true);
    QCoro::Task<QJsonValue> put(QString path, OrderedJson body);
    QCoro::Task<QJsonValue> delete_(QString path);
    // A multipart upload of one file to "/api/files/chat"; never repeated after a 401.
    QCoro::Task<QJsonValue> uploadMultipart(QByteArray bytes, QString fileName);

    // An access token valid for at least `buffer`, refreshing first when needed; none when
    // there is no session left. Never throws.
    QCoro::Task<std::optional<QString>> ensureValidAccessToken(
        std::chrono::seconds buffer = std::chrono::seconds(60));
    // Whether the token's "exp" falls before now + buffer; a token without a readable "exp"
    // counts as valid.
    static bool isTokenExpiringSoon(const QString& token, std::chrono::seconds buffer);

    // Another service (the hub) was refused `accessToken`: unless it has been renewed or
    // dropped meanwhile, the session is refreshed once; a refused refresh clears it and emits
    // sessionCleared. Never throws.
    QCoro::Task<void> renewRefusedToken(QString accessToken);

    // Revokes a session this client no longer holds (signed out already): sent to `path` with
    // the given tokens, never the stored ones, and nothing is stored or cleared whatever the
    // answer. After a 401 the refresh token is spent once for a fresh pair, which is revoked in
    // its place. Touches nothing of this client once sent, so it may outlive it. Never throws.
    QCoro::Task<void> revokeSession(QString path, QString accessToken, QString refreshToken);

    bool isRefreshInFlight() const { return _refreshInFlight; }

  signals:
    // The back-end refused the refresh token (400, 401 or 403) and the stored session was
    // cleared; the session holder shows the sign-in screen.
    void sessionCleared();

  private:
    QUrl _buildUri(const QString& path, const QueryParameters& query = {}) const;
    HttpHeaders _buildHeaders(bool requiresAuth, bool json = true) const;
    std::function<HttpRequest(bool)> _requestFactory(QByteArray method, QString path,
                                                     QueryParameters query, BodyFactory body,
                                                     bool requiresAuth) const;
    QCoro::Task<QJsonValue> _sendWithRetry(std::function<HttpRequest(bool isRepeat)> buildRequest,
                                           bool requiresAuth);
    static QJsonValue _handleResponse(const HttpResponse& response);
    QCoro::Task<std::optional<QString>> _tryRefreshToken();
    QCoro::Task<std::optional<QString>> _refresh(QString refreshToken);
    HttpRequest refreshRequest(const QString& refreshToken) const;

    StorageService& _storage;
    std::shared_ptr<HttpTransport> _transport;
    bool _refreshInFlight = false;
    std::vector<std::shared_ptr<RefreshWaiter>> _refreshWaiters;
};

// Reply decoding shared with the other HTTP users: the body as text in the content type's
// character set (UTF-8 for JSON without one, else Latin-1), then as JSON when it parses
// (scalars included), else the text itself; Undefined for an empty body.
QJsonValue decodeReplyBody(const QByteArray& body, const QByteArray& contentType);

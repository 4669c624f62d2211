/*
 * Builds an ApiClient for tests over a temporary settings database, an in-memory secret store and
 * a recording transport, all wired together in the constructor. ClientFixture adds a signed-in
 * session and one feature client built over that ApiClient, and answerAll gives every request the
 * same reply. Static helpers make JWT-shaped tokens and refresh replies, and headerValue and
 * headerNames read what the transport recorded. The members are declared so that dir, secrets and
 * transport exist before storage and api are built from them.
 */
#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "core/network/api_client.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/storage/storage_service.h"
#include "support/async_test.h"
#include "support/recording_transport.h"

// An ApiClient over a fresh store and a recording transport.
struct ApiFixture {
    // Declared first, so it is destroyed last, after the client and the storage that uses the
    // database file inside it.
    QTemporaryDir dir;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<ApiClient> api;

    // Passing std::nullopt leaves the base address unset, so the client falls back to its own
    // default; any other value is stored before the client is built.
    explicit ApiFixture(
        const std::optional<QString>& baseUrl = QStringLiteral("https://api.test")) {
        StorageService::Options options;
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = secrets;
        storage = runTask(StorageService::init(options));
        if (baseUrl) storage->settings().setString(StorageKeys::baseUrl, *baseUrl);
        api = std::make_unique<ApiClient>(*storage, transport);
    }

    void signIn(const QString& access, const QString& refresh) {
        runTask(storage->setAccessToken(access));
        runTask(storage->setRefreshToken(refresh));
        storage->settings().setString(StorageKeys::userId, QStringLiteral("u1"));
    }

    // A JWT-shaped token whose payload is `payload` (the signature is not checked here).
    static QString jwtWithPayload(const QByteArray& payload) {
        const auto b64 = [](const QByteArray& d) {
            // URL-safe Base64 with the trailing '=' padding removed, the form JWT segments use.
            return d.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        return QString::fromLatin1(b64("{\"alg\":\"HS256\"}") + '.' + b64(payload) + '.' +
                                   b64("sig"));
    }
    // A token expiring `seconds` from now.
    static QString jwtExpiringIn(qint64 seconds) {
        // exp counts seconds since the epoch, so a negative `seconds` yields a token that has
        // already expired.
        const qint64 exp = QDateTime::currentSecsSinceEpoch() + seconds;
        return jwtWithPayload("{\"sub\":\"u1\",\"exp\":" + QByteArray::number(exp) + "}");
    }

    static ScriptedReply tokens(const QString& access, const QString& refresh) {
        return ScriptedReply::json(
            200, QJsonDocument(QJsonObject{{"accessToken", access}, {"refreshToken", refresh}})
                     .toJson(QJsonDocument::Compact));
    }
};

// A signed-in ApiFixture with one feature client over its ApiClient.
template <typename Client>
struct ClientFixture : ApiFixture {
    // The base-class constructor has finished before this member is initialised, so `api` already
    // points at a built client.
    Client client{*api};

    ClientFixture() { signIn(QStringLiteral("access"), QStringLiteral("refresh")); }

    // Answers every request with `body` as JSON and `status`.
    void answerAll(const QByteArray& body, int status = 200) {
        transport->setHandler(
            [body, status](const HttpRequest&) { return ScriptedReply::json(status, body); });
    }
};

// Header names match case-insensitively and the first match wins; a header that is absent reads as
// an empty string.
inline QString headerValue(const HttpRequest& request, const QByteArray& name) {
    for (const auto& [k, v] : request.headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return QString::fromUtf8(v);
    return {};
}

inline QStringList headerNames(const HttpRequest& request) {
    QStringList names;
    for (const auto& [k, v] : request.headers) names << QString::fromLatin1(k);
    return names;
}

/*
 * Sends the sign-in flows to the back-end through ApiClient and turns each reply into its response
 * type. Request bodies are built as ordered JSON, and the captcha id and answer are added for the
 * calls that take them. Every reply passes objectReply first, so a reply that is not an object
 * fails before any field is read. The four calls that open a session then go through _signIn,
 * which also rejects a reply lacking either token. Parse failures here reach the caller as
 * AppException from the awaited task.
 */
#include "features/auth/data/auth_api.h"

#include <QJsonObject>

#include "core/network/api_client.h"
#include "core/utils/errors.h"

namespace {

// An object body with the members in the given order.
OrderedJson body(std::initializer_list<OrderedJson::Member> members) {
    // OrderedJson keeps the initializer order, so the keys reach the server in the order each call
    // lists them.
    return OrderedJson::object(members);
}

// The id is set only when a captcha is held. The answer is always set, even when empty, and both
// are set after the body's own fields.
OrderedJson withCaptcha(OrderedJson json, const std::optional<QString>& captchaId,
                        const QString& captchaAnswer) {
    if (captchaId) json.set(QStringLiteral("captchaId"), *captchaId);
    json.set(QStringLiteral("captchaAnswer"), captchaAnswer);
    return json;
}

// Arrays, strings, numbers and null all end here with the same generic message, so every fromJson
// below can assume an object.
QJsonObject objectReply(const QJsonValue& reply) {
    if (!reply.isObject())
        throw AppException(QStringLiteral("Unexpected response from the server"));
    return reply.toObject();
}

}  // namespace

QCoro::Task<CaptchaResponse> AuthApi::getCaptcha() {
    // Fetches a new captcha with no query parameters; the reply's expiry is only type-checked by
    // CaptchaResponse::fromJson.
    const QJsonValue reply = co_await _api.get(QStringLiteral("/api/captcha/generate"), {}, false);
    co_return CaptchaResponse::fromJson(objectReply(reply));
}

// Shared by login, loginWithOtp, register_ and resetPassword. Each succeeds only when both tokens
// are non-empty, so a caller never gets half a session.
QCoro::Task<AuthTokensResponse> AuthApi::_signIn(QString path, OrderedJson json) {
    const QJsonValue reply = co_await _api.post(path, json, false);
    AuthTokensResponse tokens = AuthTokensResponse::fromJson(objectReply(reply));
    // A session without its tokens is no session.
    if (tokens.accessToken.isEmpty() || tokens.refreshToken.isEmpty())
        throw AppException(QStringLiteral("Invalid sign-in response"));
    co_return tokens;
}

QCoro::Task<AuthTokensResponse> AuthApi::login(QString identity, QString password,
                                               std::optional<QString> captchaId,
                                               QString captchaAnswer) {
    OrderedJson json = withCaptcha(
        body({{QStringLiteral("identity"), identity}, {QStringLiteral("password"), password}}),
        captchaId, captchaAnswer);
    co_return co_await _signIn(QStringLiteral("/api/auth/login"), std::move(json));
}

QCoro::Task<SendOtpResponse> AuthApi::sendOtp(QString phoneNumber, QString purpose,
                                              std::optional<QString> captchaId,
                                              QString captchaAnswer) {
    OrderedJson json = withCaptcha(
        body({{QStringLiteral("phoneNumber"), phoneNumber}, {QStringLiteral("purpose"), purpose}}),
        captchaId, captchaAnswer);
    // Not a sign-in: the reply carries a message and maybe a devCode, so it skips _signIn and its
    // token check.
    const QJsonValue reply = co_await _api.post(QStringLiteral("/api/auth/send-otp"), json, false);
    co_return SendOtpResponse::fromJson(objectReply(reply));
}

// Sends only the phone number and the code, with no captcha fields.
QCoro::Task<AuthTokensResponse> AuthApi::loginWithOtp(QString phoneNumber, QString code) {
    OrderedJson json =
        body({{QStringLiteral("phoneNumber"), phoneNumber}, {QStringLiteral("code"), code}});
    co_return co_await _signIn(QStringLiteral("/api/auth/login-otp"), std::move(json));
}

QCoro::Task<AuthTokensResponse> AuthApi::register_(QString phoneNumber, QString code,
                                                   QString username, QString email,
                                                   QString password) {
    OrderedJson json = body({{QStringLiteral("phoneNumber"), phoneNumber},
                             {QStringLiteral("code"), code},
                             {QStringLiteral("username"), username},
                             {QStringLiteral("email"), email},
                             {QStringLiteral("password"), password}});
    co_return co_await _signIn(QStringLiteral("/api/auth/register"), std::move(json));
}

QCoro::Task<ForgotPasswordResponse> AuthApi::requestPasswordReset(QString phoneNumber,
                                                                  std::optional<QString> captchaId,
                                                                  QString captchaAnswer) {
    OrderedJson json =
        withCaptcha(body({{QStringLiteral("phoneNumber"), phoneNumber}}), captchaId, captchaAnswer);
    const QJsonValue reply =
        co_await _api.post(QStringLiteral("/api/auth/forgot-password"), json, false);
    co_return ForgotPasswordResponse::fromJson(objectReply(reply));
}

QCoro::Task<AuthTokensResponse> AuthApi::resetPassword(QString phoneNumber, QString code,
                                                       QString newPassword) {
    OrderedJson json = body({{QStringLiteral("phoneNumber"), phoneNumber},
                             {QStringLiteral("code"), code},
                             {QStringLiteral("newPassword"), newPassword}});
    // A successful reset replies with tokens, so it is checked by _signIn like any other sign-in.
    co_return co_await _signIn(QStringLiteral("/api/auth/reset-password"), std::move(json));
}

// Not a coroutine: it hands back revokeSession's task as it is. This method takes the refresh
// token first, but revokeSession receives the access token first.
QCoro::Task<void> AuthApi::logout(QString refreshToken, QString accessToken) {
    return _api.revokeSession(QStringLiteral("/api/auth/logout"), std::move(accessToken),
                              std::move(refreshToken));
}

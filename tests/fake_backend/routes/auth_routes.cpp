/*
 * Registers the sign-in, registration, reset, refresh and sign-out endpoints. Each handler reads
 * fields from the JSON body, checks them in a fixed order and returns the first error code that
 * fails, or a session from the model's issueSession on success. One-time codes are issued per
 * phone and purpose (Login, Registration or Reset) by issueCode and are returned as devCode, so
 * tests can read them. checkCode verifies a code against the same purpose. The lambdas capture the
 * model by pointer, so the model must outlive the router.
 */
#include "fake_backend/routes/auth_routes.h"

#include <QJsonObject>
#include <QRegularExpression>

#include "fake_backend/fake_backend_model.h"
#include "fake_backend/fake_router.h"

namespace {

// A missing or non-string key gives an empty string, which the handlers treat as absent.
QString authText(const QJsonObject& body, const char* key) {
    return body.value(QLatin1String(key)).toString();
}

// Draws the answer as a 160x60 SVG: a fixed background and curve, then one text element per
// character. Characters step 27 units right from x=16, and the baseline alternates between 38 and
// 44. For example, "ab" puts a at (16,38) and b at (43,44).
QByteArray captchaSvg(const QString& answer) {
    QString svg = QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"160\" height=\"60\" "
        "viewBox=\"0 0 160 60\"><rect width=\"160\" height=\"60\" fill=\"#2b2d31\"/>"
        "<path d=\"M0 40 C40 10 80 50 160 20\" stroke=\"#5865f2\" fill=\"none\"/>");
    for (int i = 0; i < answer.size(); ++i)
        svg += QStringLiteral(
                   "<text x=\"%1\" y=\"%2\" font-family=\"monospace\" "
                   "font-size=\"30\" fill=\"#f2f3f5\">%3</text>")
                   .arg(16 + i * 27)
                   .arg(i % 2 ? 44 : 38)
                   .arg(answer.at(i));
    svg += QStringLiteral("</svg>");
    return svg.toUtf8();
}

bool validPhone(const QString& phone) {
    // An optional leading plus, then 8 to 15 digits and nothing else. "+12345678" passes;
    // "1234567" and "123-45678" fail.
    static const QRegularExpression pattern(QStringLiteral("^\\+?[0-9]{8,15}$"));
    return pattern.match(phone).hasMatch();
}

bool validEmail(const QString& email) {
    // The only test is an @ anywhere in the string.
    return email.contains(QLatin1Char('@'));
}

FakeReply sessionReply(FakeBackendModel& model, const QString& userId, int status = 200) {
    return FakeReply::json(model.issueSession(userId), status);
}

// The captcha check shared by password sign-in, code requests and resets.
QString captchaError(FakeBackendModel& model, const QJsonObject& body) {
    // An empty string means the captcha passed; anything else is the error code the caller sends
    // back with status 400.
    return model.checkCaptcha(authText(body, "captchaId"), authText(body, "captchaAnswer"));
}

}  // namespace

void FakeAuthRoutes::mount(FakeRouter& router, FakeBackendModel& model) {
    FakeBackendModel* m = &model;

    // Each request creates a new captcha. The image is returned as a data URL holding the base64
    // SVG.
    router.add("GET", QStringLiteral("/api/captcha/generate"), [m](const FakeRequest&) {
        const auto captcha = m->createCaptcha();
        return FakeReply::json(
            QJsonObject{{QStringLiteral("captchaId"), captcha.id},
                        {QStringLiteral("captchaImage"),
                         QStringLiteral("data:image/svg+xml;base64,") +
                             QString::fromLatin1(captchaSvg(captcha.answer).toBase64())},
                        {QStringLiteral("expiresInSeconds"), m->captchaLifetimeSecs}});
    });

    router.add("POST", QStringLiteral("/api/auth/login"), [m](const FakeRequest& request) {
        const QJsonObject body = request.json();
        const QString identity = authText(body, "identity");
        const QString password = authText(body, "password");
        // Missing credentials are reported before the captcha is checked.
        if (identity.isEmpty() || password.isEmpty())
            return FakeReply::error(400, QStringLiteral("AUTH_CREDENTIALS_REQUIRED"));
        if (const QString error = captchaError(*m, body); !error.isEmpty())
            return FakeReply::error(400, error);
        FakeUser* user = m->userByIdentity(identity);
        // An unknown identity and a wrong password share one error code, so the reply does not
        // show which one failed.
        if (!user || user->password != password)
            return FakeReply::error(400, QStringLiteral("AUTH_INVALID_CREDENTIALS"));
        return sessionReply(*m, user->id);
    });

    router.add("POST", QStringLiteral("/api/auth/send-otp"), [m](const FakeRequest& request) {
        const QJsonObject body = request.json();
        const QString phone = authText(body, "phoneNumber");
        const QString purpose = authText(body, "purpose");
        if (phone.isEmpty())
            return FakeReply::error(400, QStringLiteral("AUTH_PHONE_NUMBER_REQUIRED"));
        if (!validPhone(phone))
            return FakeReply::error(400, QStringLiteral("AUTH_PHONE_NUMBER_INVALID"));
        // Purpose matching is exact and case-sensitive.
        if (purpose != QLatin1String("Login") && purpose != QLatin1String("Registration"))
            return FakeReply::error(400, QStringLiteral("INVALID_PURPOSE"));
        if (const QString error = captchaError(*m, body); !error.isEmpty())
            return FakeReply::error(400, error);
        const bool known = m->userByPhone(phone);
        // These checks run after the captcha. Login needs an existing user (404 otherwise), and
        // Registration needs an unused number (409 otherwise).
        if (purpose == QLatin1String("Login") && !known)
            return FakeReply::error(404, QStringLiteral("AUTH_USER_NOT_FOUND"));
        if (purpose == QLatin1String("Registration") && known)
            return FakeReply::error(409, QStringLiteral("AUTH_PHONE_NUMBER_TAKEN"));
        // The code also goes back in the reply as devCode.
        const QString code = m->issueCode(phone, purpose);
        return FakeReply::json(QJsonObject{{QStringLiteral("message"), QStringLiteral("OTP_SENT")},
                                           {QStringLiteral("devCode"), code}});
    });

    router.add("POST", QStringLiteral("/api/auth/login-otp"), [m](const FakeRequest& request) {
        const QJsonObject body = request.json();
        const QString phone = authText(body, "phoneNumber");
        const QString code = authText(body, "code");
        if (phone.isEmpty())
            return FakeReply::error(400, QStringLiteral("AUTH_PHONE_NUMBER_REQUIRED"));
        if (code.isEmpty()) return FakeReply::error(400, QStringLiteral("AUTH_OTP_CODE_REQUIRED"));
        // Only a code issued for Login passes here. The two strings are the error codes this route
        // reports for a wrong code and for an expired one.
        if (const QString error = m->checkCode(phone, QStringLiteral("Login"), code,
                                               QStringLiteral("AUTH_OTP_CODE_INVALID"),
                                               QStringLiteral("AUTH_OTP_CODE_EXPIRED"));
            !error.isEmpty())
            return FakeReply::error(400, error);
        FakeUser* user = m->userByPhone(phone);
        // A valid code can still meet a phone whose user no longer exists.
        if (!user) return FakeReply::error(404, QStringLiteral("AUTH_USER_NOT_FOUND"));
        return sessionReply(*m, user->id);
    });

    router.add("POST", QStringLiteral("/api/auth/register"), [m](const FakeRequest& request) {
        const QJsonObject body = request.json();
        const QString phone = authText(body, "phoneNumber");
        const QString code = authText(body, "code");
        const QString username = authText(body, "username");
        const QString email = authText(body, "email");
        const QString password = authText(body, "password");
        if (phone.isEmpty())
            return FakeReply::error(400, QStringLiteral("AUTH_PHONE_NUMBER_REQUIRED"));
        if (code.isEmpty()) return FakeReply::error(400, QStringLiteral("AUTH_OTP_CODE_REQUIRED"));
        if (username.isEmpty())
            return FakeReply::error(400, QStringLiteral("AUTH_USERNAME_REQUIRED"));
        // Email is optional and is only validated when given.
        if (!email.isEmpty() && !validEmail(email))
            return FakeReply::error(400, QStringLiteral("AUTH_EMAIL_INVALID"));
        // Shorter than 6 characters, an empty password included, is refused.
        if (password.size() < 6)
            return FakeReply::error(400, QStringLiteral("AUTH_PASSWORD_TOO_SHORT"));
        // Conflicts are checked before the code, so a taken username, email or phone gets 409
        // without checkCode being called.
        if (m->userByUsername(username))
            return FakeReply::error(409, QStringLiteral("AUTH_USERNAME_TAKEN"));
        // The email is looked up with userByIdentity, the same lookup that password sign-in uses.
        if (!email.isEmpty() && m->userByIdentity(email))
            return FakeReply::error(409, QStringLiteral("AUTH_EMAIL_TAKEN"));
        if (m->userByPhone(phone))
            return FakeReply::error(409, QStringLiteral("AUTH_PHONE_NUMBER_TAKEN"));
        if (const QString error = m->checkCode(phone, QStringLiteral("Registration"), code,
                                               QStringLiteral("AUTH_OTP_CODE_INVALID"),
                                               QStringLiteral("AUTH_OTP_CODE_EXPIRED"));
            !error.isEmpty())
            return FakeReply::error(400, error);
        // The user is created only after every check has passed, and is signed in at once.
        const FakeUser& user = m->addUser(username, password, phone, email);
        return sessionReply(*m, user.id);
    });

    router.add("POST", QStringLiteral("/api/auth/forgot-password"),
               [m](const FakeRequest& request) {
                   const QJsonObject body = request.json();
                   const QString phone = authText(body, "phoneNumber");
                   if (phone.isEmpty())
                       return FakeReply::error(400, QStringLiteral("AUTH_PHONE_NUMBER_REQUIRED"));
                   if (const QString error = captchaError(*m, body); !error.isEmpty())
                       return FakeReply::error(400, error);
                   // An unknown phone gets 404, but only after the captcha passes.
                   if (!m->userByPhone(phone))
                       return FakeReply::error(404, QStringLiteral("AUTH_USER_NOT_FOUND"));
                   // The code is issued for the Reset purpose, so only reset-password accepts it.
                   const QString code = m->issueCode(phone, QStringLiteral("Reset"));
                   return FakeReply::json(
                       QJsonObject{{QStringLiteral("message"), QStringLiteral("RESET_CODE_SENT")},
                                   {QStringLiteral("devCode"), code}});
               });

    router.add("POST", QStringLiteral("/api/auth/reset-password"), [m](const FakeRequest& request) {
        const QJsonObject body = request.json();
        const QString phone = authText(body, "phoneNumber");
        const QString code = authText(body, "code");
        const QString password = authText(body, "newPassword");
        if (phone.isEmpty())
            return FakeReply::error(400, QStringLiteral("AUTH_PHONE_NUMBER_REQUIRED"));
        if (code.isEmpty())
            return FakeReply::error(400, QStringLiteral("AUTH_RESET_CODE_REQUIRED"));
        if (password.size() < 6)
            return FakeReply::error(400, QStringLiteral("AUTH_PASSWORD_TOO_SHORT"));
        // Checked against the Reset purpose, with reset-specific error codes.
        if (const QString error = m->checkCode(phone, QStringLiteral("Reset"), code,
                                               QStringLiteral("AUTH_RESET_CODE_INVALID"),
                                               QStringLiteral("AUTH_RESET_CODE_EXPIRED"));
            !error.isEmpty())
            return FakeReply::error(400, error);
        FakeUser* user = m->userByPhone(phone);
        if (!user) return FakeReply::error(404, QStringLiteral("AUTH_USER_NOT_FOUND"));
        // The password is replaced in place, and the reply is a fresh session.
        user->password = password;
        return sessionReply(*m, user->id);
    });

    router.add("POST", QStringLiteral("/api/auth/refresh"), [m](const FakeRequest& request) {
        const QString token = authText(request.json(), "refreshToken");
        // No user id from the token, or an id whose user is gone, gets 401.
        const auto userId = m->spendRefreshToken(token);
        if (!userId || !m->user(*userId))
            return FakeReply::error(401, QStringLiteral("AUTH_REFRESH_TOKEN_INVALID"));
        return sessionReply(*m, *userId);
    });

    router.add("POST", QStringLiteral("/api/auth/logout"), [m](const FakeRequest& request) {
        // Sign-out needs a valid bearer token; the refresh token named in the body is then
        // revoked.
        if (!m->authenticate(request)) return FakeReply::unauthorized();
        m->revokeRefreshToken(authText(request.json(), "refreshToken"));
        return FakeReply::empty(204);
    });
}

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

#include "fake_backend/fake_community_state.h"
#include "fake_backend/fake_http.h"
#include "fake_backend/fake_token_signer.h"

struct FakeUser {
    QString id;
    QString username;
    QString tag;
    QString phoneNumber;
    QString email;
    QString password;
    std::optional<QString> avatarFileId;

    QJsonObject toAuthUserJson() const;  // the signed-in user of a token reply
    QJsonObject toProfileJson() const;   // "/api/users/me"
};

struct FakeFile {
    QString id;
    QString fileName;
    QString contentType;
    QString purpose;
    QString ownerId;
    qint64 declaredSize = 0;
    QByteArray data;
    bool uploaded = false;
    bool completed = false;
};

// All state of the fake back-end. Route modules read and change it; tests set it up and look
// at it. Later modules (servers, channels, messages, the hub) keep their state here too, so
// one object is the whole back-end. Times come from now(), which tests can move forward.
class FakeBackendModel : public QObject {
    Q_OBJECT
  public:
    explicit FakeBackendModel(QObject* parent = nullptr);

    // Clock.
    QDateTime now() const;
    void advanceClock(qint64 seconds) { _clockOffsetSecs += seconds; }

    // Where presigned addresses point ("http://127.0.0.1:port"); set by the server.
    QUrl origin() const { return _origin; }
    void setOrigin(const QUrl& origin) { _origin = origin; }

    const FakeTokenSigner& signer() const { return _signer; }

    // Knobs.
    qint64 accessTokenLifetimeSecs = 900;
    qint64 refreshTokenLifetimeSecs = 30 * 24 * 3600;
    qint64 downloadUrlLifetimeSecs = 300;  // the "expiresIn" of file-URL lookups
    qint64 uploadUrlLifetimeSecs = 600;
    qint64 codeLifetimeSecs = 120;
    qint64 captchaLifetimeSecs = 120;
    bool captchaRequired = true;  // password sign-in, code requests and resets need one

    // Users.
    FakeUser& addUser(const QString& username, const QString& password,
                      const QString& phoneNumber = {}, const QString& email = {});
    FakeUser* user(const QString& id);
    FakeUser* userByIdentity(const QString& identity);  // user name, e-mail or phone number
    FakeUser* userByPhone(const QString& phoneNumber);
    FakeUser* userByUsername(const QString& username);
    QList<FakeUser> users() const { return _users; }

    // Tokens. A session is {"accessToken", "refreshToken", "user"}.
    QJsonObject issueSession(const QString& userId);
    QString issueAccessToken(const QString& userId, qint64 lifetimeSecs);
    QString issueAccessToken(const QString& userId) {
        return issueAccessToken(userId, accessTokenLifetimeSecs);
    }
    QString issueRefreshToken(const QString& userId);
    // The user of a valid refresh token, which is spent by this call.
    std::optional<QString> spendRefreshToken(const QString& refreshToken);
    void revokeRefreshToken(const QString& refreshToken);
    // As a back-end restarted with fresh data: every token handed out so far is refused.
    void forgetSessions();
    bool isRefreshTokenValid(const QString& refreshToken) const;
    int refreshTokenCount() const { return _refreshTokens.size(); }
    // The user of a valid (signed, unexpired, known user) access token.
    std::optional<QString> userIdForAccessToken(const QString& token) const;
    std::optional<QString> authenticate(const FakeRequest& request) const;

    // Captcha. check returns "" when accepted, else the error code; a captcha is spent by
    // any check of it.
    struct Captcha {
        QString id;
        QString answer;
    };
    Captcha createCaptcha();
    QString captchaAnswer(const QString& captchaId) const;
    QString lastCaptchaId() const { return _lastCaptchaId; }
    QString checkCaptcha(const QString& captchaId, const QString& answer);

    // One-time codes per phone number and purpose ("Login", "Registration", "Reset").
    QString issueCode(const QString& phoneNumber, const QString& purpose);
    QString lastCode(const QString& phoneNumber, const QString& purpose) const;
    // "" when accepted (the code is spent), else the error code given for an invalid code.
    QString checkCode(const QString& phoneNumber, const QString& purpose, const QString& code,
                      const QString& invalidCode, const QString& expiredCode);

    // Files.
    FakeFile& addFile(const QString& fileName, const QString& contentType, const QString& ownerId,
                      const QString& purpose, qint64 declaredSize);
    FakeFile* file(const QString& id);
    // Presigned addresses: "<origin>/storage/<kind>/<id>?X-Amz-Expires=..&X-Amz-Signature=..".
    QUrl presignedUrl(const QString& kind, const QString& id, qint64 lifetimeSecs) const;
    // "" when the signature holds and has not expired, else "expired" or "invalid".
    QString checkPresigned(const QString& kind, const QString& id, const QUrlQuery& query) const;

    static QString newId();

    // Servers, channels, members, invitations, messages and direct conversations.
    FakeCommunityState& community() { return _community; }

  private:
    struct TimedCode {
        QString value;
        QDateTime expiresAt;
    };
    struct RefreshEntry {
        QString userId;
        QDateTime expiresAt;
    };

    FakeTokenSigner _signer;
    QUrl _origin;
    qint64 _clockOffsetSecs = 0;
    QList<FakeUser> _users;
    QHash<QString, RefreshEntry> _refreshTokens;
    QHash<QString, TimedCode> _captchas;  // id -> answer
    QString _lastCaptchaId;
    QHash<QString, TimedCode> _codes;  // phone + "|" + purpose -> code
    QHash<QString, FakeFile> _files;
    FakeCommunityState _community{*this};
};

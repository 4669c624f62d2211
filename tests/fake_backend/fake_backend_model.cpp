/*
 * Keeps the fake back-end's users, tokens, captchas, one-time codes and files in memory and gives
 * routes the checks they need. Every expiry is measured against now(), the UTC wall clock plus an
 * offset that advanceClock moves, so tests can age tokens and codes without waiting. Access tokens
 * are signed by the FakeTokenSigner and accepted only with a valid signature, an unexpired exp and
 * a known user. Refresh tokens, captchas and codes are random values kept in hashes and removed
 * when spent. Presigned storage addresses are signed with the same signer's mac.
 */
#include "fake_backend/fake_backend_model.h"

#include <QRandomGenerator>
#include <QUrlQuery>
#include <QUuid>

namespace {

// A missing optional becomes JSON null, while a present but empty string stays a string.
QJsonValue optionalText(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Unlike optionalText, an empty string counts as absent and becomes JSON null.
QJsonValue textOrNull(const QString& value) {
    return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// Fills the requested number of bytes with random values from 0 to 255 and returns them
// base64url-encoded by the signer's helper.
QString randomText(int bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    for (char& c : data) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(FakeTokenSigner::base64Url(data));
}

}  // namespace

// Tag, phone and e-mail become null when empty; the avatar is null only when unset.
QJsonObject FakeUser::toAuthUserJson() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("username"), username},
            {QStringLiteral("tag"), textOrNull(tag)},
            {QStringLiteral("phoneNumber"), textOrNull(phoneNumber)},
            {QStringLiteral("email"), textOrNull(email)},
            {QStringLiteral("avatarFileId"), optionalText(avatarFileId)}};
}

// Unlike the auth form, the tag is always sent as text and the phone number is left out.
QJsonObject FakeUser::toProfileJson() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("username"), username},
            {QStringLiteral("tag"), tag},
            {QStringLiteral("email"), textOrNull(email)},
            {QStringLiteral("avatarFileId"), optionalText(avatarFileId)}};
}

FakeBackendModel::FakeBackendModel(QObject* parent) : QObject(parent) {}

// All expiry checks go through here, so advanceClock(3600) brings every stored deadline one hour
// nearer.
QDateTime FakeBackendModel::now() const {
    return QDateTime::currentDateTimeUtc().addSecs(_clockOffsetSecs);
}

QString FakeBackendModel::newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

FakeUser& FakeBackendModel::addUser(const QString& username, const QString& password,
                                    const QString& phoneNumber, const QString& email) {
    FakeUser user;
    user.id = newId();
    user.username = username;
    // Tags come from the user count before this one is added: the first user gets "1000", the
    // third "1002".
    user.tag = QStringLiteral("%1").arg(1000 + _users.size(), 4, 10, QLatin1Char('0'));
    user.phoneNumber = phoneNumber;
    user.email = email;
    user.password = password;
    _users.append(user);
    // The reference points into _users; another addUser can move the list's storage, so callers
    // should not keep it across one.
    return _users.last();
}

// Ids compare case-insensitively, so the upper-case form of a UUID still finds the user.
FakeUser* FakeBackendModel::user(const QString& id) {
    for (FakeUser& u : _users)
        if (u.id.compare(id, Qt::CaseInsensitive) == 0) return &u;
    return nullptr;
}

// Each user is checked in turn against user name, then e-mail (both case-insensitive), then phone
// number (exact); the first user with any match wins. Users without an e-mail or phone never match
// on those fields.
FakeUser* FakeBackendModel::userByIdentity(const QString& identity) {
    for (FakeUser& u : _users) {
        if (u.username.compare(identity, Qt::CaseInsensitive) == 0) return &u;
        if (!u.email.isEmpty() && u.email.compare(identity, Qt::CaseInsensitive) == 0) return &u;
        if (!u.phoneNumber.isEmpty() && u.phoneNumber == identity) return &u;
    }
    return nullptr;
}

FakeUser* FakeBackendModel::userByPhone(const QString& phoneNumber) {
    for (FakeUser& u : _users)
        if (!u.phoneNumber.isEmpty() && u.phoneNumber == phoneNumber) return &u;
    return nullptr;
}

FakeUser* FakeBackendModel::userByUsername(const QString& username) {
    for (FakeUser& u : _users)
        if (u.username.compare(username, Qt::CaseInsensitive) == 0) return &u;
    return nullptr;
}

// Claims are sub, unique_name, a fresh jti, iat and exp = iat + lifetime; issued at second 1000
// with 900 s, exp is 1900. An unknown user still gets a token, with an empty unique_name.
QString FakeBackendModel::issueAccessToken(const QString& userId, qint64 lifetimeSecs) {
    const FakeUser* u = user(userId);
    const qint64 issued = now().toSecsSinceEpoch();
    return _signer.sign({{QStringLiteral("sub"), userId},
                         {QStringLiteral("unique_name"), u ? u->username : QString()},
                         {QStringLiteral("jti"), newId()},
                         {QStringLiteral("iat"), issued},
                         {QStringLiteral("exp"), issued + lifetimeSecs}});
}

QString FakeBackendModel::issueRefreshToken(const QString& userId) {
    const QString token = randomText(32);
    // The entry expires refreshTokenLifetimeSecs after now(), 30 days by default.
    _refreshTokens.insert(token, {userId, now().addSecs(refreshTokenLifetimeSecs)});
    return token;
}

QJsonObject FakeBackendModel::issueSession(const QString& userId) {
    const FakeUser* u = user(userId);
    // For an unknown id the user field is an empty object, but both tokens are still issued.
    return {{QStringLiteral("accessToken"), issueAccessToken(userId)},
            {QStringLiteral("refreshToken"), issueRefreshToken(userId)},
            {QStringLiteral("user"), u ? u->toAuthUserJson() : QJsonObject()}};
}

bool FakeBackendModel::isRefreshTokenValid(const QString& refreshToken) const {
    const auto it = _refreshTokens.constFind(refreshToken);
    // Expiry is strict: a token whose deadline equals now() is already refused.
    return it != _refreshTokens.constEnd() && it->expiresAt > now();
}

std::optional<QString> FakeBackendModel::spendRefreshToken(const QString& refreshToken) {
    if (!isRefreshTokenValid(refreshToken)) return std::nullopt;
    // take removes the entry, so the same refresh token works only once.
    const QString userId = _refreshTokens.take(refreshToken).userId;
    return userId;
}

void FakeBackendModel::revokeRefreshToken(const QString& refreshToken) {
    _refreshTokens.remove(refreshToken);
}

void FakeBackendModel::forgetSessions() {
    _signer = FakeTokenSigner();
    _refreshTokens.clear();
}

std::optional<QString> FakeBackendModel::userIdForAccessToken(const QString& token) const {
    const auto claims = _signer.verify(token);
    if (!claims) return std::nullopt;
    // A token with exp 1900 is refused once now() reaches second 1900, not just after it.
    if (claims->value(QStringLiteral("exp")).toInteger() <= now().toSecsSinceEpoch())
        return std::nullopt;
    const QString id = claims->value(QStringLiteral("sub")).toString();
    // Signed, unexpired tokens for a user not in the list are refused. The cast is needed because
    // user() is not const.
    if (!const_cast<FakeBackendModel*>(this)->user(id)) return std::nullopt;
    return id;
}

std::optional<QString> FakeBackendModel::authenticate(const FakeRequest& request) const {
    const QString token = request.bearerToken();
    // With no bearer token the signer is not consulted at all.
    if (token.isEmpty()) return std::nullopt;
    return userIdForAccessToken(token);
}

FakeBackendModel::Captcha FakeBackendModel::createCaptcha() {
    static const QString alphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString answer;
    for (int i = 0; i < 5; ++i)
        answer += alphabet.at(QRandomGenerator::global()->bounded(alphabet.size()));
    const QString id = newId();
    _captchas.insert(id, {answer, now().addSecs(captchaLifetimeSecs)});
    // Tests read this to answer the newest captcha without knowing its id.
    _lastCaptchaId = id;
    return {id, answer};
}

QString FakeBackendModel::captchaAnswer(const QString& captchaId) const {
    // An unknown id yields an empty answer, because value() returns a default entry.
    return _captchas.value(captchaId).value;
}

QString FakeBackendModel::checkCaptcha(const QString& captchaId, const QString& answer) {
    // A missing captcha id is accepted only while captchaRequired is off.
    if (captchaId.isEmpty())
        return captchaRequired ? QStringLiteral("AUTH_CAPTCHA_REQUIRED") : QString();
    if (!_captchas.contains(captchaId)) return QStringLiteral("AUTH_CAPTCHA_INVALID");
    // The captcha is taken before expiry and answer are checked, so any check, even one with a
    // wrong answer, spends it.
    const TimedCode entry = _captchas.take(captchaId);
    if (entry.expiresAt <= now()) return QStringLiteral("AUTH_CAPTCHA_EXPIRED");
    // Surrounding spaces and letter case are ignored, so " k7qz2 " matches "K7QZ2".
    if (entry.value.compare(answer.trimmed(), Qt::CaseInsensitive) != 0)
        return QStringLiteral("AUTH_CAPTCHA_INVALID");
    return {};
}

QString FakeBackendModel::issueCode(const QString& phoneNumber, const QString& purpose) {
    // A draw below 1000000 padded to six digits: 4217 becomes "004217".
    const QString code = QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(1000000), 6,
                                                  10, QLatin1Char('0'));
    // A newer code for the same phone and purpose replaces the older one.
    _codes.insert(phoneNumber + QLatin1Char('|') + purpose,
                  {code, now().addSecs(codeLifetimeSecs)});
    return code;
}

QString FakeBackendModel::lastCode(const QString& phoneNumber, const QString& purpose) const {
    return _codes.value(phoneNumber + QLatin1Char('|') + purpose).value;
}

QString FakeBackendModel::checkCode(const QString& phoneNumber, const QString& purpose,
                                    const QString& code, const QString& invalidCode,
                                    const QString& expiredCode) {
    const QString key = phoneNumber + QLatin1Char('|') + purpose;
    const auto it = _codes.constFind(key);
    // A wrong code leaves the stored code in place, so the caller can retry. A mismatch is
    // reported as invalid even when the code has also expired.
    if (it == _codes.constEnd() || it->value != code) return invalidCode;
    if (it->expiresAt <= now()) return expiredCode;
    // Only an accepted code is removed; an expired one stays until a new code replaces it.
    _codes.remove(key);
    return {};
}

FakeFile& FakeBackendModel::addFile(const QString& fileName, const QString& contentType,
                                    const QString& ownerId, const QString& purpose,
                                    qint64 declaredSize) {
    FakeFile file;
    file.id = newId();
    file.fileName = fileName;
    file.contentType = contentType;
    file.ownerId = ownerId;
    file.purpose = purpose;
    file.declaredSize = declaredSize;
    return _files.insert(file.id, file).value();
}

FakeFile* FakeBackendModel::file(const QString& id) {
    // The id is lowered before lookup, which matches the keys because QUuid writes its text form
    // in lower case.
    const auto it = _files.find(id.toLower());
    return it == _files.end() ? nullptr : &it.value();
}

QUrl FakeBackendModel::presignedUrl(const QString& kind, const QString& id,
                                    qint64 lifetimeSecs) const {
    // The address carries an absolute deadline, not the lifetime: with now() at second 1000 and
    // 300 s, X-Amz-Expires is 1300.
    const qint64 expires = now().toSecsSinceEpoch() + lifetimeSecs;
    QUrl url = _origin;
    url.setPath(QStringLiteral("/storage/%1/%2").arg(kind, id));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("X-Amz-Expires"), QString::number(expires));
    // The signature is the signer's mac over "kind|id|expires", so changing any of the three in
    // the address breaks it.
    query.addQueryItem(QStringLiteral("X-Amz-Signature"),
                       QString::fromLatin1(_signer.mac((kind + QLatin1Char('|') + id +
                                                        QLatin1Char('|') + QString::number(expires))
                                                           .toUtf8())));
    url.setQuery(query);
    return url;
}

QString FakeBackendModel::checkPresigned(const QString& kind, const QString& id,
                                         const QUrlQuery& query) const {
    const QString expires = query.queryItemValue(QStringLiteral("X-Amz-Expires"));
    const QByteArray expected =
        _signer.mac((kind + QLatin1Char('|') + id + QLatin1Char('|') + expires).toUtf8());
    if (query.queryItemValue(QStringLiteral("X-Amz-Signature")).toLatin1() != expected)
        return QStringLiteral("invalid");
    // Strict like tokens: an address whose deadline equals now() counts as expired.
    if (expires.toLongLong() <= now().toSecsSinceEpoch()) return QStringLiteral("expired");
    return {};
}

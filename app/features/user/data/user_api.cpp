/*
 * Talks to the back-end's account endpoints for the signed-in user: it reads and updates the
 * profile, changes the password, and uploads an image in three steps. Profile replies from
 * updateProfile go through profileObject, which accepts either the profile itself or an object
 * that wraps it under "user". updateProfile tries the newer path first and moves to the older one
 * only on 400, 404 or 405. uploadAvatar must run presign, storage PUT and complete in that order:
 * the PUT uses the URL from the presign reply, and the complete step uses its id.
 */
#include "features/user/data/user_api.h"

#include <QJsonObject>

#include "core/network/api_client.h"
#include "core/utils/errors.h"
#include "core/utils/json_text.h"

namespace {

// Unwraps a reply such as {"user": {...}} to its inner value. A reply with no "user" key, or a
// null one, is taken as the profile itself. Anything that is still not an object, such as an
// array, throws.
QJsonObject profileObject(const QJsonValue& reply) {
    QJsonValue profile = reply;
    if (reply.isObject()) {
        const QJsonValue inner = reply.toObject().value(QLatin1String("user"));
        if (!inner.isNull() && !inner.isUndefined()) profile = inner;
    }
    if (!profile.isObject()) throw AppException(QStringLiteral("Invalid profile response"));
    return profile.toObject();
}

// Only the fields set in the update are written, in a fixed order: username, email, avatarFileId.
// An update with none set sends {}.
OrderedJson profileBody(const UserApi::ProfileUpdate& update) {
    OrderedJson body = OrderedJson::object();
    if (update.username) body.set(QStringLiteral("username"), *update.username);
    if (update.email) body.set(QStringLiteral("email"), *update.email);
    if (update.avatarFileId) body.set(QStringLiteral("avatarFileId"), *update.avatarFileId);
    return body;
}

// These are the only statuses that make updateProfile retry on the older path.
bool fallsBack(int status) {
    return status == 400 || status == 404 || status == 405;
}

// The request targets the presigned URL, parsed tolerantly. Its one header is the image's content
// type, and it uses the API client's transfer timeout.
HttpRequest storagePut(const QString& uploadUrl, const QString& contentType,
                       const QByteArray& bytes) {
    return HttpRequest{"PUT",
                       QUrl(uploadUrl, QUrl::TolerantMode),
                       HttpHeaders{{"Content-Type", contentType.toUtf8()}},
                       bytes,
                       ApiClient::transferTimeout,
                       nullptr};
}

}  // namespace

// Chooses the type from the text after the last dot, ignoring case. With no dot, lastIndexOf gives
// -1, so the whole name is compared. For example, "Photo.PNG" gives "png" and so image/png. Any
// other ending, including jpg or none, gives image/jpeg.
QString UserApi::imageContentType(const QString& fileName) {
    const QString lower = fileName.toLower();
    const QString ending = lower.mid(lower.lastIndexOf(QLatin1Char('.')) + 1);
    if (ending == QLatin1String("png")) return QStringLiteral("image/png");
    if (ending == QLatin1String("webp")) return QStringLiteral("image/webp");
    if (ending == QLatin1String("gif")) return QStringLiteral("image/gif");
    return QStringLiteral("image/jpeg");
}

QCoro::Task<UserProfileDto> UserApi::getCurrentUser() {
    const QJsonValue reply = co_await _api.get(QStringLiteral("/api/users/me"));
    // Unlike updateProfile, this reply is not unwrapped from a "user" key; it must be the profile
    // object itself.
    if (!reply.isObject()) throw AppException(QStringLiteral("Invalid profile response"));
    co_return UserProfileDto::fromJson(reply.toObject());
}

QCoro::Task<UserProfileDto> UserApi::updateProfile(ProfileUpdate update) {
    const OrderedJson body = profileBody(update);
    QJsonValue reply;
    std::optional<ApiErrorException> first;
    try {
        reply = co_await _api.put(QStringLiteral("/api/users/me/profile"), body);
    } catch (const ApiErrorException& error) {
        // Only a back-end that does not know the newer path, or refuses its body, gets the
        // older one; any other failure is the answer.
        if (!fallsBack(error.statusCode())) throw;
        first = error;
    }
    // This is reached only after a 400, 404 or 405 from the newer path; the same body goes to the
    // older one.
    if (first) {
        try {
            reply = co_await _api.put(QStringLiteral("/api/users/me"), body);
        } catch (...) {
            // After a 400 the first reply carries the real validation error.
            if (first->statusCode() == 400) throw *first;
            throw;
        }
    }
    co_return UserProfileDto::fromJson(profileObject(reply));
}

QCoro::Task<void> UserApi::changePassword(QString currentPassword, QString newPassword) {
    OrderedJson body = OrderedJson::object();
    body.set(QStringLiteral("currentPassword"), currentPassword);
    body.set(QStringLiteral("newPassword"), newPassword);
    co_await _api.put(QStringLiteral("/api/users/me/change-password"), body);
}

QCoro::Task<QString> UserApi::uploadAvatar(QByteArray bytes, QString fileName) {
    const QString contentType = imageContentType(fileName);
    OrderedJson presignBody = OrderedJson::object();
    presignBody.set(QStringLiteral("fileName"), fileName);
    presignBody.set(QStringLiteral("contentType"), contentType);
    presignBody.set(QStringLiteral("size"), static_cast<qint64>(bytes.size()));
    // Files up to avatarPurposeLimit bytes (262144) ask for purpose "avatar", and larger ones ask
    // for "chat". For example, a 300000-byte image is presigned as "chat".
    presignBody.set(QStringLiteral("purpose"), bytes.size() <= avatarPurposeLimit
                                                   ? QStringLiteral("avatar")
                                                   : QStringLiteral("chat"));
    const QJsonValue presign =
        co_await _api.post(QStringLiteral("/api/files/presign"), presignBody);
    // toObject on a non-object yields an empty object, so reading the fields before the isObject
    // check does not fail. A missing or empty uploadUrl or id also throws below.
    const QJsonObject object = presign.toObject();
    const auto uploadUrl = optionalJsonText(object.value(QLatin1String("uploadUrl")));
    const auto fileId = optionalJsonText(object.value(QLatin1String("id")));
    if (!presign.isObject() || !uploadUrl || !fileId || uploadUrl->isEmpty() || fileId->isEmpty())
        throw AppException(QStringLiteral("Invalid presign response"));

    // Straight to the storage: no bearer token, no JSON, no refresh.
    const HttpResponse stored =
        co_await _api.transport().send(storagePut(*uploadUrl, contentType, bytes));
    // Any status outside 2xx throws here, so the file is never completed.
    if (stored.status < 200 || stored.status > 299)
        throw AppException(QStringLiteral("File storage upload failed (%1)").arg(stored.status));

    // The presigned id is confirmed and then returned to the caller.
    OrderedJson complete = OrderedJson::object();
    complete.set(QStringLiteral("id"), *fileId);
    co_await _api.post(QStringLiteral("/api/files/complete"), complete);
    co_return *fileId;
}

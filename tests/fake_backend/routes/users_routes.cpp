/*
 * Mounts the signed-in user's account routes on the fake router: reading the profile, two
 * profile-update paths and a password change. Every handler first resolves the caller through the
 * model's authenticate and answers unauthorized when that yields nothing. Both update paths share
 * one handler factory and the applyProfile helper. That helper checks every field present in the
 * body before writing any of them, so a rejected request leaves the stored user unchanged.
 * Handlers change the stored user in place, so later requests see the update.
 */
#include "fake_backend/routes/users_routes.h"

#include <QJsonObject>

#include "fake_backend/fake_backend_model.h"
#include "fake_backend/fake_router.h"

namespace {

// Applies a profile update; returns the error code, or "" when it was applied.
QString applyProfile(FakeBackendModel& model, FakeUser& user, const QJsonObject& body) {
    // Only fields present in the body are checked. A username made only of spaces counts as
    // missing, and a name held by another user is taken, while the caller's own current name
    // passes.
    if (body.contains(QLatin1String("username"))) {
        const QString username = body.value(QLatin1String("username")).toString();
        if (username.trimmed().isEmpty()) return QStringLiteral("AUTH_USERNAME_REQUIRED");
        const FakeUser* other = model.userByUsername(username);
        if (other && other->id != user.id) return QStringLiteral("AUTH_USERNAME_TAKEN");
    }
    // An empty email passes and is stored later, which clears the address. A non-empty one needs
    // an "@" and must not already identify a different user.
    if (body.contains(QLatin1String("email"))) {
        const QString email = body.value(QLatin1String("email")).toString();
        if (!email.isEmpty() && !email.contains(QLatin1Char('@')))
            return QStringLiteral("AUTH_EMAIL_INVALID");
        const FakeUser* other = email.isEmpty() ? nullptr : model.userByIdentity(email);
        if (other && other->id != user.id) return QStringLiteral("AUTH_EMAIL_TAKEN");
    }
    if (body.contains(QLatin1String("avatarFileId"))) {
        const QJsonValue value = body.value(QLatin1String("avatarFileId"));
        const QString id = value.toString();
        // A null or empty id means removing the avatar and needs no file. Any other id must name a
        // file in the model that is marked completed.
        if (!value.isNull() && !id.isEmpty()) {
            const FakeFile* file = model.file(id);
            if (!file || !file->completed) return QStringLiteral("FILE_NOT_FOUND");
        }
    }
    // Writing starts only after every check above has passed.
    if (body.contains(QLatin1String("username")))
        user.username = body.value(QLatin1String("username")).toString();
    if (body.contains(QLatin1String("email")))
        user.email = body.value(QLatin1String("email")).toString();
    if (body.contains(QLatin1String("avatarFileId"))) {
        const QString id = body.value(QLatin1String("avatarFileId")).toString();
        // An empty string, including what a JSON null converts to, is stored as no avatar.
        user.avatarFileId = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    }
    return {};
}

}  // namespace

void FakeUsersRoutes::mount(FakeRouter& router, FakeBackendModel& model) {
    // The handlers outlive this call, so they capture the model by pointer; the model has to stay
    // alive as long as the router keeps them.
    FakeBackendModel* m = &model;

    router.add("GET", QStringLiteral("/api/users/me"), [m](const FakeRequest& request) {
        const auto userId = m->authenticate(request);
        if (!userId) return FakeReply::unauthorized();
        return FakeReply::json(m->user(*userId)->toProfileJson());
    });

    // The newer path wraps the profile in "user"; the older one answers it bare.
    const auto update = [m](bool wrapped) {
        // Returns the handler itself with the flag copied in, so the two routes below get separate
        // handlers that differ only in the shape of the reply.
        return [m, wrapped](const FakeRequest& request) {
            const auto userId = m->authenticate(request);
            if (!userId) return FakeReply::unauthorized();
            // A body that is not a JSON object is refused before any field is read.
            if (!request.bodyIsJsonObject())
                return FakeReply::error(400, QStringLiteral("INVALID_BODY"));
            FakeUser& user = *m->user(*userId);
            // Any non-empty error code from applyProfile becomes a 400 reply carrying that code.
            if (const QString error = applyProfile(*m, user, request.json()); !error.isEmpty())
                return FakeReply::error(400, error);
            const QJsonObject profile = user.toProfileJson();
            return FakeReply::json(wrapped ? QJsonObject{{QStringLiteral("user"), profile}}
                                           : profile);
        };
    };
    router.add("PUT", QStringLiteral("/api/users/me/profile"), update(true));
    router.add("PUT", QStringLiteral("/api/users/me"), update(false));

    router.add("PUT", QStringLiteral("/api/users/me/change-password"),
               [m](const FakeRequest& request) {
                   const auto userId = m->authenticate(request);
                   if (!userId) return FakeReply::unauthorized();
                   const QJsonObject body = request.json();
                   FakeUser& user = *m->user(*userId);
                   // The current password is compared before the new one's length, so a wrong
                   // current password sent with a five-character new one still yields
                   // AUTH_INVALID_CREDENTIALS.
                   if (body.value(QLatin1String("currentPassword")).toString() != user.password)
                       return FakeReply::error(400, QStringLiteral("AUTH_INVALID_CREDENTIALS"));
                   const QString password = body.value(QLatin1String("newPassword")).toString();
                   // Six characters is the minimum: a six-letter password passes, while "12345"
                   // gives AUTH_PASSWORD_TOO_SHORT.
                   if (password.size() < 6)
                       return FakeReply::error(400, QStringLiteral("AUTH_PASSWORD_TOO_SHORT"));
                   user.password = password;
                   // A successful change answers 204 with no body.
                   return FakeReply::empty(204);
               });
}

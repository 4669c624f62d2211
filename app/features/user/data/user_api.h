#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

#include "features/user/data/user_profile_dto.h"

class ApiClient;

// The REST client of the signed-in user's own account, with the presigned image upload that
// serves avatars and server icons.
class UserApi {
  public:
    // The fields to change; those left empty are not sent.
    struct ProfileUpdate {
        std::optional<QString> username;
        std::optional<QString> email;
        std::optional<QString> avatarFileId;
    };

    explicit UserApi(ApiClient& api) : _api(api) {}

    QCoro::Task<UserProfileDto> getCurrentUser();
    QCoro::Task<UserProfileDto> updateProfile(ProfileUpdate update);
    QCoro::Task<void> changePassword(QString currentPassword, QString newPassword);
    // Presign, PUT to the storage, complete; yields the new file id.
    QCoro::Task<QString> uploadAvatar(QByteArray bytes, QString fileName);

    static QString imageContentType(const QString& fileName);
    static constexpr qint64 avatarPurposeLimit = 262144;

  private:
    ApiClient& _api;
};

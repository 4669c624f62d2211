#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The profile the back-end returns for the signed-in user.
struct UserProfileDto {
    QString id;
    QString username;
    QString tag;
    std::optional<QString> email;
    std::optional<QString> avatarFileId;

    static UserProfileDto fromJson(const QJsonObject& json);
    bool operator==(const UserProfileDto&) const = default;
};

#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "core/utils/ordered_json.h"
#include "features/server/data/server_role_dto.h"

// A member of a server with its roles, in the order the server sent them. Read from camelCase,
// PascalCase or snake_case keys; written camelCase only.
struct ServerMemberDto {
    QString id;  // the membership id
    QString serverId;
    QString userId;
    QString username;
    QString tag;
    std::optional<QString> nickname;
    std::optional<QString> avatarFileId;
    QDateTime joinedAt;
    QList<ServerRoleDto> roles;

    // Throws when "roles" is not a list or a role cannot be read.
    static ServerMemberDto fromJson(const QJsonObject& json);
    OrderedJson toJson() const;
    bool operator==(const ServerMemberDto&) const = default;
};

#pragma once

#include <QJsonObject>

#include "core/utils/ordered_json.h"

// The signed-in user's rights in one server; every right is false unless granted.
struct ServerPermissionsDto {
    bool isOwner = false;
    bool canCreateChannel = false;
    bool canInviteMembers = false;
    bool canManageServer = false;
    bool canManageRoles = false;
    bool canKickMembers = false;
    bool canMuteMembers = false;
    bool canMoveOrDisconnectMembers = false;

    static ServerPermissionsDto fromJson(const QJsonObject& json);
    OrderedJson toJson() const;

    bool operator==(const ServerPermissionsDto&) const = default;
};

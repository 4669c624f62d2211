/*
 * Reads and writes the signed-in user's rights in a server. Unlike members and voice states, only
 * the camelCase keys are read. toJson writes the same eight keys, so a stored copy reads back
 * equal. A new right needs a field, a line in fromJson and one in toJson.
 */
#include "features/server/data/server_permissions_dto.h"

#include "core/utils/json_fields.h"

using namespace JsonFields;

ServerPermissionsDto ServerPermissionsDto::fromJson(const QJsonObject& json) {
    ServerPermissionsDto p;
    p.isOwner = flag(json, {"isOwner"});
    p.canCreateChannel = flag(json, {"canCreateChannel"});
    p.canInviteMembers = flag(json, {"canInviteMembers"});
    p.canManageServer = flag(json, {"canManageServer"});
    p.canManageRoles = flag(json, {"canManageRoles"});
    p.canKickMembers = flag(json, {"canKickMembers"});
    p.canMuteMembers = flag(json, {"canMuteMembers"});
    p.canMoveOrDisconnectMembers = flag(json, {"canMoveOrDisconnectMembers"});
    return p;
}

OrderedJson ServerPermissionsDto::toJson() const {
    return OrderedJson::object({
        {"isOwner", isOwner},
        {"canCreateChannel", canCreateChannel},
        {"canInviteMembers", canInviteMembers},
        {"canManageServer", canManageServer},
        {"canManageRoles", canManageRoles},
        {"canKickMembers", canKickMembers},
        {"canMuteMembers", canMuteMembers},
        {"canMoveOrDisconnectMembers", canMoveOrDisconnectMembers},
    });
}

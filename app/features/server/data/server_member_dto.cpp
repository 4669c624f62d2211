/*
 * Reads a member, with its roles, from a reply and writes it back for storage. fromJson accepts
 * several key spellings per field. toJson formats joinedAt through IsoDateTime and writes each
 * role with its own toJson, keeping the roles in their read order.
 */
#include "features/server/data/server_member_dto.h"

#include "core/utils/iso_date_time.h"
#include "core/utils/json_fields.h"

using namespace JsonFields;

ServerMemberDto ServerMemberDto::fromJson(const QJsonObject& json) {
    ServerMemberDto m;
    m.id = string(json, {"id", "Id"});
    m.serverId = string(json, {"serverId", "ServerId", "server_id"});
    m.userId = string(json, {"userId", "UserId", "user_id"});
    m.username = string(json, {"username", "Username", "user_name"});
    m.tag = string(json, {"tag", "Tag"});
    m.nickname = optionalString(json, {"nickname", "Nickname"});
    m.avatarFileId = optionalString(json, {"avatarFileId", "AvatarFileId", "avatar_file_id"});
    m.joinedAt = dateTime(json, {"joinedAt", "JoinedAt", "joined_at"});
    // Role entries that are not objects are skipped. Each kept one is read by
    // ServerRoleDto::fromJson.
    for (const QJsonArray roles = array(json, {"roles", "Roles"}); const QJsonValue& role : roles) {
        if (role.isObject()) m.roles.append(ServerRoleDto::fromJson(role.toObject()));
    }
    return m;
}

OrderedJson ServerMemberDto::toJson() const {
    OrderedJson roleList = OrderedJson::array();
    for (const ServerRoleDto& role : roles) roleList.append(role.toJson());
    return OrderedJson::object({
        {"id", id},
        {"serverId", serverId},
        {"userId", userId},
        {"username", username},
        {"tag", tag},
        {"nickname", nickname},
        {"avatarFileId", avatarFileId},
        {"joinedAt", IsoDateTime::format(joinedAt)},
        {"roles", roleList},
    });
}

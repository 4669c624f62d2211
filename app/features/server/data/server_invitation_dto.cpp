/*
 * Reads a pending server invitation, accepting camelCase or PascalCase for each of its four string
 * keys.
 */
#include "features/server/data/server_invitation_dto.h"

#include "core/utils/json_fields.h"

using namespace JsonFields;

ServerInvitationDto ServerInvitationDto::fromJson(const QJsonObject& json) {
    ServerInvitationDto i;
    i.id = string(json, {"id", "Id"});
    i.serverId = string(json, {"serverId", "ServerId"});
    i.serverName = string(json, {"serverName", "ServerName"});
    i.inviterUsername = string(json, {"inviterUsername", "InviterUsername"});
    return i;
}

/*
 * Reads one invite link from camelCase or PascalCase keys. isValid is read with flagUnlessFalse,
 * unlike the other flags, in line with its default of true.
 */
#include "features/server/data/server_invite_link_dto.h"

#include "core/utils/json_fields.h"

using namespace JsonFields;

ServerInviteLinkDto ServerInviteLinkDto::fromJson(const QJsonObject& json) {
    ServerInviteLinkDto l;
    l.id = string(json, {"id", "Id"});
    l.code = string(json, {"code", "Code"});
    l.isPermanent = flag(json, {"isPermanent", "IsPermanent"});
    l.usesCount = integer(json, {"usesCount", "UsesCount"});
    l.isRevoked = flag(json, {"isRevoked", "IsRevoked"});
    l.isValid = flagUnlessFalse(json, {"isValid", "IsValid"});
    return l;
}

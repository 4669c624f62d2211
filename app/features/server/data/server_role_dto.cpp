/*
 * Reads and writes one server role using the same camelCase keys both ways. A role without a
 * colour falls back to defaultColor. The permission bits are read as a 64-bit integer, so bits
 * above the 32nd survive the round trip.
 */
#include "features/server/data/server_role_dto.h"

#include "core/utils/json_fields.h"

using namespace JsonFields;

ServerRoleDto ServerRoleDto::fromJson(const QJsonObject& json) {
    ServerRoleDto r;
    r.id = string(json, {"id"});
    r.serverId = string(json, {"serverId"});
    r.name = string(json, {"name"});
    // The third argument is the fallback when "color" is absent.
    r.color = string(json, {"color"}, defaultColor);
    r.position = integer(json, {"position"});
    r.permissions = integer64(json, {"permissions"});
    r.isDefault = flag(json, {"isDefault"});
    r.memberCount = integer(json, {"memberCount"});
    return r;
}

OrderedJson ServerRoleDto::toJson() const {
    return OrderedJson::object({
        {"id", id},
        {"serverId", serverId},
        {"name", name},
        {"color", color},
        {"position", position},
        {"permissions", permissions},
        {"isDefault", isDefault},
        {"memberCount", memberCount},
    });
}

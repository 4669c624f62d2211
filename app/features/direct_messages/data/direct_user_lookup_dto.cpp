/*
 * Reads the user-lookup reply into its DTO field by field, with isSelf read through flag; only
 * reading is provided.
 */
#include "features/direct_messages/data/direct_user_lookup_dto.h"

#include "core/utils/json_fields.h"

using namespace JsonFields;

DirectUserLookupDto DirectUserLookupDto::fromJson(const QJsonObject& json) {
    DirectUserLookupDto l;
    l.userId = string(json, {"userId"});
    l.username = string(json, {"username"});
    l.tag = string(json, {"tag"});
    l.isSelf = flag(json, {"isSelf"});
    return l;
}

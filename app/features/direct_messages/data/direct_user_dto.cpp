/*
 * Maps the conversation partner to and from JSON; avatarFileId stays optional both ways, while
 * userId and username are read as plain strings.
 */
#include "features/direct_messages/data/direct_user_dto.h"

#include "core/utils/json_fields.h"

using namespace JsonFields;

DirectUserDto DirectUserDto::fromJson(const QJsonObject& json) {
    DirectUserDto u;
    u.userId = string(json, {"userId"});
    u.username = string(json, {"username"});
    u.avatarFileId = optionalString(json, {"avatarFileId"});
    return u;
}

OrderedJson DirectUserDto::toJson() const {
    return OrderedJson::object({
        {"userId", userId},
        {"username", username},
        {"avatarFileId", avatarFileId},
    });
}

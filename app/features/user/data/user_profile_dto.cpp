/*
 * Builds the profile from one reply object. id, username and tag go through jsonText; email and
 * avatarFileId go through optionalJsonText and are kept as optionals.
 */
#include "features/user/data/user_profile_dto.h"

#include "core/utils/json_text.h"

UserProfileDto UserProfileDto::fromJson(const QJsonObject& json) {
    const auto field = [&json](const char* key) {
        return json.value(QLatin1String(key));
    };
    return {jsonText(field("id")), jsonText(field("username")), jsonText(field("tag")),
            optionalJsonText(field("email")), optionalJsonText(field("avatarFileId"))};
}

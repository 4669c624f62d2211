/*
 * Converts a signed-in user between a JSON object and AuthUserDto. fromJson reads id and username
 * as plain text and the other four keys as optional text. toJson writes all six back in a fixed
 * order.
 */
#include "features/auth/data/auth_user_dto.h"

#include "core/utils/json_text.h"

AuthUserDto::AuthUserDto(QString id, QString username, std::optional<QString> tag,
                         std::optional<QString> phoneNumber, std::optional<QString> email,
                         std::optional<QString> avatarFileId)
    : _id(std::move(id)),
      _username(std::move(username)),
      _tag(std::move(tag)),
      _phoneNumber(std::move(phoneNumber)),
      _email(std::move(email)),
      _avatarFileId(std::move(avatarFileId)) {}

// The lambda only shortens the six lookups; each key is read once, straight from the object.
AuthUserDto AuthUserDto::fromJson(const QJsonObject& json) {
    const auto field = [&json](const char* key) {
        return json.value(QLatin1String(key));
    };
    return AuthUserDto(jsonText(field("id")), jsonText(field("username")),
                       optionalJsonText(field("tag")), optionalJsonText(field("phoneNumber")),
                       optionalJsonText(field("email")), optionalJsonText(field("avatarFileId")));
}

// The order of the set calls below fixes the key order of the output. A new field needs a key here
// and a read in fromJson.
OrderedJson AuthUserDto::toJson() const {
    OrderedJson json = OrderedJson::object();
    json.set(QStringLiteral("id"), _id);
    json.set(QStringLiteral("username"), _username);
    json.set(QStringLiteral("tag"), _tag);
    json.set(QStringLiteral("phoneNumber"), _phoneNumber);
    json.set(QStringLiteral("email"), _email);
    json.set(QStringLiteral("avatarFileId"), _avatarFileId);
    return json;
}

/*
 * Declares the value type for a signed-in user: two required strings and four optional ones. It
 * can be built directly or from a reply object, written back as ordered JSON, and compared field
 * by field.
 */
#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

#include "core/utils/ordered_json.h"

// A signed-in user.
class AuthUserDto {
  public:
    // Only id and username are required. The trailing optionals default to nullopt, so callers may
    // pass just the leading ones.
    AuthUserDto(QString id, QString username, std::optional<QString> tag = std::nullopt,
                std::optional<QString> phoneNumber = std::nullopt,
                std::optional<QString> email = std::nullopt,
                std::optional<QString> avatarFileId = std::nullopt);

    static AuthUserDto fromJson(const QJsonObject& json);
    // All six keys in order; an absent field is null.
    OrderedJson toJson() const;

    const QString& id() const { return _id; }
    const QString& username() const { return _username; }
    const std::optional<QString>& tag() const { return _tag; }
    const std::optional<QString>& phoneNumber() const { return _phoneNumber; }
    const std::optional<QString>& email() const { return _email; }
    const std::optional<QString>& avatarFileId() const { return _avatarFileId; }

    // The defaulted equality compares all six fields, so an optional holding an empty string
    // differs from an absent one.
    bool operator==(const AuthUserDto&) const = default;

  private:
    QString _id;
    QString _username;
    std::optional<QString> _tag;
    std::optional<QString> _phoneNumber;
    std::optional<QString> _email;
    std::optional<QString> _avatarFileId;
};

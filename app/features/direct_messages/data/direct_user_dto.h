#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

#include "core/utils/ordered_json.h"

// The other participant of a direct conversation.
struct DirectUserDto {
    QString userId;
    QString username;
    std::optional<QString> avatarFileId;

    static DirectUserDto fromJson(const QJsonObject& json);
    OrderedJson toJson() const;
};

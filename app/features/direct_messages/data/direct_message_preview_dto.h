#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "core/utils/ordered_json.h"

// The last message of a conversation, as the conversation list shows it.
struct DirectMessagePreviewDto {
    QString id;
    QString senderId;
    std::optional<QString> text;
    bool hasAttachments = false;
    QDateTime createdAt;

    static DirectMessagePreviewDto fromJson(const QJsonObject& json);
    OrderedJson toJson() const;
};

#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "core/utils/ordered_json.h"
#include "features/direct_messages/data/direct_message_preview_dto.h"
#include "features/direct_messages/data/direct_user_dto.h"

// One entry of the conversation list; also the cached form of that list.
struct DirectConversationSummaryDto {
    QString id;
    DirectUserDto partner;
    QDateTime createdAt;
    QDateTime lastMessageAt;
    std::optional<DirectMessagePreviewDto> lastMessage;

    // Throws when "partner" or "lastMessage" is present and not an object.
    static DirectConversationSummaryDto fromJson(const QJsonObject& json);
    OrderedJson toJson() const;
};

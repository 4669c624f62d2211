#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "core/utils/ordered_json.h"
#include "features/chat/data/chat_attachment_dto.h"

// One message of a channel or of a direct conversation. Never changed once built; holders share
// it through `ChatMessagePtr`.
struct ChatMessageDto {
    QString id;
    QString channelId;  // the channel, or the conversation of a direct message
    QString userId;
    QString username;
    std::optional<QString> avatarFileId;
    std::optional<QString> text;
    QDateTime createdAt;
    std::optional<QDateTime> editedAt;
    std::optional<QDateTime> deletedForEveryoneAt;
    QList<ChatAttachmentDto> attachments;
    // "createdAt" as received. The back-end keeps finer than milliseconds, so paging with this
    // text does not skip messages that share a millisecond at a page boundary.
    QString createdAtText;

    // Reads the channel keys, falling back to the direct-message keys ("conversationId",
    // "senderId", "senderUsername", "senderAvatarFileId"). Throws when "attachments" is not a
    // list or an attachment cannot be read.
    static ChatMessageDto fromJson(const QJsonObject& json);
    // The cache form: ten keys, channel names only.
    OrderedJson toJson() const;

    // The creation time for the "before" query: the received text while it still names
    // `createdAt`, else `createdAt` written as ISO 8601.
    QString beforeCursor() const;
};

using ChatMessagePtr = std::shared_ptr<const ChatMessageDto>;

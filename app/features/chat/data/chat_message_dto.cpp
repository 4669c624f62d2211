/*
 * Converts messages between back-end JSON, which may use channel or direct-message key names, and
 * the cache JSON, which uses channel names only. fromJson keeps the received creation text only
 * when it parses. beforeCursor, and toJson through it, rely on that text to keep paging cursors
 * exact.
 */
#include "features/chat/data/chat_message_dto.h"

#include "core/utils/iso_date_time.h"
#include "core/utils/json_fields.h"
#include "core/utils/json_text.h"

using namespace JsonFields;

namespace {

// An absent time gives a default-constructed OrderedJson, so the key is written either way.
OrderedJson writeOptionalTime(const std::optional<QDateTime>& time) {
    if (!time) return OrderedJson();
    return IsoDateTime::format(*time);
}

}  // namespace

ChatMessageDto ChatMessageDto::fromJson(const QJsonObject& json) {
    ChatMessageDto m;
    m.id = string(json, {"id"});
    m.channelId = string(json, {"channelId", "conversationId"});
    m.userId = string(json, {"userId", "senderId"});
    m.username = string(json, {"username", "senderUsername"});
    m.avatarFileId = optionalString(json, {"avatarFileId", "senderAvatarFileId"});
    m.text = optionalString(json, {"text"});
    const QString createdText = jsonText(pick(json, {"createdAt"}));
    if (auto parsed = IsoDateTime::parse(createdText)) {
        m.createdAt = *parsed;
        m.createdAtText = createdText;
    } else {
        // A missing or unreadable "createdAt" takes the current time and leaves createdAtText
        // empty, so beforeCursor writes that time instead.
        m.createdAt = QDateTime::currentDateTime();
    }
    m.editedAt = optionalDateTime(json, {"editedAt"});
    m.deletedForEveryoneAt = optionalDateTime(json, {"deletedForEveryoneAt"});
    const QJsonArray items = array(json, {"attachments"});
    m.attachments.reserve(items.size());
    for (const QJsonValue& item : items) {
        // List entries that are not objects are skipped without error.
        if (item.isObject()) m.attachments.append(ChatAttachmentDto::fromJson(item.toObject()));
    }
    return m;
}

OrderedJson ChatMessageDto::toJson() const {
    OrderedJson attachmentList = OrderedJson::array();
    for (const ChatAttachmentDto& a : attachments) attachmentList.append(a.toJson());
    // "createdAt" goes through beforeCursor, so the cache keeps the back-end's finer text and a
    // later fromJson reads it back unchanged.
    return OrderedJson::object({
        {"id", id},
        {"channelId", channelId},
        {"userId", userId},
        {"username", username},
        {"avatarFileId", avatarFileId},
        {"text", text},
        {"createdAt", beforeCursor()},
        {"editedAt", writeOptionalTime(editedAt)},
        {"deletedForEveryoneAt", writeOptionalTime(deletedForEveryoneAt)},
        {"attachments", attachmentList},
    });
}

QString ChatMessageDto::beforeCursor() const {
    if (!createdAtText.isEmpty()) {
        const auto parsed = IsoDateTime::parse(createdAtText);
        // The received text is used only while it still parses to exactly createdAt; otherwise
        // createdAt is written afresh as ISO text.
        if (parsed && *parsed == createdAt) return createdAtText;
    }
    return IsoDateTime::format(createdAt);
}

/*
 * Reads and writes the last-message preview of the conversation list field by field through the
 * JsonFields helpers, with the date written back through IsoDateTime::format.
 */
#include "features/direct_messages/data/direct_message_preview_dto.h"

#include "core/utils/iso_date_time.h"
#include "core/utils/json_fields.h"

using namespace JsonFields;

DirectMessagePreviewDto DirectMessagePreviewDto::fromJson(const QJsonObject& json) {
    DirectMessagePreviewDto p;
    p.id = string(json, {"id"});
    p.senderId = string(json, {"senderId"});
    // text stays optional; the sidebar tile hides its last-message line when the text is absent or
    // empty.
    p.text = optionalString(json, {"text"});
    p.hasAttachments = flag(json, {"hasAttachments"});
    p.createdAt = dateTime(json, {"createdAt"});
    return p;
}

OrderedJson DirectMessagePreviewDto::toJson() const {
    return OrderedJson::object({
        {"id", id},
        {"senderId", senderId},
        {"text", text},
        {"hasAttachments", hasAttachments},
        {"createdAt", IsoDateTime::format(createdAt)},
    });
}

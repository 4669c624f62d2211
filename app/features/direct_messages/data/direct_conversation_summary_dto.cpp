/*
 * Converts one conversation-list entry between the server's JSON and the DTO, and writes it back
 * as ordered JSON. The nested partner and last-message objects go through their own DTOs' fromJson
 * and toJson.
 */
#include "features/direct_messages/data/direct_conversation_summary_dto.h"

#include "core/utils/iso_date_time.h"
#include "core/utils/json_fields.h"

using namespace JsonFields;

DirectConversationSummaryDto DirectConversationSummaryDto::fromJson(const QJsonObject& json) {
    DirectConversationSummaryDto c;
    c.id = string(json, {"id"});
    // An absent partner is parsed from an empty object rather than skipped, so partner is always
    // built by DirectUserDto::fromJson.
    c.partner = DirectUserDto::fromJson(optionalObject(json, {"partner"}).value_or(QJsonObject()));
    c.createdAt = dateTime(json, {"createdAt"});
    c.lastMessageAt = dateTime(json, {"lastMessageAt"});
    if (const auto last = optionalObject(json, {"lastMessage"}))
        c.lastMessage = DirectMessagePreviewDto::fromJson(*last);
    return c;
}

OrderedJson DirectConversationSummaryDto::toJson() const {
    return OrderedJson::object({
        {"id", id},
        {"partner", partner.toJson()},
        {"createdAt", IsoDateTime::format(createdAt)},
        {"lastMessageAt", IsoDateTime::format(lastMessageAt)},
        {"lastMessage", lastMessage ? lastMessage->toJson() : OrderedJson()},
    });
}

/*
 * Wraps the direct-message REST endpoints. Each method awaits one ApiClient call, then turns the
 * reply into DTOs with the ApiReplies helpers or the DTOs' fromJson. Messages come back as shared
 * pointers to const ChatMessageDto, the same type the channel chat uses, and request bodies are
 * OrderedJson values built before the await.
 */
#include "features/direct_messages/data/direct_messages_api.h"

#include "core/constants/api_constants.h"
#include "core/network/api_client.h"
#include "core/network/api_replies.h"

namespace {

const char* const invalidDirectMessage = "Invalid message response";
constexpr QLatin1StringView messagesPath("/api/direct-messages/messages");

// Wraps the parsed message in a shared pointer to const, so every holder of one reply sees the
// same message and none can change it.
ChatMessagePtr readDirectMessage(const QJsonObject& json) {
    return std::make_shared<const ChatMessageDto>(ChatMessageDto::fromJson(json));
}

}  // namespace

QCoro::Task<QList<DirectConversationSummaryDto>> DirectMessagesApi::getConversations() {
    const QJsonValue reply =
        co_await _api.get(QStringLiteral("/api/direct-messages/conversations"));
    // A reply that is not an array becomes an empty QJsonArray under toArray, so records gets no
    // entries.
    co_return ApiReplies::records(reply.toArray(), DirectConversationSummaryDto::fromJson);
}

QCoro::Task<DirectConversationSummaryDto> DirectMessagesApi::getConversationWithUser(
    QString userId) {
    const QJsonValue reply = co_await _api.get(ApiConstants::dmWithUser(userId));
    co_return DirectConversationSummaryDto::fromJson(
        ApiReplies::object(reply, "Invalid conversation response"));
}

QCoro::Task<QList<ChatMessagePtr>> DirectMessagesApi::getMessages(
    QString conversationId, std::optional<QString> beforeMessageId) {
    ApiClient::QueryParameters query;
    // The cursor is added first and only when given, so a first page sends just take. Example:
    // beforeMessageId "m9" gives before=m9, then take=50.
    if (beforeMessageId) query.append({QStringLiteral("before"), *beforeMessageId});
    query.append({QStringLiteral("take"), pageSize});
    const QJsonValue reply = co_await _api.get(ApiConstants::dmMessages(conversationId), query);
    co_return ApiReplies::records(reply.toArray(), readDirectMessage);
}

QCoro::Task<ChatMessagePtr> DirectMessagesApi::sendMessage(QString conversationId,
                                                           QStringList attachmentFileIds,
                                                           std::optional<QString> targetUserId,
                                                           QString text) {
    OrderedJson body = OrderedJson::object();
    // The conversation id is left out when it is empty or equal to emptyConversationId, and the
    // target user when it is absent or empty; text and the attachment array, possibly empty, are
    // always sent.
    if (!conversationId.isEmpty() && conversationId != emptyConversationId)
        body.set(QStringLiteral("conversationId"), conversationId);
    if (targetUserId && !targetUserId->isEmpty())
        body.set(QStringLiteral("targetUserId"), *targetUserId);
    body.set(QStringLiteral("text"), text);
    OrderedJson fileIds = OrderedJson::array();
    for (const QString& id : attachmentFileIds) fileIds.append(id);
    body.set(QStringLiteral("attachmentFileIds"), fileIds);
    const QJsonValue reply = co_await _api.post(messagesPath, body);
    co_return readDirectMessage(ApiReplies::object(reply, invalidDirectMessage));
}

QCoro::Task<ChatMessagePtr> DirectMessagesApi::editMessage(QString messageId, QString text) {
    // Bodies are built before co_await: g++ 12 miscompiles braced lists inside its operand.
    const OrderedJson body = OrderedJson::object({{"text", text}});
    const QJsonValue reply = co_await _api.put(ApiConstants::dmMessageById(messageId), body);
    co_return readDirectMessage(ApiReplies::object(reply, invalidDirectMessage));
}

QCoro::Task<void> DirectMessagesApi::deleteMessage(QString messageId) {
    // The delete reply is awaited but not read.
    co_await _api.delete_(ApiConstants::dmMessageById(messageId));
}

QCoro::Task<std::optional<DirectUserLookupDto>> DirectMessagesApi::lookupUser(QString query) {
    const ApiClient::QueryParameters parameters{{QStringLiteral("query"), query}};
    const QJsonValue reply =
        co_await _api.get(QStringLiteral("/api/direct-messages/users/lookup"), parameters);
    if (!reply.isObject()) co_return std::nullopt;
    co_return DirectUserLookupDto::fromJson(reply.toObject());
}

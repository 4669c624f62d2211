/*
 * Turns chat calls into ApiClient requests, and their replies into shared, read-only message DTOs,
 * upload ids or link previews. Each coroutine builds its path from ApiConstants, awaits one
 * request on the shared client, then reads the JSON through ApiReplies or the DTO readers. Every
 * message reply goes through readMessage, so callers always receive a ChatMessagePtr. Only
 * getLinkPreview catches failures; the other calls let them reach whoever awaits them.
 */
#include "features/chat/data/chat_api.h"

#include "core/constants/api_constants.h"
#include "core/network/api_client.h"
#include "core/network/api_replies.h"
#include "core/utils/json_text.h"

namespace {

// The text handed to ApiReplies::object with each single-message reply of a send or an edit.
const char* const invalidMessage = "Invalid message response";

// Wraps the parsed DTO in a shared pointer to const, so holders can share it but not change it;
// anything fromJson throws passes straight out.
ChatMessagePtr readMessage(const QJsonObject& json) {
    return std::make_shared<const ChatMessageDto>(ChatMessageDto::fromJson(json));
}

// The ids as a JSON list of texts, in the given order; no ids still give an empty array, never a
// missing value.
OrderedJson textArray(const QStringList& values) {
    OrderedJson list = OrderedJson::array();
    for (const QString& v : values) list.append(v);
    return list;
}

// A file id is a text or a number; anything else (null, a list, an object) is none.
std::optional<QString> fileIdText(const QJsonValue& value) {
    if (!value.isString() && !value.isDouble()) return std::nullopt;
    // Strings and numbers alike become text here and are then trimmed, so a reply of only spaces
    // counts as no id.
    const QString text = jsonText(value).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

QCoro::Task<QList<ChatMessagePtr>> ChatApi::getChannelMessages(
    QString serverId, QString channelId, std::optional<QString> beforeMessageId) {
    ApiClient::QueryParameters query;
    // "before" is sent only with a cursor, so a first load carries "take" alone, with pageSize 50.
    if (beforeMessageId) query.append({QStringLiteral("before"), *beforeMessageId});
    query.append({QStringLiteral("take"), pageSize});
    const QJsonValue reply =
        co_await _api.get(ApiConstants::channelMessages(serverId, channelId), query);
    // Each array element is read by readMessage; a reply that is not an array becomes an empty
    // array, and so an empty page.
    co_return ApiReplies::records(reply.toArray(), readMessage);
}

QCoro::Task<ChatMessagePtr> ChatApi::sendMessage(QString serverId, QString channelId,
                                                 QStringList attachmentFileIds, QString text) {
    // Both keys are always sent; a message without files carries "attachmentFileIds" as an empty
    // list.
    const OrderedJson body =
        OrderedJson::object({{"text", text}, {"attachmentFileIds", textArray(attachmentFileIds)}});
    const QJsonValue reply =
        co_await _api.post(ApiConstants::channelMessages(serverId, channelId), body);
    co_return readMessage(ApiReplies::object(reply, invalidMessage));
}

QCoro::Task<ChatMessagePtr> ChatApi::editMessage(QString serverId, QString channelId,
                                                 QString messageId, QString text) {
    // Bodies are built before co_await: g++ 12 miscompiles braced lists inside its operand.
    const OrderedJson body = OrderedJson::object({{"text", text}});
    const QJsonValue reply =
        co_await _api.put(ApiConstants::chatMessage(serverId, channelId, messageId), body);
    co_return readMessage(ApiReplies::object(reply, invalidMessage));
}

QCoro::Task<void> ChatApi::deleteMessageForMe(QString serverId, QString channelId,
                                              QString messageId) {
    // The reply is not read; only the request's success or failure reaches the caller. The scope
    // travels in the query string appended to the message path.
    co_await _api.delete_(ApiConstants::chatMessage(serverId, channelId, messageId) +
                          QStringLiteral("?scope=me"));
}

QCoro::Task<ChatMessagePtr> ChatApi::deleteMessageForEveryone(QString serverId, QString channelId,
                                                              QString messageId) {
    const QJsonValue reply =
        co_await _api.delete_(ApiConstants::chatMessage(serverId, channelId, messageId) +
                              QStringLiteral("?scope=everyone"));
    // A reply that is not an object, such as an empty body, gives a null pointer rather than an
    // error.
    if (!reply.isObject()) co_return ChatMessagePtr();
    co_return readMessage(reply.toObject());
}

QCoro::Task<QString> ChatApi::uploadChatFile(QByteArray bytes, QString fileName) {
    const QJsonValue reply = co_await _api.uploadMultipart(std::move(bytes), std::move(fileName));
    // An object names the file in "fileId"; a bare text or number reply is the id itself.
    const auto id =
        fileIdText(reply.isObject() ? reply.toObject().value(QLatin1String("fileId")) : reply);
    if (!id) throw AppException(QStringLiteral("Invalid upload response"));
    co_return *id;
}

QCoro::Task<std::optional<LinkPreviewDto>> ChatApi::getLinkPreview(QString url) {
    // The try covers both the request and fromJson, so a network failure and an unreadable reply
    // both end as none.
    try {
        const QJsonValue reply = co_await _api.get(ApiConstants::linkPreview(url));
        if (!reply.isObject()) co_return std::nullopt;
        co_return LinkPreviewDto::fromJson(reply.toObject());
    } catch (...) {
        co_return std::nullopt;
    }
}

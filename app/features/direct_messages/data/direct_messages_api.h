#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "features/chat/data/chat_message_dto.h"
#include "features/direct_messages/data/direct_conversation_summary_dto.h"
#include "features/direct_messages/data/direct_user_lookup_dto.h"

class ApiClient;

// The REST client of direct conversations: the list, the conversation with a user, messages
// and the user lookup. Failures of the ApiClient pass through unchanged.
class DirectMessagesApi {
  public:
    static constexpr int pageSize = 50;
    // The id the back-end uses for "no conversation yet".
    inline static const QString emptyConversationId =
        QStringLiteral("00000000-0000-0000-0000-000000000000");

    explicit DirectMessagesApi(ApiClient& api) : _api(api) {}

    QCoro::Task<QList<DirectConversationSummaryDto>> getConversations();
    // The conversation with that user, possibly one not yet in the list.
    QCoro::Task<DirectConversationSummaryDto> getConversationWithUser(QString userId);
    // As ChatApi::getChannelMessages.
    QCoro::Task<QList<ChatMessagePtr>> getMessages(QString conversationId,
                                                   std::optional<QString> beforeMessageId);
    // Without a conversation yet (empty or the all-zero id) the message is addressed by
    // `targetUserId` alone.
    QCoro::Task<ChatMessagePtr> sendMessage(QString conversationId, QStringList attachmentFileIds,
                                            std::optional<QString> targetUserId, QString text);
    QCoro::Task<ChatMessagePtr> editMessage(QString messageId, QString text);
    QCoro::Task<void> deleteMessage(QString messageId);
    // None when the reply is not an object.
    QCoro::Task<std::optional<DirectUserLookupDto>> lookupUser(QString query);

  private:
    ApiClient& _api;
};

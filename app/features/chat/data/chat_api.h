#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "features/chat/data/chat_message_dto.h"
#include "features/chat/data/link_preview_dto.h"

class ApiClient;

// The REST client of channel messages, chat uploads and link previews. Failures of the
// ApiClient pass through unchanged, except in getLinkPreview.
class ChatApi {
  public:
    static constexpr int pageSize = 50;

    explicit ChatApi(ApiClient& api) : _api(api) {}

    // One page, oldest first as the back-end sends it. `beforeMessageId` carries the creation
    // time of the oldest message shown (ChatMessageDto::beforeCursor), despite its name.
    QCoro::Task<QList<ChatMessagePtr>> getChannelMessages(QString serverId, QString channelId,
                                                          std::optional<QString> beforeMessageId);
    QCoro::Task<ChatMessagePtr> sendMessage(QString serverId, QString channelId,
                                            QStringList attachmentFileIds, QString text);
    QCoro::Task<ChatMessagePtr> editMessage(QString serverId, QString channelId, QString messageId,
                                            QString text);
    QCoro::Task<void> deleteMessageForMe(QString serverId, QString channelId, QString messageId);
    // The soft-deleted message, or null when the back-end answers without one.
    QCoro::Task<ChatMessagePtr> deleteMessageForEveryone(QString serverId, QString channelId,
                                                         QString messageId);
    // The stored file's id. Fails when the reply names none (an empty body, null, an object
    // without a "fileId" text or number), rather than passing on "null" or a JSON dump.
    QCoro::Task<QString> uploadChatFile(QByteArray bytes, QString fileName);
    // None on every failure.
    QCoro::Task<std::optional<LinkPreviewDto>> getLinkPreview(QString url);

  private:
    ApiClient& _api;
};

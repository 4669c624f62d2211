#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>
#include <coroutine>
#include <optional>

#include "features/chat/data/chat_message_dto.h"
#include "features/direct_messages/data/direct_conversation_summary_dto.h"
#include "features/server/data/server_detail_dto.h"
#include "features/server/data/server_summary_dto.h"

class SettingsStore;

// Offline copies of what the back-end last returned, kept in the settings store under
// "dunap.cache." in the records' own JSON forms. Server details and message lists are bounded
// by lists of ids ordered least recently written first; reading never reorders them.
// Writers are asynchronous, readers synchronous; readers turn anything unreadable into "not
// cached".
class LocalCacheService {
  public:
    // A server detail is written this long after it was saved: serialising and writing a large
    // one takes longer than a frame, and the selection that brought it paints first.
    static constexpr int detailWriteDelayMs = 50;

    static constexpr int maxServerDetails = 20;
    static constexpr int maxMessageLists = 40;
    static constexpr int maxMessagesPerChat = 50;

    explicit LocalCacheService(SettingsStore& store);
    ~LocalCacheService();  // writes the details still waiting

    QCoro::Task<void> saveServers(QList<ServerSummaryDto> servers);
    QList<ServerSummaryDto> getServers() const;

    // Nothing for a detail whose server id is blank. Completes once written, a little later:
    // readers see the detail at once; a later save of the same server, its removal or
    // clearAll() in between means this one writes nothing.
    QCoro::Task<void> saveServerDetail(ServerDetailDto detail);
    ServerDetailPtr getServerDetail(const QString& serverId) const;  // null when not cached
    // Throws when the store refuses the change.
    QCoro::Task<void> removeServerDetail(QString serverId);

    // Keeps the first 50 messages (the chat holder passes newest first).
    QCoro::Task<void> saveChannelMessages(QString chatId, QList<ChatMessagePtr> messages);
    // None when the chat is not cached or its entry cannot be read.
    std::optional<QList<ChatMessagePtr>> getChannelMessages(const QString& chatId) const;
    // A new message: replaces the cached one with the same id, else goes first. An uncached
    // chat stays uncached.
    QCoro::Task<void> upsertMessage(QString chatId, ChatMessagePtr message);
    // An edit or a soft delete: replaces the cached message with the same id; nothing when it
    // is not cached, so an old message never turns up as the newest.
    QCoro::Task<void> updateMessage(QString chatId, ChatMessagePtr message);
    // Removes the message, or puts `replacement` in its place.
    QCoro::Task<void> deleteMessage(QString chatId, QString messageId,
                                    ChatMessagePtr replacement = nullptr);

    QCoro::Task<void> saveDmConversations(QList<DirectConversationSummaryDto> conversations);
    QList<DirectConversationSummaryDto> getDmConversations() const;

    // Removes every key that begins with "dunap.cache.", also ones no id list remembers.
    // Throws when the store refuses.
    QCoro::Task<void> clearAll();

  private:
    struct DetailWriteTurn {
        LocalCacheService& cache;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const noexcept {}
    };
    void _writeWaitingDetails();
    void _writeDetail(const QString& id, ServerDetailDto detail);

    // A detail known to be stored: the record and the very text the store holds for it.
    struct StoredDetail {
        ServerDetailDto detail;
        QString text;
    };
    bool _isStored(const QString& id, const QString& key, const ServerDetailDto& detail) const;

    SettingsStore& _store;
    // Keyed by the normalised server id. Serialising a large detail only to find it unchanged
    // costs more than the rest of a selection; the records compare for a fraction of that.
    QHash<QString, StoredDetail> _storedDetails;
    // Details saved and not yet written, by normalised id, with the save that wrote each last.
    QHash<QString, std::pair<quint64, ServerDetailPtr>> _waitingDetails;
    quint64 _lastDetailSave = 0;
    QList<std::coroutine_handle<>> _detailWriters;
    QTimer _detailWriteTimer;
};

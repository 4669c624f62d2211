#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <coroutine>
#include <memory>
#include <optional>

#include "core/storage/cached_records.h"
#include "core/utils/ordered_json.h"

class SettingsStore;

// Offline copies of what the back-end last returned, kept in the settings store under
// "dunap.cache.". It takes and gives the records' own JSON forms (the features write and read
// their records; see cached_records.h) and knows of a message only its "id". Server details
// and message lists are bounded by lists of ids ordered least recently written first; reading
// never reorders them. Writers are asynchronous, readers synchronous; readers give only the
// objects of a stored list and turn anything undecodable into "not cached".
class LocalCacheService {
  public:
    static constexpr int maxServerDetails = 20;
    static constexpr int maxMessageLists = 40;
    static constexpr int maxMessagesPerChat = 50;

    explicit LocalCacheService(SettingsStore& store);
    ~LocalCacheService();  // waits for the details still being written

    QCoro::Task<void> saveServers(QList<OrderedJson> servers);
    QList<QJsonObject> getServers() const;

    // Nothing for a blank server id. Serialised and written on the store's writer thread, so
    // a large one never holds up the caller; completes once written. Readers see the detail
    // at once. Saves of a server are written in the order made; a removal or clearAll()
    // afterwards waits for them, so it wins.
    QCoro::Task<void> saveServerDetail(QString serverId, DeferredJsonPtr detail);
    // None when not cached or undecodable; a detail not yet written comes in its JSON form.
    std::optional<QJsonObject> getServerDetail(const QString& serverId) const;
    // Throws when the store refuses the change.
    QCoro::Task<void> removeServerDetail(QString serverId);

    // Keeps the first 50 messages (the chat holder passes newest first).
    QCoro::Task<void> saveChannelMessages(QString chatId, QList<OrderedJson> messages);
    // None when the chat is not cached or its entry cannot be decoded.
    std::optional<QList<QJsonObject>> getChannelMessages(const QString& chatId) const;
    // The edits below rewrite a cached list with its other messages as they are stored.
    // A new message: replaces the cached one with the same id, else goes first. An uncached
    // chat stays uncached.
    QCoro::Task<void> upsertMessage(QString chatId, QString messageId, OrderedJson message);
    // An edit or a soft delete: replaces the cached message with the same id; nothing when it
    // is not cached, so an old message never turns up as the newest.
    QCoro::Task<void> updateMessage(QString chatId, QString messageId, OrderedJson message);
    // Removes the message, or puts `replacement` in its place.
    QCoro::Task<void> deleteMessage(QString chatId, QString messageId,
                                    std::optional<OrderedJson> replacement = std::nullopt);

    QCoro::Task<void> saveDmConversations(QList<OrderedJson> conversations);
    QList<QJsonObject> getDmConversations() const;

    // Removes every key that begins with "dunap.cache.", also ones no id list remembers.
    // Throws when the store refuses.
    QCoro::Task<void> clearAll();

  private:
    struct DetailWritten;
    void _queueDetailWrite(const QString& id, quint64 save, DeferredJsonPtr detail,
                           std::shared_ptr<DetailWritten> written);

    // A detail known to be stored: the record and the very text the store holds for it.
    struct StoredDetail {
        DeferredJsonPtr detail;
        QString text;
    };
    bool _isStored(const QString& id, const QString& key, const DeferredJson& detail) const;
    // Replaces or removes the message `messageId` of a cached list; `insert` puts a message
    // the list lacks first. Nothing when the chat is not cached.
    QCoro::Task<void> _editMessage(QString chatId, QString messageId,
                                   std::optional<OrderedJson> message, bool insert);

    SettingsStore& _store;
    // Keyed by the normalised server id. Serialising a large detail only to find it unchanged
    // costs more than the rest of a selection; the records compare for a fraction of that.
    QHash<QString, StoredDetail> _storedDetails;
    // Details saved and not yet written, by normalised id, with the save that wrote each last.
    QHash<QString, std::pair<quint64, DeferredJsonPtr>> _waitingDetails;
    // Writes given to the store and not finished, by normalised id.
    QHash<QString, int> _detailWritesInFlight;
    quint64 _lastDetailSave = 0;
};

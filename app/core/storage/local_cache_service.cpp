#include "core/storage/local_cache_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <algorithm>
#include <utility>

#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/utils/errors.h"
#include "core/utils/ids.h"

namespace {

const QString serversKey = QStringLiteral("dunap.cache.servers.v1");
const QString dmConversationsKey = QStringLiteral("dunap.cache.dm_conversations.v1");
const QString serverDetailPrefix = QStringLiteral("dunap.cache.server_detail.v1.");
const QString serverDetailLruKey = QStringLiteral("dunap.cache.server_detail_lru.v1");
const QString messagesPrefix = QStringLiteral("dunap.cache.messages.v1.");
const QString messagesLruKey = QStringLiteral("dunap.cache.messages_lru.v1");

using Changes = QList<std::pair<QString, std::optional<QVariant>>>;

QString text(const OrderedJson& json) {
    return QString::fromUtf8(json.toJson());
}

// Moves `id` to the end of its list, dropping the entries of ids that fall off the front.
// Yields the dropped ids.
QStringList touchLru(const SettingsStore& store, Changes& changes, const QString& id,
                     const QString& prefix, const QString& listKey, int limit) {
    const QStringList before = store.getStringList(listKey).value_or(QStringList());
    QStringList list = before;
    list.removeOne(id);
    list.append(id);
    QStringList dropped;
    while (list.size() > limit) {
        dropped.append(list.takeFirst());
        changes.append({prefix + dropped.last(), std::nullopt});
    }
    if (list != before) changes.append({listKey, QVariant(list)});
    return dropped;
}

// The stored JSON array under `key`, or none when it is absent, empty or no array.
std::optional<QJsonArray> storedArray(const SettingsStore& store, const QString& key) {
    const auto stored = store.getString(key);
    if (!stored || stored->isEmpty()) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
    if (!doc.isArray()) return std::nullopt;
    return doc.array();
}

template <typename Record>
QList<Record> readRecords(const SettingsStore& store, const QString& key) {
    try {
        const auto items = storedArray(store, key);
        if (!items) return {};
        QList<Record> records;
        records.reserve(items->size());
        for (const QJsonValue& item : *items) {
            if (item.isObject()) records.append(Record::fromJson(item.toObject()));
        }
        return records;
    } catch (...) {
        return {};
    }
}

template <typename Record>
QString writeRecords(const QList<Record>& records) {
    OrderedJson list = OrderedJson::array();
    for (const Record& r : records) list.append(r.toJson());
    return text(list);
}

QList<ChatMessagePtr>::iterator findMessage(QList<ChatMessagePtr>& messages,
                                            const QString& messageId) {
    return std::find_if(messages.begin(), messages.end(),
                        [&](const ChatMessagePtr& m) { return ids::exact(m->id, messageId); });
}

void writeOrThrow(SettingsStore& store, const Changes& changes) {
    if (!store.write(changes)) throw AppException(QStringLiteral("Cannot write the local cache"));
}

}  // namespace

LocalCacheService::LocalCacheService(SettingsStore& store) : _store(store) {
    _detailWriteTimer.setSingleShot(true);
    _detailWriteTimer.setInterval(detailWriteDelayMs);
    QObject::connect(&_detailWriteTimer, &QTimer::timeout, [this] { _writeWaitingDetails(); });
}

QCoro::Task<void> LocalCacheService::saveServers(QList<ServerSummaryDto> servers) {
    try {
        _store.setString(serversKey, writeRecords(servers));
    } catch (...) {
    }
    co_return;
}

QList<ServerSummaryDto> LocalCacheService::getServers() const {
    return readRecords<ServerSummaryDto>(_store, serversKey);
}

LocalCacheService::~LocalCacheService() {
    _detailWriteTimer.stop();
    _writeWaitingDetails();
}

void LocalCacheService::DetailWriteTurn::await_suspend(std::coroutine_handle<> waiter) {
    cache._detailWriters.append(waiter);
    if (!cache._detailWriteTimer.isActive()) cache._detailWriteTimer.start();
}

void LocalCacheService::_writeWaitingDetails() {
    // One timer for every waiting save: each resumes, writes (or finds itself superseded) and
    // completes.
    const QList<std::coroutine_handle<>> writers = std::exchange(_detailWriters, {});
    for (std::coroutine_handle<> writer : writers) writer.resume();
}

QCoro::Task<void> LocalCacheService::saveServerDetail(ServerDetailDto detail) {
    const QString id = ids::normalize(detail.server.id);
    if (id.isEmpty()) co_return;
    const quint64 save = ++_lastDetailSave;
    _waitingDetails.insert(id, {save, std::make_shared<ServerDetailDto>(std::move(detail))});
    co_await DetailWriteTurn{*this};
    const auto waiting = _waitingDetails.constFind(id);
    if (waiting == _waitingDetails.constEnd() || waiting->first != save) co_return;
    ServerDetailPtr latest = waiting->second;
    _waitingDetails.erase(waiting);
    _writeDetail(id, std::move(*latest));
}

void LocalCacheService::_writeDetail(const QString& id, ServerDetailDto detail) {
    try {
        const QString key = serverDetailPrefix + id;
        Changes changes;
        // A server selected again mostly brings the detail already stored: no write for it.
        std::optional<QString> written;
        if (!_isStored(id, key, detail)) {
            const QString json = text(detail.toJson());
            const std::optional<QString> stored = _store.getString(key);
            if (stored == json) {
                _storedDetails.insert(id, {std::move(detail), *stored});
            } else {
                _storedDetails.remove(id);
                changes.append({key, QVariant(json)});
                written = json;
            }
        }
        const QStringList dropped =
            touchLru(_store, changes, id, serverDetailPrefix, serverDetailLruKey, maxServerDetails);
        if (changes.isEmpty() || !_store.write(changes)) return;
        for (const QString& gone : dropped) _storedDetails.remove(gone);
        if (written) _storedDetails.insert(id, {std::move(detail), *written});
    } catch (...) {
    }
}

bool LocalCacheService::_isStored(const QString& id, const QString& key,
                                  const ServerDetailDto& detail) const {
    const auto known = _storedDetails.constFind(id);
    if (known == _storedDetails.constEnd()) return false;
    // The store shares the text it was given: the same data means nothing wrote the key since.
    const std::optional<QString> stored = _store.getString(key);
    return stored && stored->constData() == known->text.constData() &&
           known->detail.sameStoredForm(detail);
}

ServerDetailPtr LocalCacheService::getServerDetail(const QString& serverId) const {
    const QString id = ids::normalize(serverId);
    // A copy: the caller may change what it gets.
    if (const auto waiting = _waitingDetails.constFind(id); waiting != _waitingDetails.constEnd())
        return std::make_shared<ServerDetailDto>(*waiting->second);
    try {
        const auto stored = _store.getString(serverDetailPrefix + id);
        if (!stored || stored->isEmpty()) return nullptr;
        const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
        if (!doc.isObject()) return nullptr;
        return std::make_shared<ServerDetailDto>(ServerDetailDto::fromJson(doc.object()));
    } catch (...) {
        return nullptr;
    }
}

QCoro::Task<void> LocalCacheService::removeServerDetail(QString serverId) {
    const QString id = ids::normalize(serverId);
    _storedDetails.remove(id);
    _waitingDetails.remove(id);
    QStringList list = _store.getStringList(serverDetailLruKey).value_or(QStringList());
    list.removeAll(id);
    writeOrThrow(_store,
                 {{serverDetailPrefix + id, std::nullopt}, {serverDetailLruKey, QVariant(list)}});
    co_return;
}

QCoro::Task<void> LocalCacheService::saveChannelMessages(QString chatId,
                                                         QList<ChatMessagePtr> messages) {
    try {
        const QString id = ids::normalize(chatId);
        if (id.isEmpty()) co_return;
        OrderedJson list = OrderedJson::array();
        int kept = 0;
        for (const ChatMessagePtr& m : messages) {
            if (kept == maxMessagesPerChat) break;
            if (!m) continue;
            list.append(m->toJson());
            ++kept;
        }
        Changes changes{{messagesPrefix + id, QVariant(text(list))}};
        touchLru(_store, changes, id, messagesPrefix, messagesLruKey, maxMessageLists);
        _store.write(changes);
    } catch (...) {
    }
}

std::optional<QList<ChatMessagePtr>> LocalCacheService::getChannelMessages(
    const QString& chatId) const {
    const QString id = ids::normalize(chatId);
    if (id.isEmpty()) return std::nullopt;
    try {
        const auto items = storedArray(_store, messagesPrefix + id);
        if (!items) return std::nullopt;
        QList<ChatMessagePtr> messages;
        messages.reserve(items->size());
        for (const QJsonValue& item : *items) {
            if (item.isObject())
                messages.append(std::make_shared<const ChatMessageDto>(
                    ChatMessageDto::fromJson(item.toObject())));
        }
        return messages;
    } catch (...) {
        return std::nullopt;
    }
}

QCoro::Task<void> LocalCacheService::upsertMessage(QString chatId, ChatMessagePtr message) {
    if (!message) co_return;
    auto cached = getChannelMessages(chatId);
    if (!cached) co_return;
    const auto it = findMessage(*cached, message->id);
    if (it != cached->end()) {
        *it = message;
    } else {
        cached->prepend(message);
    }
    co_await saveChannelMessages(chatId, *cached);
}

QCoro::Task<void> LocalCacheService::updateMessage(QString chatId, ChatMessagePtr message) {
    if (!message) co_return;
    auto cached = getChannelMessages(chatId);
    if (!cached) co_return;
    const auto it = findMessage(*cached, message->id);
    if (it == cached->end()) co_return;
    *it = message;
    co_await saveChannelMessages(chatId, *cached);
}

QCoro::Task<void> LocalCacheService::deleteMessage(QString chatId, QString messageId,
                                                   ChatMessagePtr replacement) {
    auto cached = getChannelMessages(chatId);
    if (!cached) co_return;
    const auto it = findMessage(*cached, messageId);
    if (it == cached->end()) co_return;
    if (replacement) {
        *it = replacement;
    } else {
        cached->erase(it);
    }
    co_await saveChannelMessages(chatId, *cached);
}

QCoro::Task<void> LocalCacheService::saveDmConversations(
    QList<DirectConversationSummaryDto> conversations) {
    try {
        _store.setString(dmConversationsKey, writeRecords(conversations));
    } catch (...) {
    }
    co_return;
}

QList<DirectConversationSummaryDto> LocalCacheService::getDmConversations() const {
    return readRecords<DirectConversationSummaryDto>(_store, dmConversationsKey);
}

QCoro::Task<void> LocalCacheService::clearAll() {
    _storedDetails.clear();
    _waitingDetails.clear();
    Changes removals;
    for (const QString& key : _store.keys()) {
        if (key.startsWith(StorageKeys::cachePrefix)) removals.append({key, std::nullopt});
    }
    if (!removals.isEmpty()) writeOrThrow(_store, removals);
    co_return;
}

#include "core/storage/local_cache_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QThreadPool>
#include <algorithm>
#include <utility>

#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/utils/errors.h"
#include "core/utils/ids.h"
#include "core/utils/json_fields.h"

namespace {

constexpr QLatin1StringView serversKey("dunap.cache.servers.v1");
constexpr QLatin1StringView dmConversationsKey("dunap.cache.dm_conversations.v1");
constexpr QLatin1StringView serverDetailPrefix("dunap.cache.server_detail.v1.");
constexpr QLatin1StringView serverDetailLruKey("dunap.cache.server_detail_lru.v1");
constexpr QLatin1StringView messagesPrefix("dunap.cache.messages.v1.");
constexpr QLatin1StringView messagesLruKey("dunap.cache.messages_lru.v1");

using Changes = QList<std::pair<QString, std::optional<QVariant>>>;

QString cachedText(const OrderedJson& json) {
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

// The JSON array in a stored text, or none when the text is empty or holds no array.
std::optional<QJsonArray> storedArray(const QString& stored) {
    if (stored.isEmpty()) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(stored.toUtf8());
    if (!doc.isArray()) return std::nullopt;
    return doc.array();
}

std::optional<QList<QJsonObject>> storedObjects(const SettingsStore& store, const QString& key) {
    const auto items = storedArray(store.getString(key).value_or(QString()));
    if (!items) return std::nullopt;
    QList<QJsonObject> objects;
    objects.reserve(items->size());
    for (const QJsonValue& item : *items) {
        if (item.isObject()) objects.append(item.toObject());
    }
    return objects;
}

QString writeList(QList<OrderedJson> records) {
    OrderedJson list = OrderedJson::array();
    for (OrderedJson& r : records) list.append(std::move(r));
    return cachedText(list);
}

// The texts of the elements of a valid JSON array, as they stand in it (outer white space
// left out), so that an edit rewrites the others byte for byte.
QList<QStringView> elementTexts(QStringView array) {
    QList<QStringView> out;
    int depth = 0;
    bool inString = false;
    qsizetype start = -1;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QChar c = array[i];
        if (inString) {
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (c == u'"') inString = true;
        if (c == u'[' || c == u'{') {
            if (++depth == 1) {
                start = i + 1;
                continue;
            }
        }
        const bool closes = c == u']' || c == u'}';
        if (depth == 1 && (c == u',' || closes)) {
            const QStringView item = array.sliced(start, i - start).trimmed();
            if (!item.isEmpty() || c == u',') out.append(item);
            start = i + 1;
        }
        if (closes) --depth;
    }
    return out;
}

void writeOrThrow(SettingsStore& store, const Changes& changes) {
    if (!store.write(changes)) throw AppException(QStringLiteral("Cannot write the local cache"));
}

}  // namespace

// A detail's write finished (or failed): resumes the save waiting for it.
struct LocalCacheService::DetailWritten {
    bool finished = false;
    std::coroutine_handle<> waiter;

    void finish() {
        finished = true;
        if (waiter) std::exchange(waiter, {}).resume();
    }

    struct Await {
        std::shared_ptr<DetailWritten> state;
        bool await_ready() const noexcept { return state->finished; }
        void await_suspend(std::coroutine_handle<> h) { state->waiter = h; }
        void await_resume() const noexcept {}
    };
};

LocalCacheService::LocalCacheService(SettingsStore& store) : _store(store) {}

QCoro::Task<void> LocalCacheService::saveServers(QList<OrderedJson> servers) {
    try {
        _store.setString(serversKey, writeList(std::move(servers)));
    } catch (...) {
        // A cache write that fails only means the next start reads from the back-end.
    }
    co_return;
}

QList<QJsonObject> LocalCacheService::getServers() const {
    return storedObjects(_store, serversKey).value_or(QList<QJsonObject>());
}

LocalCacheService::~LocalCacheService() {
    // Nothing saved is lost, and no write finishes into a cache that is gone.
    _store.finishBackgroundWrites();
}

QCoro::Task<void> LocalCacheService::saveServerDetail(QString serverId, DeferredJsonPtr detail) {
    const QString id = ids::normalize(serverId);
    if (id.isEmpty() || !detail) co_return;
    const quint64 save = ++_lastDetailSave;
    _waitingDetails.insert(id, {save, detail});
    // While a write of this server is in flight only the writer knows what the file holds.
    const bool stored =
        !_detailWritesInFlight.contains(id) && _isStored(id, serverDetailPrefix + id, *detail);
    auto written = std::make_shared<DetailWritten>();
    _queueDetailWrite(id, save, stored ? nullptr : std::move(detail), written);
    // Its own statement: g++ 12 destroys a temporary written inside co_await twice.
    DetailWritten::Await finished{std::move(written)};
    co_await finished;
}

void LocalCacheService::_queueDetailWrite(const QString& id, quint64 save, DeferredJsonPtr detail,
                                          std::shared_ptr<DetailWritten> written) {
    ++_detailWritesInFlight[id];
    const QString key = serverDetailPrefix + id;
    auto json = std::make_shared<QString>();

    // The record is immutable: the writer thread reads it as this one may.
    SettingsStore::BackgroundWrite write;
    write.prepare = [detail, json] {
        if (detail) *json = cachedText(detail->toJson());
    };
    // Inside the writer's transaction: what the file holds decides, not this thread's memory.
    write.changes = [has = detail != nullptr, json, id,
                     key](const SettingsStore::StoredValue& stored) {
        Changes changes;
        if (has) {
            const std::optional<QVariant> current = stored(key);
            if (!current || current->typeId() != QMetaType::QString || current->toString() != *json)
                changes.append({key, QVariant(*json)});
        }
        QStringList list;
        if (const auto lru = stored(serverDetailLruKey);
            lru && lru->typeId() == QMetaType::QStringList)
            list = lru->toStringList();
        const QStringList before = list;
        list.removeOne(id);
        list.append(id);
        while (list.size() > maxServerDetails)
            changes.append({serverDetailPrefix + list.takeFirst(), std::nullopt});
        if (list != before) changes.append({serverDetailLruKey, QVariant(list)});
        return changes;
    };
    write.done = [this, id, key, save, detail, json, written](bool ok, const Changes& changes) {
        if (--_detailWritesInFlight[id] <= 0) _detailWritesInFlight.remove(id);
        if (ok) {
            for (const auto& [changed, value] : changes) {
                if (!value && changed.startsWith(serverDetailPrefix))
                    _storedDetails.remove(changed.mid(serverDetailPrefix.size()));
            }
            if (detail) {
                const std::optional<QString> now = _store.getString(key);
                // The record replaced may hold the last copy of a large detail: it is freed
                // on a worker, not in this turn.
                StoredDetail replaced = _storedDetails.take(id);
                if (now && (now->constData() == json->constData() || *now == *json))
                    _storedDetails.insert(id, {detail, *now});
                if (replaced.detail)
                    QThreadPool::globalInstance()->start(
                        [record = std::move(replaced.detail)]() mutable { record.reset(); });
            }
        }
        const auto waiting = _waitingDetails.constFind(id);
        if (waiting != _waitingDetails.constEnd() && waiting->first == save)
            _waitingDetails.erase(waiting);
        written->finish();
    };
    _store.writeInBackground(std::move(write));
}

bool LocalCacheService::_isStored(const QString& id, const QString& key,
                                  const DeferredJson& detail) const {
    const auto known = _storedDetails.constFind(id);
    if (known == _storedDetails.constEnd()) return false;
    // The store shares the text it was given: the same data means nothing wrote the key since.
    const std::optional<QString> stored = _store.getString(key);
    return stored && stored->constData() == known->text.constData() &&
           known->detail->sameJson(detail);
}

std::optional<QJsonObject> LocalCacheService::getServerDetail(const QString& serverId) const {
    const QString id = ids::normalize(serverId);
    if (const auto waiting = _waitingDetails.constFind(id); waiting != _waitingDetails.constEnd())
        return waiting->second->toJson().toJsonValue().toObject();
    const auto stored = _store.getString(serverDetailPrefix + id);
    if (!stored || stored->isEmpty()) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
    if (!doc.isObject()) return std::nullopt;
    return doc.object();
}

QCoro::Task<void> LocalCacheService::removeServerDetail(QString serverId) {
    // Saves made before the removal are written first, so the removal wins.
    _store.finishBackgroundWrites();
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
                                                         QList<OrderedJson> messages) {
    try {
        const QString id = ids::normalize(chatId);
        if (id.isEmpty()) co_return;
        messages.resize(std::min<qsizetype>(messages.size(), maxMessagesPerChat));
        Changes changes{{messagesPrefix + id, QVariant(writeList(std::move(messages)))}};
        touchLru(_store, changes, id, messagesPrefix, messagesLruKey, maxMessageLists);
        _store.write(changes);
    } catch (...) {
        // A cache write that fails only means the next start reads from the back-end.
    }
}

std::optional<QList<QJsonObject>> LocalCacheService::getChannelMessages(
    const QString& chatId) const {
    const QString id = ids::normalize(chatId);
    if (id.isEmpty()) return std::nullopt;
    return storedObjects(_store, messagesPrefix + id);
}

QCoro::Task<void> LocalCacheService::_editMessage(QString chatId, QString messageId,
                                                  std::optional<OrderedJson> message, bool insert) {
    try {
        const QString id = ids::normalize(chatId);
        if (id.isEmpty()) co_return;
        const QString stored = _store.getString(messagesPrefix + id).value_or(QString());
        const auto items = storedArray(stored);
        if (!items) co_return;
        const QList<QStringView> texts = elementTexts(stored);
        if (texts.size() != items->size()) co_return;
        // The list as it is written again: the other objects in their stored texts.
        QStringList kept;
        kept.reserve(texts.size() + 1);
        bool found = false;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            const QJsonValue item = items->at(i);
            if (!item.isObject()) continue;
            if (!found && ids::exact(JsonFields::string(item.toObject(), {"id"}), messageId)) {
                found = true;
                if (message) kept.append(cachedText(*message));
            } else {
                kept.append(texts[i].toString());
            }
        }
        if (!found && !insert) co_return;
        if (!found) kept.prepend(cachedText(*message));
        kept.resize(std::min<qsizetype>(kept.size(), maxMessagesPerChat));
        const QString list = QLatin1Char('[') + kept.join(QLatin1Char(',')) + QLatin1Char(']');
        Changes changes{{messagesPrefix + id, QVariant(list)}};
        touchLru(_store, changes, id, messagesPrefix, messagesLruKey, maxMessageLists);
        _store.write(changes);
    } catch (...) {
        // A cache write that fails only means the next start reads from the back-end.
    }
}

QCoro::Task<void> LocalCacheService::upsertMessage(QString chatId, QString messageId,
                                                   OrderedJson message) {
    co_await _editMessage(std::move(chatId), std::move(messageId), std::move(message), true);
}

QCoro::Task<void> LocalCacheService::updateMessage(QString chatId, QString messageId,
                                                   OrderedJson message) {
    co_await _editMessage(std::move(chatId), std::move(messageId), std::move(message), false);
}

QCoro::Task<void> LocalCacheService::deleteMessage(QString chatId, QString messageId,
                                                   std::optional<OrderedJson> replacement) {
    co_await _editMessage(std::move(chatId), std::move(messageId), std::move(replacement), false);
}

QCoro::Task<void> LocalCacheService::saveDmConversations(QList<OrderedJson> conversations) {
    try {
        _store.setString(dmConversationsKey, writeList(std::move(conversations)));
    } catch (...) {
        // A cache write that fails only means the next start reads from the back-end.
    }
    co_return;
}

QList<QJsonObject> LocalCacheService::getDmConversations() const {
    return storedObjects(_store, dmConversationsKey).value_or(QList<QJsonObject>());
}

QCoro::Task<void> LocalCacheService::clearAll() {
    _store.finishBackgroundWrites();
    _storedDetails.clear();
    _waitingDetails.clear();
    Changes removals;
    for (const QString& key : _store.keys()) {
        if (key.startsWith(StorageKeys::cachePrefix)) removals.append({key, std::nullopt});
    }
    if (!removals.isEmpty()) writeOrThrow(_store, removals);
    co_return;
}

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
#include "core/utils/json_fields.h"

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
    return text(list);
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

LocalCacheService::LocalCacheService(SettingsStore& store) : _store(store) {
    _detailWriteTimer.setSingleShot(true);
    _detailWriteTimer.setInterval(detailWriteDelayMs);
    QObject::connect(&_detailWriteTimer, &QTimer::timeout, [this] { _writeWaitingDetails(); });
}

QCoro::Task<void> LocalCacheService::saveServers(QList<OrderedJson> servers) {
    try {
        _store.setString(serversKey, writeList(std::move(servers)));
    } catch (...) {
    }
    co_return;
}

QList<QJsonObject> LocalCacheService::getServers() const {
    return storedObjects(_store, serversKey).value_or(QList<QJsonObject>());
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

QCoro::Task<void> LocalCacheService::saveServerDetail(QString serverId, DeferredJsonPtr detail) {
    const QString id = ids::normalize(serverId);
    if (id.isEmpty() || !detail) co_return;
    const quint64 save = ++_lastDetailSave;
    _waitingDetails.insert(id, {save, std::move(detail)});
    co_await DetailWriteTurn{*this};
    const auto waiting = _waitingDetails.constFind(id);
    if (waiting == _waitingDetails.constEnd() || waiting->first != save) co_return;
    DeferredJsonPtr latest = waiting->second;
    _waitingDetails.erase(waiting);
    _writeDetail(id, std::move(latest));
}

void LocalCacheService::_writeDetail(const QString& id, DeferredJsonPtr detail) {
    try {
        const QString key = serverDetailPrefix + id;
        Changes changes;
        // A server selected again mostly brings the detail already stored: no write for it.
        std::optional<QString> written;
        if (!_isStored(id, key, *detail)) {
            const QString json = text(detail->toJson());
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
                if (message) kept.append(text(*message));
            } else {
                kept.append(texts[i].toString());
            }
        }
        if (!found && !insert) co_return;
        if (!found) kept.prepend(text(*message));
        kept.resize(std::min<qsizetype>(kept.size(), maxMessagesPerChat));
        const QString list = QLatin1Char('[') + kept.join(QLatin1Char(',')) + QLatin1Char(']');
        Changes changes{{messagesPrefix + id, QVariant(list)}};
        touchLru(_store, changes, id, messagesPrefix, messagesLruKey, maxMessageLists);
        _store.write(changes);
    } catch (...) {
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
    }
    co_return;
}

QList<QJsonObject> LocalCacheService::getDmConversations() const {
    return storedObjects(_store, dmConversationsKey).value_or(QList<QJsonObject>());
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

// The hub's events: each handler checks and normalises its arguments and publishes the result
// on its stream once the handler has returned.
#include <QCoroFuture>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <utility>
#include <vector>

#include "core/network/signalr_service.h"
#include "core/storage/storage_service.h"
#include "core/utils/errors.h"
#include "core/utils/ids.h"
#include "core/utils/json_text.h"

namespace {

// The value's text form; "" when absent or null.
QString text(const QJsonValue& v) {
    return jsonText(v);
}

// Like text(), but a null value reads "null".
QString show(const QJsonValue& v) {
    // Absent still reads "" through text(); only an explicit null becomes "null".
    if (v.isNull()) return QStringLiteral("null");
    return text(v);
}

// The value under a unless it is absent or null, else the one under b.
QJsonValue either(const QJsonObject& map, const QString& a, const QString& b) {
    const QJsonValue va = map.value(a);
    // An empty string under a is returned as it is; only absent or null falls through. For
    // example, {"roleId": "", "id": "7"} gives "", which deletedRow then drops.
    if (!va.isUndefined() && !va.isNull()) return va;
    return map.value(b);
}

bool muteFlag(const QJsonValue& v) {
    // Only a JSON true counts: the string "true", the number 1, an absent or null value all read
    // false.
    return v.isBool() && v.toBool();
}

}  // namespace

void SignalRService::_on(const QString& name, EventHandler handler) {
    // Recorded so _registerHandlers can put it on a later connection; a connection that already
    // exists gets it at once as well.
    _handlers.emplace_back(name, handler);
    if (_connection) _connection->on(name, handler);
}

void SignalRService::_onAsync(const QString& name, AsyncEventHandler handler) {
    _asyncHandlers.emplace_back(name, handler);
    if (_connection) _connection->onAsync(name, handler);
}

void SignalRService::_registerHandlers(HubConnection& connection) {
    QSet<QString> registered;
    // For each lower-cased name the first recorded handler wins, so of "presenceSync" and
    // "PresenceSync" only the first reaches a new connection.
    for (const auto& [name, handler] : _handlers) {
        // The client keeps one handler per lower-cased name.
        const QString key = name.toLower();
        if (registered.contains(key)) continue;
        registered.insert(key);
        connection.on(name, handler);
    }
    // Sync and async names are checked apart; a name in both lists is given to both on() and
    // onAsync().
    registered.clear();
    for (const auto& [name, handler] : _asyncHandlers) {
        const QString key = name.toLower();
        if (registered.contains(key)) continue;
        registered.insert(key);
        connection.onAsync(name, handler);
    }
}

void SignalRService::_initHandlers() {
    // Publishes the first argument as an object unchanged; no arguments or a first argument that
    // is not an object drops the event.
    const auto copyRow = [this](const QString& name,
                                void (SignalRService::*signal)(const QJsonObject&)) {
        _on(name, [this, signal](const QJsonArray& args) {
            if (args.isEmpty() || !args.at(0).isObject()) return;
            const QJsonObject copy = args.at(0).toObject();
            // The object is captured by value because the publish runs after this handler has
            // returned.
            _publish([this, signal, copy] { emit(this->*signal)(copy); });
        });
    };
    const auto idRow = [this](const QString& name, void (SignalRService::*signal)(const QString&)) {
        _on(name, [this, signal](const QJsonArray& args) {
            if (args.isEmpty()) return;
            // show() turns a null id into "null", so such an event is published rather than
            // dropped.
            const QString id = show(args.at(0));
            _publish([this, signal, id] { emit(this->*signal)(id); });
        });
    };
    const auto noSubscriber = [this](const QString& name) {
        // An empty handler: the event is accepted and nothing is published.
        _on(name, [](const QJsonArray&) {});
    };

    copyRow(QStringLiteral("messageReceived"), &SignalRService::messageReceived);
    copyRow(QStringLiteral("messageUpdated"), &SignalRService::messageUpdated);
    copyRow(QStringLiteral("messageDeletedForEveryone"), &SignalRService::messageDeleted);
    copyRow(QStringLiteral("directMessageReceived"), &SignalRService::dmReceived);
    noSubscriber(QStringLiteral("directMessageUpdated"));
    noSubscriber(QStringLiteral("directMessageDeletedForEveryone"));
    _on(QStringLiteral("conversationUpdated"),
        [this](const QJsonArray&) { _publish([this] { emit conversationUpdated(); }); });
    noSubscriber(QStringLiteral("serverInviteReceived"));
    idRow(QStringLiteral("serverJoined"), &SignalRService::serverJoined);
    copyRow(QStringLiteral("serverMemberAdded"), &SignalRService::serverMemberAdded);

    _on(QStringLiteral("serverMemberRemoved"), [this](const QJsonArray& args) {
        // Takes either an object with serverId and userId or two positional ids; a lone non-object
        // argument drops the event. Empty ids are still published here, unlike deletedRow.
        if (args.isEmpty()) return;
        QString serverId, userId;
        if (args.at(0).isObject()) {
            const QJsonObject map = args.at(0).toObject();
            serverId = text(map.value(QStringLiteral("serverId")));
            userId = text(map.value(QStringLiteral("userId")));
        } else if (args.size() >= 2) {
            serverId = text(args.at(0));
            userId = text(args.at(1));
        } else {
            return;
        }
        const QJsonObject ids{{QStringLiteral("serverId"), serverId},
                              {QStringLiteral("userId"), userId}};
        _publish([this, ids] { emit serverMemberRemoved(ids); });
    });

    idRow(QStringLiteral("serverKicked"), &SignalRService::serverKicked);
    copyRow(QStringLiteral("serverRoleCreated"), &SignalRService::serverRoleCreated);
    copyRow(QStringLiteral("serverRoleUpdated"), &SignalRService::serverRoleUpdated);

    // Example: ["s1", "r9"] gives {"serverId": "s1", "roleId": "r9"}; an object is read under
    // idKey, falling back to "id". A lone non-object argument leaves both ids empty, and any empty
    // id drops the event.
    const auto deletedRow = [this](const QString& name, const QString& idKey,
                                   void (SignalRService::*signal)(const QJsonObject&)) {
        _on(name, [this, idKey, signal](const QJsonArray& args) {
            if (args.isEmpty()) return;
            QString serverId, id;
            if (args.at(0).isObject()) {
                const QJsonObject map = args.at(0).toObject();
                serverId = text(map.value(QStringLiteral("serverId")));
                id = text(either(map, idKey, QStringLiteral("id")));
            } else if (args.size() >= 2) {
                serverId = text(args.at(0));
                id = text(args.at(1));
            }
            if (serverId.isEmpty() || id.isEmpty()) return;
            const QJsonObject ids{{QStringLiteral("serverId"), serverId}, {idKey, id}};
            _publish([this, signal, ids] { emit(this->*signal)(ids); });
        });
    };
    deletedRow(QStringLiteral("serverRoleDeleted"), QStringLiteral("roleId"),
               &SignalRService::serverRoleDeleted);

    // Positional form needs three arguments. Absent or null roles become an empty array; any other
    // roles value is passed on as it is.
    _on(QStringLiteral("serverMemberRolesUpdated"), [this](const QJsonArray& args) {
        if (args.isEmpty()) return;
        QString serverId, userId;
        QJsonValue roles;
        if (args.at(0).isObject()) {
            const QJsonObject map = args.at(0).toObject();
            serverId = text(map.value(QStringLiteral("serverId")));
            userId = text(map.value(QStringLiteral("userId")));
            roles = map.value(QStringLiteral("roles"));
        } else if (args.size() >= 3) {
            serverId = text(args.at(0));
            userId = text(args.at(1));
            roles = args.at(2);
        }
        if (serverId.isEmpty() || userId.isEmpty()) return;
        if (roles.isUndefined() || roles.isNull()) roles = QJsonArray();
        const QJsonObject update{{QStringLiteral("serverId"), serverId},
                                 {QStringLiteral("userId"), userId},
                                 {QStringLiteral("roles"), roles}};
        _publish([this, update] { emit serverMemberRolesUpdated(update); });
    });

    copyRow(QStringLiteral("serverChannelCreated"), &SignalRService::channelCreated);
    copyRow(QStringLiteral("serverChannelUpdated"), &SignalRService::channelUpdated);
    deletedRow(QStringLiteral("serverChannelDeleted"), QStringLiteral("channelId"),
               &SignalRService::channelDeleted);

    // The positional form is tried first: with two or more arguments the first is the server id
    // and the second the states, even when the first is an object. A lone non-object argument
    // still publishes an empty server id with an empty array.
    const EventHandler voiceSync = [this](const QJsonArray& args) {
        if (args.isEmpty()) return;
        QString serverId;
        QJsonValue states = QJsonArray();
        if (args.size() >= 2) {
            serverId = text(args.at(0));
            states = args.at(1);
        } else if (args.at(0).isObject()) {
            const QJsonObject map = args.at(0).toObject();
            serverId = text(map.value(QStringLiteral("serverId")));
            states = either(map, QStringLiteral("states"), QStringLiteral("voiceStates"));
            // Only the object form turns absent or null states into an empty array; positional
            // states are kept as they came.
            if (states.isUndefined() || states.isNull()) states = QJsonArray();
        }
        const QJsonObject sync{{QStringLiteral("serverId"), serverId},
                               {QStringLiteral("states"), states}};
        _publish([this, sync] { emit voiceStatesSynced(sync); });
    };
    // One handler under both names, so either spelling publishes voiceStatesSynced.
    _on(QStringLiteral("voiceStatesSync"), voiceSync);
    _on(QStringLiteral("voiceStatesSynced"), voiceSync);

    copyRow(QStringLiteral("voiceStateUpdated"), &SignalRService::voiceStateUpdated);

    _on(QStringLiteral("voiceStateRemoved"), [this](const QJsonArray& args) {
        if (args.isEmpty()) return;
        QJsonObject ids;
        if (args.size() >= 3) {
            // Three positional ids go through show(), so a null id reads "null"; the object form
            // below uses text(), where null reads "".
            ids = {{QStringLiteral("serverId"), show(args.at(0))},
                   {QStringLiteral("channelId"), show(args.at(1))},
                   {QStringLiteral("userId"), show(args.at(2))}};
        } else if (args.at(0).isObject()) {
            const QJsonObject map = args.at(0).toObject();
            ids = {{QStringLiteral("serverId"), text(map.value(QStringLiteral("serverId")))},
                   {QStringLiteral("channelId"), text(map.value(QStringLiteral("channelId")))},
                   {QStringLiteral("userId"), text(map.value(QStringLiteral("userId")))}};
        } else {
            // Two positional arguments, or one that is not an object, drop the event.
            return;
        }
        _publish([this, ids] { emit voiceStateRemoved(ids); });
    });

    idRow(QStringLiteral("voiceKickedFromChannel"), &SignalRService::voiceKicked);

    _on(QStringLiteral("voiceParticipantMutedByAdmin"), [this](const QJsonArray& args) {
        if (args.isEmpty()) return;
        QString serverId, channelId, target;
        // Stays true only when neither form matches (one to three positional arguments with a
        // non-object first); a recognised form without a true mute reads false. The event is
        // published even then, with empty ids.
        bool mute = true;
        if (args.at(0).isObject()) {
            const QJsonObject map = args.at(0).toObject();
            serverId = text(map.value(QStringLiteral("serverId")));
            channelId = text(map.value(QStringLiteral("channelId")));
            // The target falls back to "userId" when "targetUserId" is absent or null.
            target = text(either(map, QStringLiteral("targetUserId"), QStringLiteral("userId")));
            mute = muteFlag(map.value(QStringLiteral("mute")));
        } else if (args.size() >= 4) {
            serverId = text(args.at(0));
            channelId = text(args.at(1));
            target = text(args.at(2));
            mute = muteFlag(args.at(3));
        }
        const QJsonObject event{{QStringLiteral("serverId"), serverId},
                                {QStringLiteral("channelId"), channelId},
                                {QStringLiteral("targetUserId"), target},
                                {QStringLiteral("mute"), mute}};
        _publish([this, event] { emit voiceParticipantMutedByAdmin(event); });
    });

    _on(QStringLiteral("voiceServerMuteToggled"), [this](const QJsonArray& args) {
        if (args.isEmpty()) return;
        QString channelId;
        // As above: true only when neither form matched, and the event is still published with an
        // empty channel id.
        bool mute = true;
        if (args.at(0).isObject()) {
            const QJsonObject map = args.at(0).toObject();
            channelId = text(map.value(QStringLiteral("channelId")));
            mute = muteFlag(map.value(QStringLiteral("mute")));
        } else if (args.size() >= 2) {
            channelId = text(args.at(0));
            mute = muteFlag(args.at(1));
        }
        const QJsonObject event{{QStringLiteral("channelId"), channelId},
                                {QStringLiteral("mute"), mute}};
        _publish([this, event] { emit voiceServerMuteToggled(event); });
    });

    _initPresenceHandlers();
}

// --- presence ------------------------------------------------------------------------------

namespace {

bool isOnlineStatus(const QString& status) {
    // Any other text counts as online, including an unknown status that statusOf passed through,
    // such as "away".
    return status != QLatin1String("offline") && status != QLatin1String("invisible");
}

bool isAsciiText(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

// ids::presenceKey(id) made in one pass for the plain ids the hub sends; other texts go the
// long way, whose case rules are ids::'s.
QString presenceKeyOfHubId(const QString& id) {
    // Fast path: trim, drop every hyphen, lower-case A to Z. For example, " AB-cd-12 " becomes
    // "abcd12". Any non-ASCII character sends the whole id to ids::presenceKey.
    const QStringView trimmed = QStringView(id).trimmed();
    if (!isAsciiText(trimmed)) return ids::presenceKey(id);
    QString key(trimmed.size(), Qt::Uninitialized);
    QChar* out = key.data();
    qsizetype n = 0;
    for (QChar c : trimmed)
        if (c != u'-') out[n++] = QChar(asciiLower(c.unicode()));
    // The buffer was sized for the trimmed text; truncating keeps only the characters written,
    // since hyphens were skipped.
    key.truncate(n);
    return key;
}

// Whether stored == ids::normalize(id), without making the normalised copy for plain ids.
bool isStoredFormOf(const QString& stored, const QString& id) {
    const QStringView trimmed = QStringView(id).trimmed();
    if (!isAsciiText(trimmed)) return stored == ids::normalize(id);
    // Hyphens are kept in this comparison: stored "ab-cd" matches id " AB-CD " but not "ABCD".
    if (stored.size() != trimmed.size()) return false;
    for (qsizetype i = 0; i < trimmed.size(); ++i)
        if (stored.at(i).unicode() != asciiLower(trimmed.at(i).unicode())) return false;
    return true;
}

// The one reading of a status from the hub: absent or null is "online"; a text is lower-cased
// and trimmed; an empty text, a number or anything else is no status.
std::optional<QString> statusOf(const QJsonValue& v) {
    static const QString known[] = {QStringLiteral("online"), QStringLiteral("idle"),
                                    QStringLiteral("dnd"), QStringLiteral("offline"),
                                    QStringLiteral("invisible")};
    // Absent or null reads as online. A known text is returned as the shared static string, so
    // equal statuses share one text: " DND " yields the known "dnd".
    if (v.isUndefined() || v.isNull()) return known[0];
    if (!v.isString()) return std::nullopt;
    const QString status = v.toString().trimmed().toLower();
    if (status.isEmpty()) return std::nullopt;
    for (const QString& k : known)
        if (status == k) return k;
    // An unknown non-empty text is kept lower-cased, not rejected.
    return status;
}

// The stored form of a user id from the hub; empty when it names nobody (also an id of
// hyphens and blanks only, whose presence form is empty).
QString userIdOf(const QJsonValue& v) {
    // Example: "---" has an empty presence key, so nobody is named and "" comes back.
    const QString u = ids::normalize(text(v));
    return ids::presenceKey(u).isEmpty() ? QString() : u;
}

}  // namespace

QString SignalRService::_normalizeId(const QString& id) {
    return presenceKeyOfHubId(id);
}

std::optional<QString> SignalRService::_myStoredId() const {
    // No storage, or no stored user id, means the own user is unknown.
    if (!_storage) return std::nullopt;
    const auto id = _storage->getUserId();
    if (!id) return std::nullopt;
    return ids::normalize(*id);
}

bool SignalRService::_isMe(const QString& storedId) const {
    const auto me = _myStoredId();
    // Compares the stored form first, then presence keys, so "ab-cd" and "ABCD" are the same user.
    // An empty own id never matches.
    return me && !me->isEmpty() && (storedId == *me || _normalizeId(storedId) == _normalizeId(*me));
}

PresenceStatuses::PresenceStatuses(Table table)
    : _shared(std::make_shared<Shared>(Shared{std::move(table), std::nullopt})) {}

QJsonObject PresenceStatuses::toJsonObject() const {
    if (!_shared) return {};
    // Built on first use and cached in the shared block, so later calls on objects holding that
    // block return it without rebuilding.
    if (!_shared->object) {
        // Inserted in key order, so each insert lands at the end of the object's sorted keys.
        std::vector<const Entry*> entries;
        entries.reserve(_shared->table.size());
        for (const Entry& entry : std::as_const(_shared->table)) entries.push_back(&entry);
        // Sorted by stored id, not by presence key, since the stored ids become the object's keys.
        std::sort(entries.begin(), entries.end(),
                  [](const auto* a, const auto* b) { return a->storedId < b->storedId; });
        QJsonObject object;
        for (const Entry* entry : entries) object.insert(entry->storedId, entry->status);
        _shared->object = std::move(object);
    }
    return *_shared->object;
}

void SignalRService::_setStatus(const QString& storedId, const QString& status) {
    // The table is keyed by presence key, so differently spelled ids of one user share an entry.
    _setStatus(_normalizeId(storedId), storedId, status);
}

void SignalRService::_setStatus(const QString& key, const QString& storedId,
                                const QString& status) {
    _editStatuses([key, storedId, status](PresenceStatuses::Table& table) {
        // Insert replaces any entry under the key: the last status wins and the stored id takes
        // this spelling.
        table.insert(key, PresenceEntry{storedId, status});
    });
}

// The hub says the user is online: a known "idle" or "dnd" stays; "offline" and "invisible"
// become "online". The own entry follows the own status.
void SignalRService::_markOnline(const QString& storedId) {
    if (_isMe(storedId)) {
        // The own entry takes _myStatus, not what the hub implies, so a chosen status such as
        // "invisible" stays.
        _setStatus(storedId, _myStatus);
        return;
    }
    // The rule itself is what is kept for a replay: made again on a sync's table, it reads the
    // status that table holds, not the one this table held.
    _editStatuses([key = _normalizeId(storedId), storedId](PresenceStatuses::Table& table) {
        const auto it = table.constFind(key);
        // Example: a held "dnd" stays "dnd"; a held "offline", or no entry at all, becomes
        // "online".
        const bool keep = it != table.constEnd() && isOnlineStatus(it->status);
        const QString status = keep ? it->status : QStringLiteral("online");
        table.insert(key, PresenceEntry{storedId, status});
    });
}

bool SignalRService::isUserOnline(const QString& userId) const {
    // A user missing from the table counts as offline.
    const auto it = _userStatuses.constFind(_normalizeId(userId));
    return it != _userStatuses.constEnd() && isOnlineStatus(it->status);
}

QString SignalRService::getUserStatus(const QString& userId) const {
    const QString u = ids::normalize(userId);
    // The own user answers with _myStatus whatever the table holds.
    if (_isMe(u)) return _myStatus;
    const auto it = _userStatuses.constFind(_normalizeId(u));
    if (it != _userStatuses.constEnd()) return it->status;
    return isUserOnline(userId) ? QStringLiteral("online") : QStringLiteral("offline");
}

void SignalRService::_takeMyStatus(const QString& status) {
    // Also kept per account, so restoreMyStatus can bring it back when that account is active
    // again.
    _myStatus = status;
    if (const auto me = _myStoredId(); me && !me->isEmpty()) _statusOfAccount.insert(*me, status);
}

void SignalRService::restoreMyStatus() {
    const auto me = _myStoredId();
    // "online" when there is no account or nothing was kept for it; changed is emitted only when
    // the status actually differs.
    const QString status =
        me ? _statusOfAccount.value(*me, QStringLiteral("online")) : QStringLiteral("online");
    if (status == _myStatus) return;
    _myStatus = status;
    emit changed();
}

QCoro::Task<void> SignalRService::setMyStatus(const QString& status) {
    // The local status and table change, and changed is emitted, before the hub is asked; a failed
    // call is only logged and the local status stays.
    _takeMyStatus(status);
    const auto me = _myStoredId();
    if (me && !me->isEmpty()) _setStatus(*me, status);
    emit changed();
    // When the hub cannot be invoked, the status stays local.
    if (!_canInvoke()) co_return;
    const QString method = QStringLiteral("SetUserStatus");
    const QString context = QStringLiteral("SignalR SetUserStatus error: ");
    try {
        co_await _invoke(method, QJsonArray() << status);
    } catch (...) {
        qDebug().noquote() << context + currentExceptionText();
    }
}

namespace {

// Syncs of at least this many users are merged into the table on a worker.
constexpr qsizetype kWorkerStatusesSyncUsers = 4096;

// A sync's statuses over the table: users it names get theirs, the others keep what they had.
void mergeStatusesSync(PresenceStatuses::Table& table, const QJsonObject& map) {
    // A sync mostly names the users the table already holds.
    table.reserve(std::max(table.size(), map.size()));
    // Entries with no status (a number, an empty text) are skipped, so a user's old entry
    // survives. Two hub ids with one presence key, such as "AB-1" and "ab1", land in one entry,
    // and the later in the map's order wins.
    for (auto it = map.begin(); it != map.end(); ++it) {
        const auto status = statusOf(it.value());
        if (!status) continue;
        // One lookup a user; an unchanged entry is left as it is, and a user's stored id is
        // only made anew when it is not the one held. The few statuses there are share one
        // text each.
        const QString raw = it.key();
        const QString key = presenceKeyOfHubId(raw);
        // Ids of hyphens and blanks only name nobody and are skipped.
        if (key.isEmpty()) continue;
        auto entry = table.find(key);
        if (entry == table.end()) {
            table.insert(key, PresenceStatuses::Entry{ids::normalize(raw), *status});
            continue;
        }
        if (!isStoredFormOf(entry->storedId, raw)) entry->storedId = ids::normalize(raw);
        if (entry->status != *status) entry->status = *status;
    }
}

// Kept out of coroutines: the compiler mishandles a lambda's captures in a coroutine's body.
// The table comes back in a box it is moved out of: a copy left in the finished job would
// make the next change of the table copy all of it.
QFuture<std::shared_ptr<PresenceStatuses::Table>> mergeOnWorker(PresenceStatuses::Table table,
                                                                QJsonObject map) {
    // mutable so the captured table can be changed and then moved into the box.
    return QtConcurrent::run([table = std::move(table), map = std::move(map)]() mutable {
        mergeStatusesSync(table, map);
        return std::make_shared<PresenceStatuses::Table>(std::move(table));
    });
}

// The last reference to a replaced table of 50 000 entries is dropped on a worker.
void freeOnWorker(PresenceStatuses::Table table) {
    // The future is discarded; the job owns the table and frees it whenever it runs.
    [[maybe_unused]] auto done =
        QtConcurrent::run([table = std::move(table)]() mutable { table = {}; });
}

}  // namespace

// Syncs under kWorkerStatusesSyncUsers users are merged in place. A larger one is merged on a
// worker, after which the edits gathered in _statusReplay are applied to the result before it
// replaces _userStatuses.
QCoro::Task<void> SignalRService::_applyStatusesSync(QJsonArray args) {
    if (args.isEmpty() || !args.at(0).isObject()) co_return;
    const QJsonObject map = args.at(0).toObject();
    // While one worker merge is running, a further sync is merged into the held table rather than
    // starting a second worker.
    if (map.size() < kWorkerStatusesSyncUsers || _statusSyncInFlight) {
        _editStatuses([map](PresenceStatuses::Table& table) { mergeStatusesSync(table, map); });
        _publishStatuses();
        co_return;
    }
    // The worker merges into its own copy of the table; the held one stays readable meanwhile.
    QPointer<SignalRService> self(this);
    // A result is dropped when the service is gone, disposed, or its presence epoch changed while
    // the worker ran.
    const quint64 epoch = _presenceEpoch;
    _statusSyncInFlight = true;
    const auto result = co_await mergeOnWorker(_userStatuses, map);
    if (!self || _disposed || epoch != _presenceEpoch) co_return;
    PresenceStatuses::Table merged = std::move(*result);
    _statusSyncInFlight = false;
    // Replayed in order onto the merged table, so changes made during the merge are not lost.
    for (auto& edit : std::exchange(_statusReplay, {})) edit(merged);
    // The replaced table is handed to freeOnWorker.
    freeOnWorker(std::exchange(_userStatuses, std::move(merged)));
    _publishStatuses();
}

void SignalRService::_publishStatuses() {
    // changed is emitted now; the published sync carries a copy of the table taken at this point,
    // not at publish time.
    emit changed();
    _publish([this, table = PresenceStatuses(_userStatuses)] { emit presenceStatusesSync(table); });
}

void SignalRService::_initPresenceHandlers() {
    // The same handler under each spelling; for a new connection _registerHandlers keeps only the
    // first spelling of each lower-cased name.
    const auto both = [this](std::initializer_list<const char*> names,
                             const EventHandler& handler) {
        for (const char* name : names) _on(QString::fromLatin1(name), handler);
    };

    both({"presenceSync", "PresenceSync"}, [this](const QJsonArray& args) {
        // The argument is the list of online users: nulls and ids naming nobody are skipped, and a
        // user listed twice under one presence key counts once, in its first spelling.
        if (args.isEmpty() || !args.at(0).isArray()) return;
        QStringList listed;
        QSet<QString> keys;
        for (const QJsonArray items = args.at(0).toArray(); const auto& item : items) {
            if (item.isNull()) continue;
            const QString u = userIdOf(item);
            if (u.isEmpty() || keys.contains(_normalizeId(u))) continue;
            keys.insert(_normalizeId(u));
            listed.append(u);
        }
        // Nobody keeps a status while the table says they are not online.
        _editStatuses([keys](PresenceStatuses::Table& table) {
            // Example: table {a: "dnd", b: "online"} with sync [a] drops b, then _markOnline
            // leaves a at "dnd". An own entry not listed is dropped too.
            table.removeIf([&keys](const auto& entry) { return !keys.contains(entry.key()); });
        });
        for (const QString& u : listed) _markOnline(u);
        emit changed();
        QStringList online;
        // Read after marking, so the own user is left out while the own status is "offline" or
        // "invisible".
        for (const QString& u : listed)
            if (isUserOnline(u)) online.append(u);
        _publish([this, online] { emit presenceSync(online); });
    });

    for (const char* name : {"presenceStatusesSync", "PresenceStatusesSync"})
        _onAsync(QString::fromLatin1(name),
                 [this](const QJsonArray& args) { return _applyStatusesSync(args); });

    // An object is read under "userId", falling back to "id"; otherwise the first argument itself
    // is the id.
    const auto idOf = [](const QJsonArray& args) {
        const QJsonValue first = args.at(0);
        if (first.isObject())
            return userIdOf(
                either(first.toObject(), QStringLiteral("userId"), QStringLiteral("id")));
        return userIdOf(first);
    };

    both({"userOnline", "UserOnline"}, [this, idOf](const QJsonArray& args) {
        if (args.isEmpty()) return;
        const QString u = idOf(args);
        if (u.isEmpty()) return;
        // _markOnline keeps a known "idle" or "dnd" and gives the own entry the own status.
        _markOnline(u);
        emit changed();
        _publish([this, u] { emit userOnline(u); });
    });

    both({"userOffline", "UserOffline"}, [this, idOf](const QJsonArray& args) {
        if (args.isEmpty()) return;
        const QString u = idOf(args);
        if (u.isEmpty()) return;
        // Set directly, so even the own entry becomes "offline" in the table, while _myStatus, and
        // so getUserStatus for the own user, stays unchanged.
        _setStatus(u, QStringLiteral("offline"));
        emit changed();
        _publish([this, u] { emit userOffline(u); });
    });

    both({"userStatusChanged", "UserStatusChanged", "userStatusChange", "UserStatusChange"},
         [this](const QJsonArray& args) {
             if (args.isEmpty()) return;
             QString u;
             std::optional<QString> status;
             if (args.at(0).isObject()) {
                 const QJsonObject map = args.at(0).toObject();
                 u = userIdOf(either(map, QStringLiteral("userId"), QStringLiteral("id")));
                 status =
                     statusOf(either(map, QStringLiteral("status"), QStringLiteral("userStatus")));
             } else if (args.size() >= 2) {
                 u = userIdOf(args.at(0));
                 status = statusOf(args.at(1));
             } else {
                 return;
             }
             if (u.isEmpty() || !status) return;
             // For the own user the hub's status also becomes _myStatus and is kept for the
             // account.
             if (_isMe(u)) _takeMyStatus(*status);
             _setStatus(u, *status);
             emit changed();
             const QJsonObject change{{QStringLiteral("userId"), u},
                                      {QStringLiteral("status"), *status}};
             _publish([this, change] { emit userStatusChanged(change); });
         });
}

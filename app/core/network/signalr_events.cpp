// The hub's events: each handler checks and normalises its arguments and publishes the result
// on its stream once the handler has returned.
#include <QSet>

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
    if (v.isNull()) return QStringLiteral("null");
    return text(v);
}

// The value under a unless it is absent or null, else the one under b.
QJsonValue either(const QJsonObject& map, const QString& a, const QString& b) {
    const QJsonValue va = map.value(a);
    if (!va.isUndefined() && !va.isNull()) return va;
    return map.value(b);
}

bool muteFlag(const QJsonValue& v) {
    return v.isBool() && v.toBool();
}

}  // namespace

void SignalRService::_on(const QString& name, EventHandler handler) {
    _handlers.emplace_back(name, handler);
    if (_connection) _connection->on(name, handler);
}

void SignalRService::_registerHandlers(HubConnection& connection) {
    QSet<QString> registered;
    for (const auto& [name, handler] : _handlers) {
        // The client keeps one handler per lower-cased name.
        const QString key = name.toLower();
        if (registered.contains(key)) continue;
        registered.insert(key);
        connection.on(name, handler);
    }
}

void SignalRService::_initHandlers() {
    const auto copyRow = [this](const QString& name,
                                void (SignalRService::*signal)(const QJsonObject&)) {
        _on(name, [this, signal](const QJsonArray& args) {
            if (args.isEmpty() || !args.at(0).isObject()) return;
            const QJsonObject copy = args.at(0).toObject();
            _publish([this, signal, copy] { emit(this->*signal)(copy); });
        });
    };
    const auto idRow = [this](const QString& name, void (SignalRService::*signal)(const QString&)) {
        _on(name, [this, signal](const QJsonArray& args) {
            if (args.isEmpty()) return;
            const QString id = show(args.at(0));
            _publish([this, signal, id] { emit(this->*signal)(id); });
        });
    };
    const auto noSubscriber = [this](const QString& name) {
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
            if (states.isUndefined() || states.isNull()) states = QJsonArray();
        }
        const QJsonObject sync{{QStringLiteral("serverId"), serverId},
                               {QStringLiteral("states"), states}};
        _publish([this, sync] { emit voiceStatesSynced(sync); });
    };
    _on(QStringLiteral("voiceStatesSync"), voiceSync);
    _on(QStringLiteral("voiceStatesSynced"), voiceSync);

    copyRow(QStringLiteral("voiceStateUpdated"), &SignalRService::voiceStateUpdated);

    _on(QStringLiteral("voiceStateRemoved"), [this](const QJsonArray& args) {
        if (args.isEmpty()) return;
        QJsonObject ids;
        if (args.size() >= 3) {
            ids = {{QStringLiteral("serverId"), show(args.at(0))},
                   {QStringLiteral("channelId"), show(args.at(1))},
                   {QStringLiteral("userId"), show(args.at(2))}};
        } else if (args.at(0).isObject()) {
            const QJsonObject map = args.at(0).toObject();
            ids = {{QStringLiteral("serverId"), text(map.value(QStringLiteral("serverId")))},
                   {QStringLiteral("channelId"), text(map.value(QStringLiteral("channelId")))},
                   {QStringLiteral("userId"), text(map.value(QStringLiteral("userId")))}};
        } else {
            return;
        }
        _publish([this, ids] { emit voiceStateRemoved(ids); });
    });

    idRow(QStringLiteral("voiceKickedFromChannel"), &SignalRService::voiceKicked);

    _on(QStringLiteral("voiceParticipantMutedByAdmin"), [this](const QJsonArray& args) {
        if (args.isEmpty()) return;
        QString serverId, channelId, target;
        bool mute = true;
        if (args.at(0).isObject()) {
            const QJsonObject map = args.at(0).toObject();
            serverId = text(map.value(QStringLiteral("serverId")));
            channelId = text(map.value(QStringLiteral("channelId")));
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

QString SignalRService::_normalizeId(const QString& id) {
    return ids::presenceKey(id);
}

std::optional<QString> SignalRService::_myStoredId() const {
    if (!_storage) return std::nullopt;
    const auto id = _storage->getUserId();
    if (!id) return std::nullopt;
    return ids::normalize(*id);
}

void SignalRService::_dropStatus(const QString& storedId) {
    const QString n = _normalizeId(storedId);
    std::erase_if(_userStatuses, [&](const auto& entry) { return _normalizeId(entry.first) == n; });
}

void SignalRService::_dropOnline(const QString& storedId) {
    const QString n = _normalizeId(storedId);
    _onlineUserIds.removeIf([&](const QString& id) { return _normalizeId(id) == n; });
}

void SignalRService::_addOnline(const QString& storedId) {
    if (!_onlineUserIds.contains(storedId)) _onlineUserIds.append(storedId);
}

void SignalRService::_setStatus(const QString& storedId, const QString& status) {
    _dropStatus(storedId);
    _userStatuses.emplace_back(storedId, status);
    _dropOnline(storedId);
    if (status != QLatin1String("offline") && status != QLatin1String("invisible"))
        _addOnline(storedId);
}

bool SignalRService::isUserOnline(const QString& userId) const {
    if (_onlineUserIds.contains(ids::normalize(userId))) return true;
    const QString n = _normalizeId(userId);
    for (const QString& id : _onlineUserIds)
        if (_normalizeId(id) == n) return true;
    return false;
}

QString SignalRService::getUserStatus(const QString& userId) const {
    const QString u = ids::normalize(userId);
    const auto me = _myStoredId();
    if (me && (u == *me || _normalizeId(u) == _normalizeId(*me))) return _myStatus;
    for (const auto& [id, status] : _userStatuses)
        if (id == u) return status;
    const QString n = _normalizeId(userId);
    for (const auto& [id, status] : _userStatuses)
        if (_normalizeId(id) == n) return status;
    return isUserOnline(userId) ? QStringLiteral("online") : QStringLiteral("offline");
}

QCoro::Task<void> SignalRService::setMyStatus(const QString& status) {
    _myStatus = status;
    const auto me = _myStoredId();
    if (me && !me->isEmpty()) _setStatus(*me, status);
    emit changed();
    if (!_canInvoke()) co_return;
    const QString method = QStringLiteral("SetUserStatus");
    const QString context = QStringLiteral("SignalR SetUserStatus error: ");
    try {
        co_await _invoke(method, QJsonArray() << status);
    } catch (...) {
        qDebug().noquote() << context + currentExceptionText();
    }
}

void SignalRService::_initPresenceHandlers() {
    const auto both = [this](std::initializer_list<const char*> names,
                             const EventHandler& handler) {
        for (const char* name : names) _on(QString::fromLatin1(name), handler);
    };

    both({"presenceSync", "PresenceSync"}, [this](const QJsonArray& args) {
        if (args.isEmpty() || !args.at(0).isArray()) return;
        QStringList listed;
        for (const auto& item : args.at(0).toArray()) {
            if (item.isNull()) continue;
            const QString u = ids::normalize(text(item));
            if (!u.isEmpty() && !listed.contains(u)) listed.append(u);
        }
        _onlineUserIds = listed;
        // Nobody keeps a status while the table says they are not online.
        std::erase_if(_userStatuses,
                      [&](const auto& entry) { return !listed.contains(entry.first); });
        for (const QString& u : listed) {
            auto it = std::find_if(_userStatuses.begin(), _userStatuses.end(),
                                   [&](const auto& e) { return e.first == u; });
            if (it == _userStatuses.end()) {
                _userStatuses.emplace_back(u, QStringLiteral("online"));
            } else if (it->second == QLatin1String("offline")) {
                it->second = QStringLiteral("online");
            }
        }
        emit changed();
        const QStringList online = _onlineUserIds;
        _publish([this, online] { emit presenceSync(online); });
    });

    both({"presenceStatusesSync", "PresenceStatusesSync"}, [this](const QJsonArray& args) {
        if (args.isEmpty() || !args.at(0).isObject()) return;
        const QJsonObject map = args.at(0).toObject();
        for (auto it = map.begin(); it != map.end(); ++it) {
            const QString u = ids::normalize(it.key());
            const QString s = it.value().isNull() ? QStringLiteral("online")
                                                  : text(it.value()).trimmed().toLower();
            if (u.isEmpty()) continue;
            _setStatus(u, s);
        }
        emit changed();
        QJsonObject copy;
        for (const auto& [id, status] : _userStatuses) copy.insert(id, status);
        _publish([this, copy] { emit presenceStatusesSync(copy); });
    });

    const auto idOf = [](const QJsonArray& args) {
        const QJsonValue first = args.at(0);
        if (first.isObject())
            return ids::normalize(
                text(either(first.toObject(), QStringLiteral("userId"), QStringLiteral("id"))));
        return ids::normalize(text(first));
    };

    both({"userOnline", "UserOnline"}, [this, idOf](const QJsonArray& args) {
        if (args.isEmpty()) return;
        const QString u = idOf(args);
        if (u.isEmpty()) return;
        _dropOnline(u);
        _addOnline(u);
        auto it = std::find_if(_userStatuses.begin(), _userStatuses.end(),
                               [&](const auto& e) { return e.first == u; });
        if (it == _userStatuses.end() || it->second == QLatin1String("offline")) {
            _dropStatus(u);
            _userStatuses.emplace_back(u, QStringLiteral("online"));
        }
        emit changed();
        _publish([this, u] { emit userOnline(u); });
    });

    both({"userOffline", "UserOffline"}, [this, idOf](const QJsonArray& args) {
        if (args.isEmpty()) return;
        const QString u = idOf(args);
        if (u.isEmpty()) return;
        _dropOnline(u);
        _dropStatus(u);
        _userStatuses.emplace_back(u, QStringLiteral("offline"));
        emit changed();
        _publish([this, u] { emit userOffline(u); });
    });

    both({"userStatusChanged", "UserStatusChanged", "userStatusChange", "UserStatusChange"},
         [this](const QJsonArray& args) {
             if (args.isEmpty()) return;
             QString id, status;
             if (args.at(0).isObject()) {
                 const QJsonObject map = args.at(0).toObject();
                 id = text(either(map, QStringLiteral("userId"), QStringLiteral("id")));
                 const QJsonValue s =
                     either(map, QStringLiteral("status"), QStringLiteral("userStatus"));
                 status = (s.isUndefined() || s.isNull()) ? QStringLiteral("online") : text(s);
             } else if (args.size() >= 2) {
                 id = text(args.at(0));
                 status = args.at(1).isNull() ? QStringLiteral("online") : text(args.at(1));
             } else {
                 return;
             }
             const QString u = ids::normalize(id);
             status = status.trimmed().toLower();
             if (u.isEmpty() || status.isEmpty()) return;
             const auto me = _myStoredId();
             if (me && (u == *me || _normalizeId(u) == _normalizeId(*me))) _myStatus = status;
             _setStatus(u, status);
             emit changed();
             const QJsonObject change{{QStringLiteral("userId"), u},
                                      {QStringLiteral("status"), status}};
             _publish([this, change] { emit userStatusChanged(change); });
         });
}

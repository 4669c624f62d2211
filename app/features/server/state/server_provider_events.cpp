// ServerProvider's side of the hub: the event handlers, unread counts, muting and disposal.
#include <QJsonArray>
#include <QPointer>
#include <algorithm>

#include "core/network/signalr_service.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/guarded_scope.h"
#include "core/utils/ids.h"
#include "core/utils/json_text.h"
#include "features/server/state/server_provider.h"

namespace {

QString textOf(const QJsonObject& map, const QString& key) {
    return jsonText(map.value(key));
}

template <typename Record>
QList<Record> readEventList(const QJsonValue& value) {
    QList<Record> records;
    if (!value.isArray()) return records;
    for (const QJsonArray items = value.toArray(); const QJsonValue& item : items)
        if (item.isObject()) records.append(Record::fromJson(item.toObject()));
    return records;
}

// Replaces the record with the same id, or appends it when `orAppend`; false when nothing
// changed.
template <typename Record>
bool upsertById(QList<Record>& list, const Record& record, bool orAppend) {
    for (Record& r : list) {
        if (ids::exact(r.id, record.id)) {
            r = record;
            return true;
        }
    }
    if (!orAppend) return false;
    list.append(record);
    return true;
}

}  // namespace

template <typename Arg>
void ServerProvider::_subscribe(void (SignalRService::*signal)(const Arg&),
                                void (ServerProvider::*handler)(const Arg&)) {
    _subscriptions.append(connect(&_signalR, signal, this, [this, handler](const Arg& arg) {
        // A payload a record reader rejects ends this one handler; the state is as before.
        try {
            (this->*handler)(arg);
        } catch (...) {
            GuardedScope::reportCurrentException();
        }
    }));
}

void ServerProvider::_bindSignalREvents() {
    _subscribe(&SignalRService::messageReceived, &ServerProvider::_onMessageReceived);
    _subscribe(&SignalRService::serverJoined, &ServerProvider::_onServerJoined);
    _subscribe(&SignalRService::channelCreated, &ServerProvider::_onChannelCreated);
    _subscribe(&SignalRService::channelUpdated, &ServerProvider::_onChannelUpdated);
    _subscribe(&SignalRService::channelDeleted, &ServerProvider::_onChannelDeleted);
    _subscribe(&SignalRService::serverMemberAdded, &ServerProvider::_onMemberAdded);
    _subscribe(&SignalRService::serverMemberRemoved, &ServerProvider::_onMemberRemoved);
    _subscribe(&SignalRService::serverKicked, &ServerProvider::_onServerKicked);
    _subscribe(&SignalRService::serverMemberRolesUpdated, &ServerProvider::_onMemberRolesUpdated);
    _subscribe(&SignalRService::serverRoleCreated, &ServerProvider::_onRoleCreated);
    _subscribe(&SignalRService::serverRoleUpdated, &ServerProvider::_onRoleUpdated);
    _subscribe(&SignalRService::serverRoleDeleted, &ServerProvider::_onRoleDeleted);
    _subscribe(&SignalRService::voiceStatesSynced, &ServerProvider::_onVoiceStatesSynced);
    _subscribe(&SignalRService::voiceStateUpdated, &ServerProvider::_onVoiceStateUpdated);
    _subscribe(&SignalRService::localVoiceLeft, &ServerProvider::_onLocalVoiceLeft);
    _subscribe(&SignalRService::voiceStateRemoved, &ServerProvider::_onVoiceStateRemoved);
    _subscribe(&SignalRService::voiceKicked, &ServerProvider::_onVoiceKicked);
}

void ServerProvider::dispose() {
    for (const QMetaObject::Connection& c : _subscriptions) disconnect(c);
    _subscriptions.clear();
    _disposed = true;
}

std::optional<QString> ServerProvider::_ownUserId() const {
    const auto id = _storage.getUserId();
    if (!id || id->isEmpty()) return std::nullopt;
    return id;
}

// --- handlers, in the order of subscription --------------------------------------------------

void ServerProvider::_onMessageReceived(const QJsonObject& message) {
    // Only "channelId" names the channel: a count under any other id would show nowhere.
    const QString channel = textOf(message, QStringLiteral("channelId"));
    QString sender = textOf(message, QStringLiteral("userId"));
    if (sender.isEmpty()) sender = textOf(message, QStringLiteral("senderId"));
    const auto own = _ownUserId();
    if (!sender.isEmpty() && own && ids::equalsIgnoreCase(sender, *own)) return;
    if (channel.isEmpty()) return;
    if (_activeChannelId && ids::equalsIgnoreCase(channel, *_activeChannelId)) return;
    incrementUnread(channel);
}

void ServerProvider::_onServerJoined(const QString&) {
    startDetached(loadServers());
}

void ServerProvider::PendingDetail::keep(const QString& eventServerId, const DetailEvent& event) {
    if (!eventServerId.isEmpty() && !ids::equalsIgnoreCase(eventServerId, serverId)) return;
    if (overflowed) return;
    if (events.size() < kMaxPendingEvents) {
        events.append(event);
    } else {
        events.clear();
        overflowed = true;
    }
}

bool ServerProvider::_applyDetailEvent(const QString& serverId, DetailEvent event) {
    if (_pendingDetail) _pendingDetail->keep(serverId, event);
    for (const auto& watch : _detailWatches) watch->keep(serverId, event);
    return _currentServer && event(*_currentServer);
}

void ServerProvider::_onChannelCreated(const QJsonObject& payload) {
    const ServerChannelDto channel = ServerChannelDto::fromJson(payload);
    if (_applyDetailEvent(channel.serverId, [channel](ServerDetailDto& d) {
            if (!ids::exact(channel.serverId, d.server.id)) return false;
            upsertById(d.channels, channel, true);
            return true;
        }))
        _notify();
}

void ServerProvider::_onChannelUpdated(const QJsonObject& payload) {
    const ServerChannelDto channel = ServerChannelDto::fromJson(payload);
    if (_applyDetailEvent(channel.serverId, [channel](ServerDetailDto& d) {
            return ids::exact(channel.serverId, d.server.id) &&
                   upsertById(d.channels, channel, false);
        }))
        _notify();
}

void ServerProvider::_onChannelDeleted(const QJsonObject& payload) {
    const QString channelId = textOf(payload, QStringLiteral("channelId"));
    if (channelId.isEmpty()) return;
    // Whatever server the event names: channel ids are not shared between servers.
    const bool shown = _applyDetailEvent({}, [channelId](ServerDetailDto& d) {
        d.channels.removeIf([&](const ServerChannelDto& c) { return ids::exact(c.id, channelId); });
        return true;
    });
    if (!shown) return;
    _afterChannelRemoved(channelId);
    _notify();
}

void ServerProvider::_onMemberAdded(const QJsonObject& payload) {
    const ServerMemberDto member = ServerMemberDto::fromJson(payload);
    if (_applyDetailEvent(member.serverId, [member](ServerDetailDto& d) {
            if (!ids::exact(member.serverId, d.server.id)) return false;
            d.members.removeIf(
                [&](const ServerMemberDto& m) { return ids::exact(m.userId, member.userId); });
            d.members.append(member);
            return true;
        }))
        _notify();
}

void ServerProvider::_onMemberRemoved(const QJsonObject& payload) {
    const QString userId = textOf(payload, QStringLiteral("userId"));
    const QString serverId = textOf(payload, QStringLiteral("serverId"));
    if (userId.isEmpty() || serverId.isEmpty()) return;
    if (_applyDetailEvent(serverId, [serverId, userId](ServerDetailDto& d) {
            if (!ids::exact(serverId, d.server.id)) return false;
            d.members.removeIf(
                [&](const ServerMemberDto& m) { return ids::exact(m.userId, userId); });
            return true;
        }))
        _notify();
}

void ServerProvider::_onServerKicked(const QString& serverId) {
    _dropServer(serverId);
    _notify();
}

void ServerProvider::_onMemberRolesUpdated(const QJsonObject& payload) {
    const QString userId = textOf(payload, QStringLiteral("userId"));
    const QString serverId = textOf(payload, QStringLiteral("serverId"));
    if (userId.isEmpty() || serverId.isEmpty()) return;
    const QList<ServerRoleDto> roles = readEventList<ServerRoleDto>(payload.value("roles"));
    if (_applyDetailEvent(serverId, [serverId, userId, roles](ServerDetailDto& d) {
            if (!ids::equalsIgnoreCase(serverId, d.server.id)) return false;
            for (ServerMemberDto& m : d.members) {
                if (ids::equalsIgnoreCase(m.userId, userId)) {
                    m.roles = roles;
                    return true;
                }
            }
            return false;
        }))
        _notify();
}

void ServerProvider::_onRoleCreated(const QJsonObject& payload) {
    const ServerRoleDto role = ServerRoleDto::fromJson(payload);
    if (_applyDetailEvent(role.serverId, [role](ServerDetailDto& d) {
            if (!ids::exact(role.serverId, d.server.id)) return false;
            upsertById(d.roles, role, true);
            return true;
        }))
        _notify();
}

void ServerProvider::_onRoleUpdated(const QJsonObject& payload) {
    const ServerRoleDto role = ServerRoleDto::fromJson(payload);
    if (_applyDetailEvent(role.serverId, [role](ServerDetailDto& d) {
            return ids::exact(role.serverId, d.server.id) && upsertById(d.roles, role, false);
        }))
        _notify();
}

void ServerProvider::_onRoleDeleted(const QJsonObject& payload) {
    const QString roleId = textOf(payload, QStringLiteral("roleId"));
    const QString serverId = textOf(payload, QStringLiteral("serverId"));
    if (roleId.isEmpty() || serverId.isEmpty()) return;
    if (_applyDetailEvent(serverId, [serverId, roleId](ServerDetailDto& d) {
            if (!ids::exact(serverId, d.server.id)) return false;
            const auto isDeleted = [&](const ServerRoleDto& r) {
                return ids::exact(r.id, roleId);
            };
            d.roles.removeIf(isDeleted);
            for (ServerMemberDto& m : d.members) m.roles.removeIf(isDeleted);
            return true;
        }))
        _notify();
}

void ServerProvider::_onVoiceStatesSynced(const QJsonObject& payload) {
    const QString serverId = textOf(payload, QStringLiteral("serverId"));
    if (serverId.isEmpty()) return;
    const QList<VoiceStateDto> states = readEventList<VoiceStateDto>(payload.value("states"));
    if (_applyDetailEvent(serverId, [serverId, states](ServerDetailDto& d) {
            if (!ids::equalsIgnoreCase(serverId, d.server.id)) return false;
            d.voiceStates = states;
            return true;
        }))
        _notify();
}

void ServerProvider::_onVoiceStateUpdated(const QJsonObject& payload) {
    const VoiceStateDto state = VoiceStateDto::fromJson(payload);
    if (state.serverId.isEmpty()) return;
    if (_applyDetailEvent(state.serverId, [state](ServerDetailDto& d) {
            if (!ids::equalsIgnoreCase(state.serverId, d.server.id)) return false;
            auto& states = d.voiceStates;
            const auto it = std::find_if(states.begin(), states.end(), [&](const VoiceStateDto& s) {
                return ids::equalsIgnoreCase(s.userId, state.userId);
            });
            if (it == states.end()) {
                states.append(state);
            } else if (ids::equalsIgnoreCase(it->channelId, state.channelId)) {
                *it = state;
            } else {
                // A move puts the user last, as joining the other channel would.
                states.erase(it);
                states.append(state);
            }
            return true;
        }))
        _notify();
}

void ServerProvider::_onLocalVoiceLeft(const std::optional<QString>& channelId) {
    if (const auto own = _ownUserId()) {
        // Otherwise the sidebar keeps showing the user in the channel they left.
        if (_applyDetailEvent({}, [userId = *own](ServerDetailDto& d) {
                return d.voiceStates.removeIf([&](const VoiceStateDto& s) {
                    return ids::equalsIgnoreCase(s.userId, userId);
                }) > 0;
            }))
            _notify();
    }
    onVoiceLeft(channelId);
}

void ServerProvider::_onVoiceStateRemoved(const QJsonObject& payload) {
    const QString userId = textOf(payload, QStringLiteral("userId"));
    const QString serverId = textOf(payload, QStringLiteral("serverId"));
    if (userId.isEmpty() || serverId.isEmpty()) return;
    if (!_applyDetailEvent(serverId, [serverId, userId](ServerDetailDto& d) {
            if (!ids::equalsIgnoreCase(serverId, d.server.id)) return false;
            d.voiceStates.removeIf(
                [&](const VoiceStateDto& s) { return ids::equalsIgnoreCase(s.userId, userId); });
            return true;
        }))
        return;
    const auto own = _ownUserId();
    if (own && ids::equalsIgnoreCase(userId, *own)) {
        const QString channelId = textOf(payload, QStringLiteral("channelId"));
        // The hub client still has the user in that channel: the hub's answer to its own
        // re-join (after a reconnection or a return to the window) removes the state before it
        // adds it again. The call goes on, and so does its view.
        const auto stillIn = _signalR.lastVoiceChannelId();
        const bool rejoin = stillIn && ids::equalsIgnoreCase(*stillIn, channelId);
        if (!rejoin)
            onVoiceLeft(channelId.isEmpty() ? std::nullopt : std::optional<QString>(channelId));
    }
    _notify();
}

void ServerProvider::_onVoiceKicked(const QString& channelId) {
    onVoiceLeft(channelId);
}

// --- unread counts and muting ----------------------------------------------------------------

void ServerProvider::_storeUnreads() {
    startDetached(_storage.setChannelUnreads(_unreadCounts));
}

void ServerProvider::incrementUnread(const QString& channelId) {
    _unreadCounts[ids::normalize(channelId)] += 1;
    _storeUnreads();
    _notify();
}

void ServerProvider::markChannelRead(const QString& channelId) {
    const auto it = _unreadCounts.find(ids::normalize(channelId));
    if (it == _unreadCounts.end()) return;
    *it = 0;
    _storeUnreads();
    _notify();
}

int ServerProvider::getUnreadCount(const QString& channelId) const {
    return _unreadCounts.value(ids::normalize(channelId), 0);
}

int ServerProvider::getServerUnreadCount(const QString& serverId) const {
    if (!_currentServer || !ids::equalsIgnoreCase(_currentServer->server.id, serverId)) return 0;
    int sum = 0;
    for (const ServerChannelDto& c : _currentServer->channels) sum += getUnreadCount(c.id);
    return sum;
}

bool ServerProvider::isChannelMuted(const QString& channelId) const {
    return _mutedChannelIds.contains(ids::normalize(channelId));
}

bool ServerProvider::isServerMuted(const QString& serverId) const {
    return _mutedServerIds.contains(ids::normalize(serverId));
}

namespace {
void toggle(QSet<QString>& set, const QString& id) {
    const QString key = ids::normalize(id);
    if (!set.remove(key)) set.insert(key);
}
}  // namespace

QCoro::Task<void> ServerProvider::toggleChannelMute(QString channelId) {
    QPointer<ServerProvider> self(this);
    toggle(_mutedChannelIds, channelId);
    co_await _storage.setMutedChannels(_mutedChannelIds);
    if (self) _notify();
}

QCoro::Task<void> ServerProvider::toggleServerMute(QString serverId) {
    QPointer<ServerProvider> self(this);
    toggle(_mutedServerIds, serverId);
    co_await _storage.setMutedServers(_mutedServerIds);
    if (self) _notify();
}

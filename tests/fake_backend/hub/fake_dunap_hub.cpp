/*
 * Implements the Dunap hub methods, presence and voice state on top of FakeHub's transport. The
 * constructor registers each method through method(), which records the call, finds the caller's
 * Peer by connection id, may hold the call, and turns a thrown QString into a failure. FakeHub's
 * connected and disconnected signals add and remove entries in _peers and update _statuses and
 * presence events, while _voice holds one state per lower-cased user id. Events go out through
 * emitTo, emitToGroup and toOthers, all ending in FakeHub::invokeClient. With a community state,
 * its standing statuses, standing voice states and queued arrivals are merged in.
 */
#include "fake_backend/hub/fake_dunap_hub.h"

#include <QPointer>
#include <QUrlQuery>

#include "fake_backend/fake_backend_model.h"

namespace {
// Gives an empty string when the argument is missing or is not a string, so handlers only need to
// test isEmpty.
QString text(const QJsonArray& arguments, int index) {
    const QJsonValue value = arguments.at(index);
    return value.isString() ? value.toString() : QString();
}

// This is the key form for ids: " AbC " and "abc" name the same user or group.
QString lower(const QString& id) {
    return id.trimmed().toLower();
}

// These statuses keep a user out of the online list and out of online and offline events.
bool hides(const QString& status) {
    return status == QLatin1String("offline") || status == QLatin1String("invisible");
}
}  // namespace

FakeDunapHub::FakeDunapHub(FakeHub& hub, FakeCommunityState* community)
    : QObject(&hub), _hub(hub), _community(community) {
    // FakeHub emits these only for handshaken connections, so a Peer exists only after a
    // handshake.
    connect(&hub, &FakeHub::connected, this, &FakeDunapHub::onConnected);
    connect(&hub, &FakeHub::disconnected, this, &FakeDunapHub::onDisconnected);
    // The model may outlive the hub or go first (the server's members die before its
    // children): the guard covers the first case, and nothing posts in the second.
    if (_community)
        _community->onMessagePosted = [hub = QPointer<FakeDunapHub>(this)](const FakeMessage& m) {
            if (hub) hub->deliverPosted(m);
        };

    // Stores the status under the caller's user id and tells every other connection, including the
    // same user's other ones. An empty or missing status throws, and method() turns that into a
    // failure reply.
    method(QStringLiteral("SetUserStatus"), [this](const FakeHubCall& call, Peer& peer) {
        const QString status = lower(text(call.arguments, 0));
        if (status.isEmpty()) throw QStringLiteral("A status is required");
        _statuses.insert(peer.userId, status);
        QJsonObject change{{QStringLiteral("userId"), peer.userId},
                           {QStringLiteral("status"), status}};
        toOthers(call.connectionId, QStringLiteral("userStatusChanged"), QJsonArray{change});
        return QJsonValue();
    });
    // Builds a handler that adds or removes group kind:id for the calling connection only, not for
    // the user's other connections. For example, JoinChannel("ABC") adds "channel:abc".
    const auto joiner = [this](const QString& kind, bool join) {
        return [this, kind, join](const FakeHubCall& call, Peer& peer) {
            const QString id = text(call.arguments, 0);
            if (id.trimmed().isEmpty()) throw QStringLiteral("An id is required");
            if (join) {
                peer.groups.insert(group(kind, id));
            } else {
                peer.groups.remove(group(kind, id));
            }
            return QJsonValue();
        };
    };
    // After joining, delivers the queued arrivals meant for this user in channels of this server,
    // to this connection only. Direct arrivals never match because s stays null. The lambda runs
    // only when a community exists, because deliverArrivals returns early without one.
    method(QStringLiteral("JoinServer"), [this, joiner](const FakeHubCall& call, Peer& peer) {
        const QJsonValue result = joiner(QStringLiteral("server"), true)(call, peer);
        const QString serverId = lower(text(call.arguments, 0));
        deliverArrivals(call.connectionId, [&](const FakeCommunityState::Arrival& a) {
            const FakeServer* s = a.direct ? nullptr : _community->serverOfChannel(a.chatId);
            return s && lower(s->id) == serverId && lower(a.forUserId) == peer.userId;
        });
        return result;
    });
    method(QStringLiteral("JoinChannel"), joiner(QStringLiteral("channel"), true));
    method(QStringLiteral("LeaveChannel"), joiner(QStringLiteral("channel"), false));
    method(QStringLiteral("JoinConversation"), joiner(QStringLiteral("conversation"), true));
    method(QStringLiteral("LeaveConversation"), joiner(QStringLiteral("conversation"), false));

    // Leaving first means a user holds at most one voice state, and the old server group gets
    // voiceStateRemoved. The server id comes from setVoiceChannelServer, then from the community
    // lookup. If both fail it stays empty, and the update goes to group "server:".
    method(QStringLiteral("JoinVoiceChannel"), [this](const FakeHubCall& call, Peer& peer) {
        const QString channelId = text(call.arguments, 0);
        if (channelId.trimmed().isEmpty()) throw QStringLiteral("A channel id is required");
        leaveVoice(peer.userId, QString());
        QString serverId = _channelServer.value(lower(channelId));
        if (serverId.isEmpty() && _community)
            if (const FakeServer* s = _community->serverOfChannel(channelId)) serverId = s->id;
        QJsonObject state{
            {QStringLiteral("userId"), peer.userId},    {QStringLiteral("serverId"), serverId},
            {QStringLiteral("channelId"), channelId},   {QStringLiteral("isMuted"), false},
            {QStringLiteral("isDeafened"), false},      {QStringLiteral("isSpeaking"), false},
            {QStringLiteral("isCameraEnabled"), false}, {QStringLiteral("isScreenSharing"), false},
            {QStringLiteral("isServerMuted"), false}};
        // Named as the back-end's states are, so the call shows who is in it.
        if (const FakeUser* user = _community ? _community->model().user(peer.userId) : nullptr) {
            state.insert(QStringLiteral("username"), user->username);
            if (user->avatarFileId)
                state.insert(QStringLiteral("avatarFileId"), *user->avatarFileId);
        }
        // The state is kept per user, but only this connection joins the voice group.
        _voice.insert(peer.userId, state);
        peer.groups.insert(group(QStringLiteral("voice"), channelId));
        emitToGroup(group(QStringLiteral("server"), serverId), QStringLiteral("voiceStateUpdated"),
                    QJsonArray{state});
        return QJsonValue(state);
    });
    method(QStringLiteral("LeaveVoiceChannel"), [this](const FakeHubCall&, Peer& peer) {
        leaveVoice(peer.userId, QString());
        return QJsonValue();
    });
    // Reads five positional booleans in the order of keys. A missing argument reads as false,
    // because an out-of-range at() is Undefined. For example, arguments [true] mutes and clears
    // the other four. isServerMuted is not among the keys, so it is kept.
    method(QStringLiteral("UpdateVoiceState"), [this](const FakeHubCall& call, Peer& peer) {
        auto found = _voice.find(peer.userId);
        if (found == _voice.end()) throw QStringLiteral("Not in a voice channel");
        const QStringList keys{QStringLiteral("isMuted"), QStringLiteral("isDeafened"),
                               QStringLiteral("isSpeaking"), QStringLiteral("isCameraEnabled"),
                               QStringLiteral("isScreenSharing")};
        for (int i = 0; i < keys.size(); ++i) found->insert(keys[i], call.arguments.at(i).toBool());
        emitToGroup(
            group(QStringLiteral("server"), found->value(QStringLiteral("serverId")).toString()),
            QStringLiteral("voiceStateUpdated"), QJsonArray{*found});
        return QJsonValue();
    });
    // Live states plus standing states not shadowed by a live state of the same user, filtered by
    // server id without regard to letter case.
    method(QStringLiteral("GetServerVoiceStates"), [this](const FakeHubCall& call, Peer&) {
        const QString serverId = lower(text(call.arguments, 0));
        QJsonArray states;
        QList<QJsonObject> all = _voice.values();
        all << standingVoiceStates();
        for (const QJsonObject& state : std::as_const(all))
            if (lower(state.value(QStringLiteral("serverId")).toString()) == serverId)
                states.append(state);
        return QJsonValue(states);
    });
    // Removes the state only when it names the given channel. The server group gets
    // voiceStateRemoved first, then the kicked user's connections get voiceKickedFromChannel.
    method(QStringLiteral("DisconnectVoiceParticipant"), [this](const FakeHubCall& call, Peer&) {
        const QString channelId = text(call.arguments, 0);
        const QString userId = lower(text(call.arguments, 1));
        const QJsonObject state = _voice.value(userId);
        if (state.isEmpty() ||
            lower(state.value(QStringLiteral("channelId")).toString()) != lower(channelId))
            throw QStringLiteral("The user is not in that voice channel");
        leaveVoice(userId, QString());
        emitTo(connectionsOfUser(userId), QStringLiteral("voiceKickedFromChannel"),
               QJsonArray{channelId});
        return QJsonValue();
    });
    // Sets isServerMuted, which UpdateVoiceState never overwrites. The target's own connections
    // get the admin event, and the server group gets the new state.
    method(QStringLiteral("MuteVoiceParticipant"), [this](const FakeHubCall& call, Peer&) {
        const QString channelId = text(call.arguments, 0);
        const QString userId = lower(text(call.arguments, 1));
        const bool mute = call.arguments.at(2).toBool();
        auto found = _voice.find(userId);
        if (found == _voice.end() ||
            lower(found->value(QStringLiteral("channelId")).toString()) != lower(channelId))
            throw QStringLiteral("The user is not in that voice channel");
        found->insert(QStringLiteral("isServerMuted"), mute);
        const QString serverId = found->value(QStringLiteral("serverId")).toString();
        QJsonObject event{{QStringLiteral("serverId"), serverId},
                          {QStringLiteral("channelId"), channelId},
                          {QStringLiteral("targetUserId"), userId},
                          {QStringLiteral("mute"), mute}};
        emitTo(connectionsOfUser(userId), QStringLiteral("voiceParticipantMutedByAdmin"),
               QJsonArray{event});
        emitToGroup(group(QStringLiteral("server"), serverId), QStringLiteral("voiceStateUpdated"),
                    QJsonArray{*found});
        return QJsonValue();
    });
}

// Finds the instance that FakeDunapHubRoutes::mount parents to the FakeHub. Returns null when no
// hub or no Dunap hub is mounted.
FakeDunapHub* FakeDunapHub::of(QObject& server) {
    FakeHub* hub = FakeHub::of(server);
    return hub ? hub->findChild<FakeDunapHub*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// For example, group("channel", " AbC ") gives "channel:abc"; kind itself is not lower-cased.
QString FakeDunapHub::group(const QString& kind, const QString& id) {
    return kind + QLatin1Char(':') + lower(id);
}

// Every call is appended to _calls before any check, so held calls and calls from unknown
// connections also appear in calls(). A held method is parked in _heldCalls and returned as
// deferred, so FakeHub sends nothing until answerHeld. Handlers report errors by throwing a
// QString. callHandled fires only for calls that reached the handler.
void FakeDunapHub::method(const QString& name, Handler handler) {
    _hub.onMethod(name, [this, handler = std::move(handler)](const FakeHubCall& call) {
        _calls.append(call);
        auto peer = _peers.find(call.connectionId);
        if (peer == _peers.end())
            return FakeHubResult::failure(QStringLiteral("Unknown connection"));
        if (_held.contains(call.target.toLower())) {
            _heldCalls.append(call);
            return FakeHubResult::deferred();
        }
        FakeHubResult result;
        try {
            result = FakeHubResult::value(handler(call, *peer));
        } catch (const QString& error) {
            result = FakeHubResult::failure(error);
        }
        emit callHandled(call);
        return result;
    });
}

// Empties _heldCalls first, then completes each call. The handlers never ran for these calls, so
// side effects such as group joins never happen. The methods stay held until unhold.
void FakeDunapHub::answerHeld() {
    const auto calls = std::exchange(_heldCalls, {});
    for (const auto& call : calls) _hub.complete(call.connectionId, call.invocationId);
}

// Drops only handshaken, open connections, which are the ones connectionIds lists.
void FakeDunapHub::dropAll() {
    for (const QString& id : _hub.connectionIds()) _hub.drop(id);
}

// Returns an empty set for an unknown connection.
QSet<QString> FakeDunapHub::groupsOf(const QString& connectionId) const {
    return _peers.value(connectionId).groups;
}

// A user with several connections gets several ids.
QStringList FakeDunapHub::connectionsOfUser(const QString& userId) const {
    QStringList ids;
    for (auto it = _peers.begin(); it != _peers.end(); ++it)
        if (it->userId == lower(userId)) ids.append(it.key());
    return ids;
}

bool FakeDunapHub::userConnected(const QString& userId) const {
    return !connectionsOfUser(userId).isEmpty();
}

// Connected users whose live status is not hidden come first, each once. Then come standing users
// who are not connected and not hidden. A connected user's live status wins: invisible keeps them
// out even when their standing status is online.
QStringList FakeDunapHub::onlineUserIds() const {
    QStringList ids;
    for (auto it = _peers.begin(); it != _peers.end(); ++it)
        if (!ids.contains(it->userId) && !hides(_statuses.value(it->userId)))
            ids.append(it->userId);
    if (_community) {
        for (auto it = _community->standingStatuses.begin();
             it != _community->standingStatuses.end(); ++it) {
            const QString id = lower(it.key());
            if (!ids.contains(id) && !userConnected(id) && !hides(lower(it.value())))
                ids.append(id);
        }
    }
    return ids;
}

// A standing status applies only while the user has no connection. Otherwise the live status is
// used, and "offline" is returned for a user never seen.
QString FakeDunapHub::statusOf(const QString& userId) const {
    const QString id = lower(userId);
    if (!userConnected(id) && _community) {
        for (auto it = _community->standingStatuses.begin();
             it != _community->standingStatuses.end(); ++it)
            if (lower(it.key()) == id) return lower(it.value());
    }
    return _statuses.value(id, QStringLiteral("offline"));
}

// A user with a live voice state hides their standing one, so nobody is listed twice.
QList<QJsonObject> FakeDunapHub::standingVoiceStates() const {
    QList<QJsonObject> states;
    if (!_community) return states;
    for (const QJsonObject& state : _community->standingVoiceStates)
        if (!_voice.contains(lower(state.value(QStringLiteral("userId")).toString())))
            states << state;
    return states;
}

// Matching arrivals are removed from the community queue before being posted, so each is delivered
// once. Each one becomes a stored message through addMessage and is sent to the given connection
// only.
void FakeDunapHub::deliverArrivals(
    const QString& connectionId,
    const std::function<bool(const FakeCommunityState::Arrival&)>& matches) {
    if (!_community) return;
    QList<FakeCommunityState::Arrival> due;
    _community->arrivals.removeIf([&](const FakeCommunityState::Arrival& a) {
        if (!matches(a)) return false;
        due << a;
        return true;
    });
    for (const auto& a : due) {
        const FakeMessage& m = _community->addMessage(a.chatId, a.direct, a.authorId, a.text);
        emitTo(
            {connectionId},
            a.direct ? QStringLiteral("directMessageReceived") : QStringLiteral("messageReceived"),
            QJsonArray{_community->messageJson(m)});
    }
}

// Connections are matched by lower-cased user id; people in the chat who have no connection get
// nothing.
void FakeDunapHub::deliverPosted(const FakeMessage& message) {
    QStringList people = _community->peopleOf(message.chatId, message.direct);
    for (QString& id : people) id = lower(id);
    QStringList ids;
    for (auto it = _peers.begin(); it != _peers.end(); ++it)
        if (people.contains(it->userId)) ids.append(it.key());
    emitTo(ids,
           message.direct ? QStringLiteral("directMessageReceived")
                          : QStringLiteral("messageReceived"),
           QJsonArray{_community->messageJson(message)});
}

QJsonObject FakeDunapHub::voiceStateOf(const QString& userId) const {
    return _voice.value(lower(userId));
}

// Takes precedence over the community lookup in JoinVoiceChannel. Only the channel id is
// lower-cased.
void FakeDunapHub::setVoiceChannelServer(const QString& channelId, const QString& serverId) {
    _channelServer.insert(lower(channelId), serverId);
}

QStringList FakeDunapHub::callTargets() const {
    QStringList targets;
    for (const auto& call : _calls) targets.append(call.target);
    return targets;
}

// FakeHub skips ids it does not know.
void FakeDunapHub::emitTo(const QStringList& connectionIds, const QString& event,
                          const QJsonArray& arguments) {
    for (const QString& id : connectionIds) _hub.invokeClient(id, event, arguments);
}

// Sends per connection, not per user: a user's other connections get nothing unless they also
// joined the group.
void FakeDunapHub::emitToGroup(const QString& groupName, const QString& event,
                               const QJsonArray& arguments) {
    QStringList ids;
    for (auto it = _peers.begin(); it != _peers.end(); ++it)
        if (it->groups.contains(groupName)) ids.append(it.key());
    emitTo(ids, event, arguments);
}

// Sends to every peer except the given connection, including the same user's other connections.
// The excluded id need not still be a peer, as in onDisconnected.
void FakeDunapHub::toOthers(const QString& connectionId, const QString& event,
                            const QJsonArray& arguments) {
    QStringList ids = _peers.keys();
    ids.removeAll(connectionId);
    emitTo(ids, event, arguments);
}

// Expects a lower-cased user id, as _voice keys are. Removes the voice group from all the user's
// connections, then sends server id, channel id and user id to the server group. Returns the
// removed state, or an empty object with nothing sent when the user was not in voice.
QJsonObject FakeDunapHub::leaveVoice(const QString& userId, const QString&) {
    const QJsonObject state = _voice.take(userId);
    if (state.isEmpty()) return state;
    const QString channelGroup =
        group(QStringLiteral("voice"), state.value(QStringLiteral("channelId")).toString());
    for (auto& peer : _peers)
        if (peer.userId == userId) peer.groups.remove(channelGroup);
    const QString serverId = state.value(QStringLiteral("serverId")).toString();
    emitToGroup(group(QStringLiteral("server"), serverId), QStringLiteral("voiceStateRemoved"),
                QJsonArray{serverId, state.value(QStringLiteral("channelId")), userId});
    return state;
}

// wasOnline is read before the peer is added, so userOnline goes out only when a user first
// becomes visible. Connecting with status=invisible while already online hides the user without an
// offline event. The new connection gets presenceSync, then statuses when the community has
// standing ones, then its queued direct arrivals.
void FakeDunapHub::onConnected(const QString& connectionId) {
    const auto info = _hub.connection(connectionId);
    if (!info) return;
    const QString userId = lower(info->userId);
    const bool wasOnline = onlineUserIds().contains(userId);
    QString status =
        lower(info->query.queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded));
    if (status.isEmpty()) status = QStringLiteral("online");
    _peers.insert(connectionId, Peer{userId, {}});
    _statuses.insert(userId, status);
    const QStringList online = onlineUserIds();
    emitTo({connectionId}, QStringLiteral("presenceSync"),
           QJsonArray{QJsonArray::fromStringList(online)});
    if (_community && !_community->standingStatuses.isEmpty()) {
        // Standing people may be idle or busy: their statuses follow the online list.
        QJsonObject statuses;
        for (const QString& id : online) statuses.insert(id, statusOf(id));
        emitTo({connectionId}, QStringLiteral("presenceStatusesSync"), QJsonArray{statuses});
    }
    deliverArrivals(connectionId, [&](const FakeCommunityState::Arrival& a) {
        return a.direct && lower(a.forUserId) == userId;
    });
    if (!wasOnline && !hides(status))
        toOthers(connectionId, QStringLiteral("userOnline"), QJsonArray{userId});
}

// Does nothing while the user keeps another connection, so voice removal and going offline happen
// only with the last one. An unknown connection gives an empty Peer and returns. wasVisible is
// read before the status is forced to offline.
void FakeDunapHub::onDisconnected(const QString& connectionId) {
    const auto peer = _peers.take(connectionId);
    if (peer.userId.isEmpty() || userConnected(peer.userId)) return;
    const bool wasVisible = !hides(_statuses.value(peer.userId));
    leaveVoice(peer.userId, QString());
    _statuses.insert(peer.userId, QStringLiteral("offline"));
    if (wasVisible) toOthers(connectionId, QStringLiteral("userOffline"), QJsonArray{peer.userId});
}

// FakeHubRoutes must have mounted first, since FakeHub::of looks among _owner's children;
// otherwise no Dunap hub is created. The hub owns the new object.
void FakeDunapHubRoutes::mount(FakeRouter&, FakeBackendModel& model) {
    if (FakeHub* hub = FakeHub::of(_owner)) new FakeDunapHub(*hub, &model.community());
}

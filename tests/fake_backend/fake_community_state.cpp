/*
 * Keeps the fake back-end's community data in memory and turns it into the JSON shapes the
 * community routes return. Servers, messages and conversations live in std::lists, so the pointers
 * and references that lookups hand out stay valid while others are added or removed. Channels,
 * members and roles sit in QLists inside each server, where a new entry can move the others, so
 * code that adds several keeps ids rather than references. Message times are 100 ns ticks that
 * nextTicks keeps strictly increasing, and ticksText and parseTicks convert them to and from ISO
 * 8601 text. The JSON builders read users and files from the shared model and fill fields the fake
 * does not track with fixed values.
 */
#include "fake_backend/fake_community_state.h"

#include <QTimeZone>

#include "fake_backend/fake_backend_model.h"

namespace {

// Ticks are 100 ns units: 10,000 per millisecond, so one second is 10,000,000 ticks.
constexpr qint64 ticksPerMs = 10000;

// An absent optional becomes JSON null rather than a missing key, so every key is always present
// in the output.
QJsonValue optional(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Times other than message creation go out in UTC with millisecond precision, unlike the
// seven-digit form of ticksText.
QString iso(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

}  // namespace

// Linear search by id; the pointer points into the channels QList and is only good until that list
// next changes.
FakeChannel* FakeServer::channel(const QString& channelId) {
    for (FakeChannel& c : channels)
        if (c.id == channelId) return &c;
    return nullptr;
}

FakeMember* FakeServer::member(const QString& userId) {
    for (FakeMember& m : members)
        if (m.userId == userId) return &m;
    return nullptr;
}

// The owner gets every bit (127) whether or not listed as a member. Anyone else gets the OR of the
// default role and every role in their roleIds; a user with no membership gets 0, default role
// included. Example: a member holding only a role with 2|16|32, under a default role of 0, gets
// 50.
qint64 FakeServer::rightsOf(const QString& userId) const {
    if (userId == ownerId) return FakeRights::all;
    qint64 rights = 0;
    for (const FakeMember& m : members) {
        if (m.userId != userId) continue;
        for (const FakeRole& r : roles)
            if (r.isDefault || m.roleIds.contains(r.id)) rights |= r.permissions;
    }
    return rights;
}

// The server is copied into the std::list first and then taken back by reference, so the channels
// and the owner's membership land in the stored object, whose address stays fixed. The default
// channel id is read at once because the next append can move the channel that addChannel
// returned. The text channel takes position 0, the voice channel 1.
FakeServer& FakeCommunityState::addServer(const QString& ownerId, const QString& name) {
    FakeServer s;
    s.id = FakeBackendModel::newId();
    s.name = name;
    s.ownerId = ownerId;
    s.createdAt = s.updatedAt = _model.now();
    FakeRole everyone;
    everyone.id = FakeBackendModel::newId();
    everyone.name = QStringLiteral("@everyone");
    everyone.isDefault = true;
    s.roles << everyone;
    _servers.push_back(s);
    FakeServer& server = _servers.back();
    server.defaultChannelId = addChannel(server, QStringLiteral("general"), 1).id;
    addChannel(server, QStringLiteral("General"), 2);
    addMember(server, ownerId);
    return server;
}

FakeServer* FakeCommunityState::server(const QString& serverId) {
    for (FakeServer& s : _servers)
        if (s.id == serverId) return &s;
    return nullptr;
}

QList<FakeServer*> FakeCommunityState::serversOf(const QString& userId) {
    QList<FakeServer*> list;
    for (FakeServer& s : _servers)
        if (s.member(userId)) list << &s;
    return list;
}

FakeServer* FakeCommunityState::serverOfChannel(const QString& channelId) {
    for (FakeServer& s : _servers)
        if (s.channel(channelId)) return &s;
    return nullptr;
}

// Erasing from the std::list leaves pointers to the other servers valid; pointers to the removed
// one must not be used afterwards.
void FakeCommunityState::removeServer(const QString& serverId) {
    _servers.remove_if([&](const FakeServer& s) { return s.id == serverId; });
}

// Adding a user twice returns the existing membership unchanged. New members start with no
// explicit roles and still get the default role's rights through rightsOf.
FakeMember& FakeCommunityState::addMember(FakeServer& server, const QString& userId) {
    if (FakeMember* existing = server.member(userId)) return *existing;
    server.members.append(FakeMember{FakeBackendModel::newId(), userId, {}, _model.now()});
    return server.members.last();
}

// Position is the channel count before the append, so positions follow insertion order across all
// types, categories included: a new server's two channels sit at 0 and 1, and the next one gets 2.
FakeChannel& FakeCommunityState::addChannel(FakeServer& server, const QString& name, int type) {
    FakeChannel c;
    c.id = FakeBackendModel::newId();
    c.name = name;
    c.type = type;
    c.position = static_cast<int>(server.channels.size());
    c.createdAt = _model.now();
    server.channels.append(c);
    return server.channels.last();
}

// Example: at 1,000 ms since the epoch, now is 10,000,000; if the last message already took
// 10,000,000, this one gets 10,000,001. The value never goes back, even if the model's clock does.
qint64 FakeCommunityState::nextTicks() {
    // Several messages in one millisecond get distinct sub-millisecond times.
    const qint64 now = _model.now().toMSecsSinceEpoch() * ticksPerMs;
    _lastTicks = std::max(now, _lastTicks + 1);
    return _lastTicks;
}

// Stores the message without calling onMessagePosted. createdTicks comes from nextTicks, so each
// message sorts after every earlier one and list order matches time order.
FakeMessage& FakeCommunityState::addMessage(const QString& chatId, bool direct,
                                            const QString& userId, const QString& text,
                                            const QStringList& fileIds) {
    FakeMessage m;
    m.id = FakeBackendModel::newId();
    m.chatId = chatId;
    m.direct = direct;
    m.userId = userId;
    m.text = text;
    m.fileIds = fileIds;
    m.createdTicks = nextTicks();
    _messages.push_back(m);
    return _messages.back();
}

FakeMessage& FakeCommunityState::postMessage(const QString& chatId, bool direct,
                                             const QString& userId, const QString& text,
                                             const QStringList& fileIds) {
    FakeMessage& m = addMessage(chatId, direct, userId, text, fileIds);
    // The hook is optional; without one the message is only stored.
    if (onMessagePosted) onMessagePosted(m);
    return m;
}

// An id that names no known conversation or channel gives an empty list. Channel messages reach
// every member of the holding server, without regard to the channel's reader roles.
QStringList FakeCommunityState::peopleOf(const QString& chatId, bool direct) {
    QStringList people;
    if (direct) {
        if (const FakeConversation* c = conversation(chatId)) people << c->userA << c->userB;
    } else if (const FakeServer* s = serverOfChannel(chatId)) {
        for (const FakeMember& m : s->members) people << m.userId;
    }
    return people;
}

// Linear scan; the pointer stays valid while other messages are added, since _messages is a
// std::list.
FakeMessage* FakeCommunityState::message(const QString& messageId) {
    for (FakeMessage& m : _messages)
        if (m.id == messageId) return &m;
    return nullptr;
}

// Oldest first because messages are only appended and appending follows tick order. Scans every
// stored message each call.
QList<FakeMessage*> FakeCommunityState::messagesOf(const QString& chatId) {
    QList<FakeMessage*> list;
    for (FakeMessage& m : _messages)
        if (m.chatId == chatId) list << &m;
    return list;
}

// Matches the pair in either order, so (a, b) and (b, a) share one conversation; when none
// matches, a new one with a fresh id is created and returned.
FakeConversation& FakeCommunityState::conversationBetween(const QString& userA,
                                                          const QString& userB) {
    for (FakeConversation& c : _conversations)
        if ((c.userA == userA && c.userB == userB) || (c.userA == userB && c.userB == userA))
            return c;
    _conversations.push_back({FakeBackendModel::newId(), userA, userB, _model.now()});
    return _conversations.back();
}

FakeConversation* FakeCommunityState::conversation(const QString& conversationId) {
    for (FakeConversation& c : _conversations)
        if (c.id == conversationId) return &c;
    return nullptr;
}

// Only conversations with at least one stored message are listed, so one made by
// conversationBetween but never written to stays hidden. Each check calls messagesOf, a full scan
// of all messages.
QList<FakeConversation*> FakeCommunityState::conversationsOf(const QString& userId) {
    QList<FakeConversation*> list;
    for (FakeConversation& c : _conversations)
        if ((c.userA == userId || c.userB == userId) && !messagesOf(c.id).isEmpty()) list << &c;
    return list;
}

// Whole seconds come from the millisecond part; the remainder modulo 10,000,000 gives the
// seven-digit fraction. Example: 123,456,789 ticks is 12,345 ms, printed 1970-01-01T00:00:12.
// followed by 3456789, giving 1970-01-01T00:00:12.3456789Z.
QString FakeCommunityState::ticksText(qint64 ticks) {
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ticks / ticksPerMs, QTimeZone::utc());
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")) +
           QStringLiteral("%1").arg(ticks % (ticksPerMs * 1000), 7, 10, QLatin1Char('0')) +
           QLatin1Char('Z');
}

std::optional<qint64> FakeCommunityState::parseTicks(const QString& text) {
    // "yyyy-MM-ddTHH:mm:ss[.fraction]Z" (what this back-end writes) or an offset.
    QDateTime base = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (!base.isValid()) return std::nullopt;
    base.setTimeZone(QTimeZone::utc());
    qsizetype pos = 19;
    qint64 fraction = 0;
    // A fraction keeps its first seven digits, skips any beyond, and is padded out to seven: .5
    // becomes 5,000,000 ticks and .123456789 becomes 1,234,567.
    if (pos < text.size() && text[pos] == QLatin1Char('.')) {
        int digits = 0;
        ++pos;
        while (pos < text.size() && text[pos].isDigit()) {
            if (digits < 7) fraction = fraction * 10 + text[pos].digitValue(), ++digits;
            ++pos;
        }
        for (; digits < 7; ++digits) fraction *= 10;
    }
    qint64 offsetSecs = 0;
    const QString zone = text.mid(pos);
    // An offset is read as a sign, hour digits at positions 1-2 and minute digits at 4-5, with the
    // middle character unchecked; +03:30 gives 12,600 seconds, subtracted to reach UTC. Any zone
    // other than this six-character form or Z, an empty one included, fails the whole parse.
    if (zone.size() == 6 && (zone[0] == QLatin1Char('+') || zone[0] == QLatin1Char('-'))) {
        offsetSecs = (zone.mid(1, 2).toInt() * 3600 + zone.mid(4, 2).toInt() * 60) *
                     (zone[0] == QLatin1Char('-') ? -1 : 1);
    } else if (zone != QLatin1String("Z")) {
        return std::nullopt;
    }
    // Seconds times 10,000,000 plus the fraction's ticks, the same scale nextTicks produces, so
    // parsed times compare directly with createdTicks.
    return (base.toSecsSinceEpoch() - offsetSecs) * ticksPerMs * 1000 + fraction;
}

// bannerUrl and vanityUrl are always null, since the server struct holds no such fields.
QJsonObject FakeCommunityState::summaryJson(const FakeServer& s) const {
    return {{"id", s.id},
            {"name", s.name},
            {"description", optional(s.description)},
            {"iconUrl", optional(s.iconUrl)},
            {"bannerUrl", QJsonValue::Null},
            {"ownerId", s.ownerId},
            {"vanityUrl", QJsonValue::Null},
            {"defaultChannelId", s.defaultChannelId},
            {"createdAt", iso(s.createdAt)},
            {"updatedAt", iso(s.updatedAt)}};
}

QJsonObject FakeCommunityState::channelJson(const FakeServer& server, const FakeChannel& c,
                                            const QString& viewerId) const {
    // Public channels and the owner can always write. Otherwise one of the viewer's explicit
    // roleIds must appear in writerRoleIds; the default role is not checked here, and a viewer who
    // is not a member gets false.
    bool canWrite = c.isPublic || server.ownerId == viewerId;
    if (!canWrite) {
        for (const FakeMember& m : server.members)
            if (m.userId == viewerId)
                for (const QString& role : m.roleIds) canWrite |= c.writerRoleIds.contains(role);
    }
    // Only voice channels (type 2) report a bitrate, fixed at 64000; NSFW, slow mode, user limit
    // and deletion are constants.
    return {{"id", c.id},
            {"serverId", server.id},
            {"categoryId", optional(c.categoryId)},
            {"name", c.name},
            {"topic", optional(c.topic)},
            {"type", c.type},
            {"position", c.position},
            {"isNsfw", false},
            {"slowModeInterval", 0},
            {"userLimit", QJsonValue::Null},
            {"bitrate", c.type == 2 ? QJsonValue(64000) : QJsonValue(QJsonValue::Null)},
            {"isDeleted", false},
            {"canWrite", canWrite},
            {"isPublic", c.isPublic},
            {"readerRoleIds", QJsonArray::fromStringList(c.readerRoleIds)},
            {"writerRoleIds", QJsonArray::fromStringList(c.writerRoleIds)},
            {"createdAt", iso(c.createdAt)}};
}

// Every member counts toward the default role; any other role counts the members whose roleIds
// list it.
QJsonObject FakeCommunityState::roleJson(const FakeServer& server, const FakeRole& r) const {
    int count = 0;
    for (const FakeMember& m : server.members) count += r.isDefault || m.roleIds.contains(r.id);
    return {{"id", r.id},
            {"serverId", server.id},
            {"name", r.name},
            {"color", r.color},
            {"position", r.position},
            {"permissions", r.permissions},
            {"isDefault", r.isDefault},
            {"memberCount", count}};
}

// A user unknown to the model gives empty names and a null avatar instead of failing. roles holds
// only the roles named in the member's roleIds, in the server's role order, each with its own
// member count.
QJsonObject FakeCommunityState::memberJson(const FakeServer& server, const FakeMember& m) const {
    const FakeUser* user = _model.user(m.userId);
    QJsonArray roles;
    for (const FakeRole& r : server.roles)
        if (m.roleIds.contains(r.id)) roles.append(roleJson(server, r));
    return {{"id", m.id},
            {"serverId", server.id},
            {"userId", m.userId},
            {"username", user ? user->username : QString()},
            {"tag", user ? user->tag : QString()},
            {"nickname", QJsonValue::Null},
            {"avatarFileId", user ? optional(user->avatarFileId) : QJsonValue(QJsonValue::Null)},
            {"joinedAt", iso(m.joinedAt)},
            {"roles", roles}};
}

// Each flag tests one bit of rightsOf, so the owner sees every flag true.
QJsonObject FakeCommunityState::permissionsJson(const FakeServer& server,
                                                const QString& userId) const {
    const qint64 r = server.rightsOf(userId);
    return {{"isOwner", server.ownerId == userId},
            {"canCreateChannel", bool(r & FakeRights::createChannel)},
            {"canInviteMembers", bool(r & FakeRights::inviteMembers)},
            {"canManageServer", bool(r & FakeRights::manageServer)},
            {"canManageRoles", bool(r & FakeRights::manageRoles)},
            {"canKickMembers", bool(r & FakeRights::kickMembers)},
            {"canMuteMembers", bool(r & FakeRights::muteMembers)},
            {"canMoveOrDisconnectMembers", bool(r & FakeRights::moveOrDisconnect)}};
}

// The viewer affects only each channel's canWrite and the permissions block; voiceStates is always
// an empty array here.
QJsonObject FakeCommunityState::detailJson(const FakeServer& server,
                                           const QString& viewerId) const {
    QJsonArray channels, members, roles;
    for (const FakeChannel& c : server.channels) channels.append(channelJson(server, c, viewerId));
    for (const FakeMember& m : server.members) members.append(memberJson(server, m));
    for (const FakeRole& r : server.roles) roles.append(roleJson(server, r));
    return {{"server", summaryJson(server)},
            {"channels", channels},
            {"members", members},
            {"roles", roles},
            {"permissions", permissionsJson(server, viewerId)},
            {"voiceStates", QJsonArray()}};
}

// A server or inviter that no longer exists leaves the names empty and the icon null.
QJsonObject FakeCommunityState::invitationJson(const FakeInvitation& i) const {
    const FakeServer* s = const_cast<FakeCommunityState*>(this)->server(i.serverId);
    const FakeUser* inviter = _model.user(i.inviterId);
    return {{"id", i.id},
            {"serverId", i.serverId},
            {"serverName", s ? s->name : QString()},
            {"serverIconUrl", s ? optional(s->iconUrl) : QJsonValue(QJsonValue::Null)},
            {"inviterId", i.inviterId},
            {"inviterUsername", inviter ? inviter->username : QString()},
            {"inviterTag", inviter ? inviter->tag : QString()},
            {"invitedUserId", i.invitedUserId},
            {"createdAt", iso(i.createdAt)}};
}

QJsonObject FakeCommunityState::inviteLinkJson(const FakeInviteLink& l) const {
    // A link without expiresAt never expires; one whose expiry equals now already counts as
    // expired. isValid is false when revoked or expired, and usesCount plays no part in it.
    const bool expired = l.expiresAt && *l.expiresAt <= _model.now();
    return {
        {"id", l.id},
        {"serverId", l.serverId},
        {"code", l.code},
        {"creatorId", l.creatorId},
        {"isPermanent", l.isPermanent},
        {"expiresAt", l.expiresAt ? QJsonValue(iso(*l.expiresAt)) : QJsonValue(QJsonValue::Null)},
        {"usesCount", l.usesCount},
        {"isRevoked", l.isRevoked},
        {"isValid", !l.isRevoked && !expired},
        {"createdAt", iso(l.createdAt)}};
}

QJsonObject FakeCommunityState::messageJson(const FakeMessage& m) const {
    const FakeUser* author = _model.user(m.userId);
    QJsonArray attachments;
    // Each attachment's id is the file id plus -a and its kind is the constant 3; a file missing
    // from the model yields empty name and type and size 0.
    for (const QString& fileId : m.fileIds) {
        const FakeFile* f = _model.file(fileId);
        attachments.append(QJsonObject{{"id", fileId + QStringLiteral("-a")},
                                       {"fileId", fileId},
                                       {"kind", 3},
                                       {"fileName", f ? f->fileName : QString()},
                                       {"contentType", f ? f->contentType : QString()},
                                       {"size", f ? f->declaredSize : 0}});
    }
    // A message deleted for everyone keeps its stored text and files but sends null text and no
    // attachments. hiddenFor plays no part in this form.
    const bool gone = m.deletedForEveryoneAt.has_value();
    QJsonObject json{
        {"id", m.id},
        {"text", gone ? QJsonValue(QJsonValue::Null) : QJsonValue(m.text)},
        {"createdAt", ticksText(m.createdTicks)},
        {"editedAt", m.editedAt ? QJsonValue(iso(*m.editedAt)) : QJsonValue(QJsonValue::Null)},
        {"deletedForEveryoneAt",
         gone ? QJsonValue(iso(*m.deletedForEveryoneAt)) : QJsonValue(QJsonValue::Null)},
        {"attachments", gone ? QJsonArray() : attachments}};
    // Direct messages use the back-end's direct-message key names.
    const QString name = author ? author->username : QString();
    const QJsonValue avatar =
        author ? optional(author->avatarFileId) : QJsonValue(QJsonValue::Null);
    if (m.direct) {
        json.insert("conversationId", m.chatId);
        json.insert("senderId", m.userId);
        json.insert("senderUsername", name);
        json.insert("senderAvatarFileId", avatar);
    } else {
        json.insert("channelId", m.chatId);
        json.insert("userId", m.userId);
        json.insert("username", name);
        json.insert("avatarFileId", avatar);
    }
    return json;
}

// Not const because messagesOf is not. The last entry of messagesOf is the newest message; with
// none, lastMessage is null and lastMessageAt falls back to the conversation's creation time in
// millisecond form. A viewer who is neither participant gets userA as the partner, via otherThan.
QJsonObject FakeCommunityState::conversationJson(const FakeConversation& c,
                                                 const QString& viewerId) {
    const FakeUser* partner = _model.user(c.otherThan(viewerId));
    const QList<FakeMessage*> messages = messagesOf(c.id);
    QJsonValue last = QJsonValue::Null;
    QString lastAt = iso(c.createdAt);
    if (!messages.isEmpty()) {
        const FakeMessage& m = *messages.last();
        lastAt = ticksText(m.createdTicks);
        last = QJsonObject{
            {"id", m.id},
            {"senderId", m.userId},
            {"text", m.deletedForEveryoneAt ? QJsonValue(QJsonValue::Null) : QJsonValue(m.text)},
            {"hasAttachments", !m.fileIds.isEmpty()},
            {"createdAt", lastAt}};
    }
    return {{"id", c.id},
            {"partner", QJsonObject{{"userId", c.otherThan(viewerId)},
                                    {"username", partner ? partner->username : QString()},
                                    {"avatarFileId", partner ? optional(partner->avatarFileId)
                                                             : QJsonValue(QJsonValue::Null)}}},
            {"createdAt", iso(c.createdAt)},
            {"lastMessageAt", lastAt},
            {"lastMessage", last}};
}

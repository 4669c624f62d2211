#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <list>
#include <optional>

class FakeBackendModel;

// Role permission bits of the fake back-end; the owner holds every right.
namespace FakeRights {
constexpr qint64 createChannel = 1;
constexpr qint64 inviteMembers = 2;
constexpr qint64 manageServer = 4;
constexpr qint64 manageRoles = 8;
constexpr qint64 kickMembers = 16;
constexpr qint64 muteMembers = 32;
constexpr qint64 moveOrDisconnect = 64;
constexpr qint64 all = 127;
}  // namespace FakeRights

struct FakeRole {
    QString id;
    QString name;
    QString color = QStringLiteral("#94a3b8");
    int position = 0;
    qint64 permissions = 0;
    bool isDefault = false;
};

struct FakeChannel {
    QString id;
    QString name;
    std::optional<QString> topic;
    std::optional<QString> categoryId;
    int type = 1;  // 1 text, 2 voice, 4 category
    int position = 0;
    bool isPublic = true;
    QStringList readerRoleIds;
    QStringList writerRoleIds;
    QDateTime createdAt;
};

struct FakeMember {
    QString id;  // the membership
    QString userId;
    QStringList roleIds;
    QDateTime joinedAt;
};

struct FakeServer {
    QString id;
    QString name;
    std::optional<QString> description;
    std::optional<QString> iconUrl;
    QString ownerId;
    QString defaultChannelId;
    QDateTime createdAt;
    QDateTime updatedAt;
    QList<FakeChannel> channels;
    QList<FakeMember> members;
    QList<FakeRole> roles;

    FakeChannel* channel(const QString& channelId);
    FakeMember* member(const QString& userId);
    qint64 rightsOf(const QString& userId) const;
};

struct FakeInvitation {
    QString id;
    QString serverId;
    QString inviterId;
    QString invitedUserId;
    QDateTime createdAt;
};

struct FakeInviteLink {
    QString id;
    QString serverId;
    QString code;
    QString creatorId;
    bool isPermanent = false;
    std::optional<QDateTime> expiresAt;
    int usesCount = 0;
    bool isRevoked = false;
    QDateTime createdAt;
};

// A message of a channel or of a direct conversation. Times carry 100 ns ticks, as the real
// back-end's do, so messages can share a millisecond.
struct FakeMessage {
    QString id;
    QString chatId;  // channel or conversation
    bool direct = false;
    QString userId;
    QString text;
    QStringList fileIds;
    qint64 createdTicks = 0;
    std::optional<QDateTime> editedAt;
    std::optional<QDateTime> deletedForEveryoneAt;
    QSet<QString> hiddenFor;  // deleted "for me"
};

struct FakeConversation {
    QString id;
    QString userA;
    QString userB;
    QDateTime createdAt;
    QString otherThan(const QString& userId) const { return userA == userId ? userB : userA; }
};

// Servers, channels, members, roles, invitations, invite links, messages and direct
// conversations: the part of the fake back-end's model that the community routes use.
class FakeCommunityState {
  public:
    explicit FakeCommunityState(FakeBackendModel& model) : _model(model) {}
    FakeBackendModel& model() const { return _model; }

    // A server with the default role, a text channel "general" and a voice channel "General".
    FakeServer& addServer(const QString& ownerId, const QString& name);
    FakeServer* server(const QString& serverId);
    QList<FakeServer*> serversOf(const QString& userId);
    void removeServer(const QString& serverId);
    FakeMember& addMember(FakeServer& server, const QString& userId);
    FakeChannel& addChannel(FakeServer& server, const QString& name, int type);

    QList<FakeInvitation> invitations;
    QList<FakeInviteLink> inviteLinks;

    FakeMessage& addMessage(const QString& chatId, bool direct, const QString& userId,
                            const QString& text, const QStringList& fileIds = {});
    // A message sent by its author, as the REST routes take it: added, then handed to
    // `onMessagePosted` (the hub passes it on to the chat's people).
    FakeMessage& postMessage(const QString& chatId, bool direct, const QString& userId,
                             const QString& text, const QStringList& fileIds = {});
    std::function<void(const FakeMessage&)> onMessagePosted;
    // Who a message of the chat reaches: the server's members, or the conversation's two.
    QStringList peopleOf(const QString& chatId, bool direct);
    FakeMessage* message(const QString& messageId);
    QList<FakeMessage*> messagesOf(const QString& chatId);  // oldest first

    FakeConversation& conversationBetween(const QString& userA, const QString& userB);
    FakeConversation* conversation(const QString& conversationId);
    QList<FakeConversation*> conversationsOf(const QString& userId);

    // People the hub lists without a connection of their own (the demo's members): their
    // status ("online", "idle", "dnd") and voice states as the hub's own.
    QHash<QString, QString> standingStatuses;
    QList<QJsonObject> standingVoiceStates;
    // Messages the hub posts once the user they are for is there: channel messages when that
    // user first joins the channel's server group, direct messages when the user connects. The
    // demo's way of having unread messages to show.
    struct Arrival {
        QString chatId;
        bool direct = false;
        QString authorId;
        QString forUserId;
        QString text;
    };
    QList<Arrival> arrivals;
    // The server holding a channel; null when none does.
    FakeServer* serverOfChannel(const QString& channelId);

    // Fixed link previews by address; nothing is fetched from outside.
    QHash<QString, QJsonObject> linkPreviews;
    // The media server the token route points at, and the key pair it checks tokens with
    // (the test media server's defaults).
    QString mediaServerUrl = QStringLiteral("wss://media.dunap.invalid");
    QString mediaApiKey = QStringLiteral("devkey");
    QString mediaApiSecret = QStringLiteral("secret");

    // JSON forms as the back-end answers them.
    QJsonObject summaryJson(const FakeServer& server) const;
    QJsonObject detailJson(const FakeServer& server, const QString& viewerId) const;
    QJsonObject channelJson(const FakeServer& server, const FakeChannel& channel,
                            const QString& viewerId) const;
    QJsonObject roleJson(const FakeServer& server, const FakeRole& role) const;
    QJsonObject memberJson(const FakeServer& server, const FakeMember& member) const;
    QJsonObject permissionsJson(const FakeServer& server, const QString& userId) const;
    QJsonObject invitationJson(const FakeInvitation& invitation) const;
    QJsonObject inviteLinkJson(const FakeInviteLink& link) const;
    QJsonObject messageJson(const FakeMessage& message) const;
    QJsonObject conversationJson(const FakeConversation& conversation, const QString& viewerId);

    static QString ticksText(qint64 ticks);  // ISO 8601 with seven fractional digits, UTC
    static std::optional<qint64> parseTicks(const QString& text);

  private:
    qint64 nextTicks();

    FakeBackendModel& _model;
    std::list<FakeServer> _servers;  // stable addresses
    std::list<FakeMessage> _messages;
    std::list<FakeConversation> _conversations;
    qint64 _lastTicks = 0;
};

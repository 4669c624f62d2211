/*
 * Serves server management: listing and creating servers, editing and deleting them, removing
 * members, channels and their permissions, direct invitations, invite links and voice-room tokens.
 * Most routes that take a server id are wrapped by asMember, which authenticates the caller, finds
 * the server from the path and requires membership before the inner handler runs. Each inner
 * handler then checks the rights bit that its action needs from rightsOf, except deletion, which
 * only the owner may do. Changes go straight into the community state's lists, with ids from
 * FakeBackendModel::newId and times from the model's clock.
 */
#include "fake_backend/routes/servers_routes.h"

#include <QJsonArray>

#include "fake_backend/fake_backend_model.h"
#include "fake_backend/fake_router.h"

namespace {

// Shared 404 builder; the code string becomes the reply's error code.
FakeReply serverNotFound(const char* code) {
    return FakeReply::error(404, QString::fromLatin1(code));
}
FakeReply forbidden() {
    return FakeReply::error(403, QStringLiteral("SERVER_FORBIDDEN"));
}

// Returns nullopt both when the key is missing and when it holds a non-string, so a JSON null
// clears the field it is assigned to.
std::optional<QString> optionalServerText(const QJsonObject& body, const char* key) {
    const QJsonValue v = body.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

// Non-string entries become empty strings; a non-array value gives an empty list.
QStringList texts(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& v : value.toArray()) list << v.toString();
    return list;
}

// Runs `handler` for a signed-in member of the server named in the path.
using MemberHandler =
    std::function<FakeReply(const FakeRequest&, const QString& userId, FakeServer&)>;
// A non-member gets the same SERVER_NOT_FOUND as an unknown server, so the two cases cannot be
// told apart from the reply. The handler is copied into the returned closure.
FakeRouteHandler asMember(FakeBackendModel* m, MemberHandler handler) {
    return [m, handler](const FakeRequest& request) {
        const auto userId = m->authenticate(request);
        if (!userId) return FakeReply::unauthorized();
        FakeServer* server = m->community().server(request.param(QStringLiteral("serverId")));
        if (!server || !server->member(*userId)) return serverNotFound("SERVER_NOT_FOUND");
        return handler(request, *userId, *server);
    };
}

}  // namespace

void FakeServersRoutes::mount(FakeRouter& router, FakeBackendModel& model) {
    FakeBackendModel* m = &model;
    FakeCommunityState* c = &model.community();

    router.add("GET", QStringLiteral("/api/servers"), [m, c](const FakeRequest& request) {
        const auto userId = m->authenticate(request);
        if (!userId) return FakeReply::unauthorized();
        QJsonArray list;
        for (const FakeServer* s : c->serversOf(*userId)) list.append(c->summaryJson(*s));
        return FakeReply::json(list);
    });

    router.add("POST", QStringLiteral("/api/servers"), [m, c](const FakeRequest& request) {
        const auto userId = m->authenticate(request);
        if (!userId) return FakeReply::unauthorized();
        const QString name = request.json().value(QLatin1String("name")).toString().trimmed();
        if (name.isEmpty()) return FakeReply::error(400, QStringLiteral("SERVER_NAME_REQUIRED"));
        FakeServer& server = c->addServer(*userId, name);
        // The description is applied after addServer, so it is not part of creation itself; a
        // missing or non-string value leaves it empty.
        server.description = optionalServerText(request.json(), "description");
        return FakeReply::json(c->detailJson(server, *userId), 201);
    });

    router.add("GET", QStringLiteral("/api/servers/{serverId}"),
               asMember(m, [c](const FakeRequest&, const QString& userId, FakeServer& server) {
                   return FakeReply::json(c->detailJson(server, userId));
               }));

    router.add(
        "PUT", QStringLiteral("/api/servers/{serverId}"),
        asMember(m, [m, c](const FakeRequest& request, const QString& userId, FakeServer& server) {
            // Needs manageServer. The name is required on every update even when unchanged, while
            // description and iconUrl change only when their key is present, and a null value
            // clears them.
            if (!(server.rightsOf(userId) & FakeRights::manageServer)) return forbidden();
            const QJsonObject body = request.json();
            const QString name = body.value(QLatin1String("name")).toString().trimmed();
            if (name.isEmpty())
                return FakeReply::error(400, QStringLiteral("SERVER_NAME_REQUIRED"));
            server.name = name;
            if (body.contains(QLatin1String("description")))
                server.description = optionalServerText(body, "description");
            if (body.contains(QLatin1String("iconUrl")))
                server.iconUrl = optionalServerText(body, "iconUrl");
            server.updatedAt = m->now();
            return FakeReply::json(c->detailJson(server, userId));
        }));

    router.add("DELETE", QStringLiteral("/api/servers/{serverId}"),
               asMember(m, [c](const FakeRequest&, const QString& userId, FakeServer& server) {
                   // Only the owner may delete a server; no right grants it.
                   if (server.ownerId != userId) return forbidden();
                   c->removeServer(server.id);
                   return FakeReply::empty();
               }));

    // Kick, or leave when the user is the caller.
    router.add(
        "DELETE", QStringLiteral("/api/servers/{serverId}/members/{userId}"),
        asMember(m, [](const FakeRequest& request, const QString& userId, FakeServer& server) {
            const QString target = request.param(QStringLiteral("userId"));
            // The owner check comes first, so the owner can neither be kicked nor leave, and even
            // the owner acting on themselves gets 400.
            if (target == server.ownerId)
                return FakeReply::error(400, QStringLiteral("SERVER_OWNER_CANNOT_LEAVE"));
            // Removing oneself needs no right; removing anyone else needs kickMembers.
            if (target != userId && !(server.rightsOf(userId) & FakeRights::kickMembers))
                return forbidden();
            // Membership is checked after rights, so a caller without kickMembers gets 403 even
            // for a user who is not a member.
            if (!server.member(target)) return serverNotFound("MEMBER_NOT_FOUND");
            server.members.removeIf([&](const FakeMember& mm) { return mm.userId == target; });
            return FakeReply::empty();
        }));

    router.add(
        "POST", QStringLiteral("/api/servers/{serverId}/channels"),
        asMember(m, [c](const FakeRequest& request, const QString& userId, FakeServer& server) {
            if (!(server.rightsOf(userId) & FakeRights::createChannel)) return forbidden();
            const QJsonObject body = request.json();
            const QString name = body.value(QLatin1String("name")).toString().trimmed();
            // A missing or non-numeric type defaults to 1; only types 1, 2 and 4 are accepted.
            const int type = body.value(QLatin1String("type")).toInt(1);
            if (name.isEmpty())
                return FakeReply::error(400, QStringLiteral("CHANNEL_NAME_REQUIRED"));
            if (type != 1 && type != 2 && type != 4)
                return FakeReply::error(400, QStringLiteral("CHANNEL_TYPE_INVALID"));
            FakeChannel& channel = c->addChannel(server, name, type);
            channel.topic = optionalServerText(body, "topic");
            // isPublic defaults to true when it is missing or not a boolean.
            channel.isPublic = body.value(QLatin1String("isPublic")).toBool(true);
            return FakeReply::json(c->channelJson(server, channel, userId), 201);
        }));

    router.add(
        "PUT", QStringLiteral("/api/servers/{serverId}/channels/{channelId}"),
        asMember(m, [c](const FakeRequest& request, const QString& userId, FakeServer& server) {
            // Renaming needs manageServer, not createChannel. Unlike the server update, the topic
            // is always overwritten, so omitting it clears it.
            if (!(server.rightsOf(userId) & FakeRights::manageServer)) return forbidden();
            FakeChannel* channel = server.channel(request.param(QStringLiteral("channelId")));
            if (!channel) return serverNotFound("CHANNEL_NOT_FOUND");
            const QJsonObject body = request.json();
            const QString name = body.value(QLatin1String("name")).toString().trimmed();
            if (name.isEmpty())
                return FakeReply::error(400, QStringLiteral("CHANNEL_NAME_REQUIRED"));
            channel->name = name;
            channel->topic = optionalServerText(body, "topic");
            return FakeReply::json(c->channelJson(server, *channel, userId));
        }));

    router.add(
        "DELETE", QStringLiteral("/api/servers/{serverId}/channels/{channelId}"),
        asMember(m, [](const FakeRequest& request, const QString& userId, FakeServer& server) {
            if (!(server.rightsOf(userId) & FakeRights::manageServer)) return forbidden();
            const QString id = request.param(QStringLiteral("channelId"));
            if (!server.channel(id)) return serverNotFound("CHANNEL_NOT_FOUND");
            // Only the channel's entry is removed from this server's list.
            server.channels.removeIf([&](const FakeChannel& ch) { return ch.id == id; });
            return FakeReply::empty();
        }));

    router.add(
        "PUT", QStringLiteral("/api/servers/{serverId}/channels/{channelId}/permissions"),
        asMember(m, [](const FakeRequest& request, const QString& userId, FakeServer& server) {
            if (!(server.rightsOf(userId) & FakeRights::manageRoles)) return forbidden();
            FakeChannel* channel = server.channel(request.param(QStringLiteral("channelId")));
            if (!channel) return serverNotFound("CHANNEL_NOT_FOUND");
            const QJsonObject body = request.json();
            // All three fields must be present with the right JSON types, or nothing changes and
            // the reply is 400; the role lists are then replaced as a whole.
            if (!body.value(QLatin1String("isPublic")).isBool() ||
                !body.value(QLatin1String("readerRoleIds")).isArray() ||
                !body.value(QLatin1String("writerRoleIds")).isArray())
                return FakeReply::error(400, QStringLiteral("INVALID_BODY"));
            channel->isPublic = body.value(QLatin1String("isPublic")).toBool();
            channel->readerRoleIds = texts(body.value(QLatin1String("readerRoleIds")));
            channel->writerRoleIds = texts(body.value(QLatin1String("writerRoleIds")));
            return FakeReply::empty();
        }));

    router.add(
        "POST", QStringLiteral("/api/servers/{serverId}/invites"),
        asMember(m, [m, c](const FakeRequest& request, const QString& userId, FakeServer& server) {
            // Needs inviteMembers. A current member gives 409, but repeated invitations to the
            // same non-member each add a new entry.
            if (!(server.rightsOf(userId) & FakeRights::inviteMembers)) return forbidden();
            const QString identifier = request.json().value(QLatin1String("identifier")).toString();
            const FakeUser* invitee = m->userByIdentity(identifier);
            if (!invitee) return serverNotFound("USER_NOT_FOUND");
            if (server.member(invitee->id))
                return FakeReply::error(409, QStringLiteral("ALREADY_MEMBER"));
            c->invitations.append(
                {FakeBackendModel::newId(), server.id, userId, invitee->id, m->now()});
            return FakeReply::json(QJsonObject{{"data", c->invitationJson(c->invitations.last())}},
                                   201);
        }));

    router.add("GET", QStringLiteral("/api/users/me/server-invites"),
               [m, c](const FakeRequest& request) {
                   const auto userId = m->authenticate(request);
                   if (!userId) return FakeReply::unauthorized();
                   QJsonArray list;
                   // Lists invitations addressed to the caller across every server, wrapped under
                   // "data".
                   for (const FakeInvitation& i : c->invitations)
                       if (i.invitedUserId == *userId) list.append(c->invitationJson(i));
                   return FakeReply::json(QJsonObject{{"data", list}});
               });

    // Builds the accept or decline handler; both consume the invitation and differ only in whether
    // the caller is added.
    const auto answerInvitation = [m, c](bool accept) {
        return [m, c, accept](const FakeRequest& request) {
            const auto userId = m->authenticate(request);
            if (!userId) return FakeReply::unauthorized();
            const QString id = request.param(QStringLiteral("invitationId"));
            for (qsizetype i = 0; i < c->invitations.size(); ++i) {
                // The invitation is copied because removeAt below would otherwise leave a dangling
                // reference.
                const FakeInvitation invitation = c->invitations.at(i);
                // Only the invited user can answer; any other caller finds no match and gets
                // INVITATION_NOT_FOUND.
                if (invitation.id != id || invitation.invitedUserId != *userId) continue;
                c->invitations.removeAt(i);
                FakeServer* server = c->server(invitation.serverId);
                // If the server has since been removed, the invitation is still consumed and the
                // reply is still empty, but nobody is added.
                if (accept && server) c->addMember(*server, *userId);
                return FakeReply::empty();
            }
            return serverNotFound("INVITATION_NOT_FOUND");
        };
    };
    router.add("POST", QStringLiteral("/api/users/me/server-invites/{invitationId}/accept"),
               answerInvitation(true));
    router.add("POST", QStringLiteral("/api/users/me/server-invites/{invitationId}/decline"),
               answerInvitation(false));

    router.add("GET", QStringLiteral("/api/servers/{serverId}/invite-links"),
               asMember(m, [c](const FakeRequest&, const QString&, FakeServer& server) {
                   QJsonArray list;
                   for (const FakeInviteLink& l : c->inviteLinks)
                       if (l.serverId == server.id) list.append(c->inviteLinkJson(l));
                   return FakeReply::json(QJsonObject{{"data", list}});
               }));

    router.add(
        "POST", QStringLiteral("/api/servers/{serverId}/invite-links"),
        asMember(m, [m, c](const FakeRequest& request, const QString& userId, FakeServer& server) {
            if (!(server.rightsOf(userId) & FakeRights::inviteMembers)) return forbidden();
            const QJsonObject body = request.json();
            FakeInviteLink link;
            link.id = FakeBackendModel::newId();
            link.serverId = server.id;
            // The code is the first eight characters of the new id.
            link.code = link.id.left(8);
            link.creatorId = userId;
            link.isPermanent = body.value(QLatin1String("isPermanent")).toBool();
            const QJsonValue minutes = body.value(QLatin1String("durationMinutes"));
            // A non-permanent link expires after durationMinutes, or after 1440 minutes when that
            // value is not a number; for example 30 gives now plus 1800 seconds. A permanent link
            // never sets expiresAt.
            if (!link.isPermanent)
                link.expiresAt =
                    m->now().addSecs(60 * (minutes.isDouble() ? minutes.toInt() : 1440));
            link.createdAt = m->now();
            c->inviteLinks.append(link);
            return FakeReply::json(QJsonObject{{"data", c->inviteLinkJson(link)}}, 201);
        }));

    router.add(
        "DELETE", QStringLiteral("/api/servers/{serverId}/invite-links/{linkId}"),
        asMember(m, [c](const FakeRequest& request, const QString& userId, FakeServer& server) {
            if (!(server.rightsOf(userId) & FakeRights::inviteMembers)) return forbidden();
            const QString id = request.param(QStringLiteral("linkId"));
            // Matching on both id and server means a link id from another server is never removed
            // here and gives 404.
            const auto removed = c->inviteLinks.removeIf(
                [&](const FakeInviteLink& l) { return l.id == id && l.serverId == server.id; });
            return removed ? FakeReply::empty() : serverNotFound("INVITE_LINK_NOT_FOUND");
        }));

    // A media-server token as LiveKit checks it: issued by the API key, signed HS256 with
    // its secret, naming the user and granting a join of the channel's room.
    router.add("POST", QStringLiteral("/api/livekit/token"), [m, c](const FakeRequest& request) {
        const auto userId = m->authenticate(request);
        if (!userId) return FakeReply::unauthorized();
        const QString channelId = request.json().value(QLatin1String("channelId")).toString();
        // Searches only the caller's servers; the first server holding that channel id decides the
        // result, and a channel the caller cannot reach ends in CHANNEL_NOT_FOUND.
        for (FakeServer* server : c->serversOf(*userId)) {
            const FakeChannel* channel = server->channel(channelId);
            if (!channel) continue;
            // Only type 2 channels get a token.
            if (channel->type != 2)
                return FakeReply::error(400, QStringLiteral("CHANNEL_NOT_VOICE"));
            // The token starts ten seconds in the past and lasts an hour; with now at 1000, nbf is
            // 990 and exp is 4600.
            const qint64 now = m->now().toSecsSinceEpoch();
            const FakeUser* user = m->user(*userId);
            const QJsonObject claims{
                {QStringLiteral("iss"), c->mediaApiKey},
                {QStringLiteral("sub"), *userId},
                {QStringLiteral("name"), user ? user->username : *userId},
                {QStringLiteral("nbf"), now - 10},
                {QStringLiteral("exp"), now + 3600},
                {QStringLiteral("video"), QJsonObject{{QStringLiteral("room"), channelId},
                                                      {QStringLiteral("roomJoin"), true},
                                                      {QStringLiteral("canPublish"), true},
                                                      {QStringLiteral("canSubscribe"), true}}}};
            // Signed with the UTF-8 bytes of the media secret, and the room name equals the
            // channel id.
            const QString token = FakeTokenSigner(c->mediaApiSecret.toUtf8()).sign(claims);
            return FakeReply::json(
                QJsonObject{{"url", c->mediaServerUrl}, {"token", token}, {"roomName", channelId}});
        }
        return serverNotFound("CHANNEL_NOT_FOUND");
    });
}

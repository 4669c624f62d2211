/*
 * Serves the fake backend's message endpoints: channel messages under a server path, direct
 * conversations between two users, and link previews looked up in a table held by the community
 * state. Every route first authenticates through the model. Channel routes then resolve the
 * channel with channelOf, which also requires membership and a text channel. Listing goes through
 * page, which drops hidden messages and returns the newest "take" of those older than "before".
 * Edits and deletes share changeMessage, and the direct route handles the author's delete before
 * it. Handlers keep raw pointers to the model and its community state, so both must stay alive
 * while the router can run them.
 */
#include "fake_backend/routes/messages_routes.h"

#include <QJsonArray>
#include <algorithm>

#include "fake_backend/fake_backend_model.h"
#include "fake_backend/fake_router.h"

namespace {

// The direct-message POST treats this id the same as a missing conversationId and resolves the
// conversation from targetUserId instead.
const QString emptyConversationId = QStringLiteral("00000000-0000-0000-0000-000000000000");

// Shared 404 builder; the given code string becomes the error code of the reply.
FakeReply notFound(const char* code) {
    return FakeReply::error(404, QString::fromLatin1(code));
}

// The page before the "before" time (all when absent), at most "take" (default 50, at most
// 100) messages, oldest first; messages deleted for the caller are left out.
FakeReply page(FakeCommunityState& c, const FakeRequest& request, const QString& chatId,
               const QString& userId) {
    // Stays unset when "before" is absent, so no time filter applies; a value that is present but
    // cannot be parsed is answered with 400 rather than ignored.
    std::optional<qint64> before;
    if (request.query.hasQueryItem(QStringLiteral("before"))) {
        before = FakeCommunityState::parseTicks(
            request.query.queryItemValue(QStringLiteral("before"), QUrl::FullyDecoded));
        if (!before) return FakeReply::error(400, QStringLiteral("INVALID_BEFORE"));
    }
    int take = 50;
    // toInt gives 0 for a non-number, and the clamp lifts that to 1; for example take=500 becomes
    // 100 and take=abc becomes 1.
    if (request.query.hasQueryItem(QStringLiteral("take")))
        take = std::clamp(request.query.queryItemValue(QStringLiteral("take")).toInt(), 1, 100);
    // Collects every visible message that passes the filter; the slice below then keeps only the
    // last "take" entries of this list.
    QList<FakeMessage*> shown;
    for (FakeMessage* m : c.messagesOf(chatId)) {
        if (m->hiddenFor.contains(userId)) continue;
        if (before && m->createdTicks >= *before) continue;
        shown << m;
    }
    QJsonArray list;
    // The start index is shown.size() - take, floored at 0: with 120 visible messages and take 50
    // it starts at 70 and returns entries 70 to 119; with 30 messages it starts at 0 and returns
    // all of them.
    for (qsizetype i = std::max<qsizetype>(0, shown.size() - take); i < shown.size(); ++i)
        list.append(c.messageJson(*shown.at(i)));
    return FakeReply::json(list);
}

// Entries that are not strings become empty strings through toString; a missing or non-array key
// yields an empty list.
QStringList fileIdsOf(const QJsonObject& body) {
    QStringList ids;
    for (const QJsonValue& v : body.value(QLatin1String("attachmentFileIds")).toArray())
        ids << v.toString();
    return ids;
}

// A message needs non-blank text or at least one attachment entry; whitespace-only text with no
// attachments counts as empty.
bool hasContent(const QJsonObject& body) {
    return !body.value(QLatin1String("text")).toString().trimmed().isEmpty() ||
           !fileIdsOf(body).isEmpty();
}

// Edit (PUT) and delete (DELETE with "scope") of one message by its author.
FakeReply changeMessage(FakeBackendModel& m, FakeCommunityState& c, const FakeRequest& request,
                        const QString& userId, FakeMessage* message) {
    // Callers pass null both for an unknown id and for a message outside the caller's channel or
    // conversation, so both get the same 404.
    if (!message) return notFound("MESSAGE_NOT_FOUND");
    // Any method other than PUT is handled as a delete below.
    if (request.method == "PUT") {
        if (message->userId != userId)
            return FakeReply::error(403, QStringLiteral("MESSAGE_FORBIDDEN"));
        if (message->deletedForEveryoneAt)
            return FakeReply::error(400, QStringLiteral("MESSAGE_DELETED"));
        const QString text = request.json().value(QLatin1String("text")).toString();
        // Text may be cleared only while the message still has attachments; an edit never changes
        // the attachment list.
        if (text.trimmed().isEmpty() && message->fileIds.isEmpty())
            return FakeReply::error(400, QStringLiteral("MESSAGE_EMPTY"));
        message->text = text;
        message->editedAt = m.now();
        return FakeReply::json(c.messageJson(*message));
    }
    // Scope "me" hides the message only for the caller. For a direct message, a missing scope on
    // someone else's message does the same, which lets the other participant clear it from their
    // own view without reaching the 403 below. Every other case is a delete for everyone, and only
    // the author may do that.
    const QString scope = request.query.queryItemValue(QStringLiteral("scope"));
    if (scope == QLatin1String("me") ||
        (message->direct && scope.isEmpty() && message->userId != userId)) {
        message->hiddenFor.insert(userId);
        return FakeReply::empty();
    }
    if (message->userId != userId)
        return FakeReply::error(403, QStringLiteral("MESSAGE_FORBIDDEN"));
    // A repeated delete keeps the first timestamp, so deleting twice changes nothing.
    if (!message->deletedForEveryoneAt) message->deletedForEveryoneAt = m.now();
    return FakeReply::json(c.messageJson(*message));
}

}  // namespace

void FakeMessagesRoutes::mount(FakeRouter& router, FakeBackendModel& model) {
    FakeBackendModel* m = &model;
    FakeCommunityState* c = &model.community();

    // The channel of a server the caller belongs to, or the reply that refuses it.
    const auto channelOf = [m, c](const FakeRequest& request, QString* userId,
                                  FakeReply* refusal) -> FakeChannel* {
        // channelOf reports through its out-parameters. On success userId holds the caller and the
        // channel is returned. On failure refusal holds a 401 or 404 and null is returned.
        const auto id = m->authenticate(request);
        if (!id) {
            *refusal = FakeReply::unauthorized();
            return nullptr;
        }
        *userId = *id;
        FakeServer* server = c->server(request.param(QStringLiteral("serverId")));
        // A missing server, a caller who is not a member and an unknown channel all end in the
        // same CHANNEL_NOT_FOUND.
        FakeChannel* channel = server && server->member(*id)
                                   ? server->channel(request.param(QStringLiteral("channelId")))
                                   : nullptr;
        // Only type 1 channels carry messages here; channels of any other type are answered as not
        // found.
        if (!channel || channel->type != 1) {
            *refusal = notFound("CHANNEL_NOT_FOUND");
            return nullptr;
        }
        return channel;
    };
    const QString messagesPath =
        QStringLiteral("/api/servers/{serverId}/channels/{channelId}/messages");

    router.add("GET", messagesPath, [c, channelOf](const FakeRequest& request) {
        QString userId;
        FakeReply refusal;
        FakeChannel* channel = channelOf(request, &userId, &refusal);
        if (!channel) return refusal;
        return page(*c, request, channel->id, userId);
    });

    router.add("POST", messagesPath, [c, channelOf](const FakeRequest& request) {
        QString userId;
        FakeReply refusal;
        FakeChannel* channel = channelOf(request, &userId, &refusal);
        if (!channel) return refusal;
        const QJsonObject body = request.json();
        // The emptiness check runs before postMessage, so a refused body never creates a message.
        if (!hasContent(body)) return FakeReply::error(400, QStringLiteral("MESSAGE_EMPTY"));
        FakeMessage& message =
            c->postMessage(channel->id, false, userId, body.value(QLatin1String("text")).toString(),
                           fileIdsOf(body));
        return FakeReply::json(c->messageJson(message), 201);
    });

    const auto channelMessage = [m, c, channelOf](const FakeRequest& request) {
        QString userId;
        FakeReply refusal;
        FakeChannel* channel = channelOf(request, &userId, &refusal);
        if (!channel) return refusal;
        FakeMessage* message = c->message(request.param(QStringLiteral("messageId")));
        // A message id that belongs to another chat is treated as missing, so the channel in the
        // path must be the message's own.
        if (message && message->chatId != channel->id) message = nullptr;
        return changeMessage(*m, *c, request, userId, message);
    };
    // One handler serves both PUT and DELETE; changeMessage tells them apart by the request
    // method.
    router.add("PUT", messagesPath + QStringLiteral("/{messageId}"), channelMessage);
    router.add("DELETE", messagesPath + QStringLiteral("/{messageId}"), channelMessage);

    router.add(
        "GET", QStringLiteral("/api/direct-messages/conversations"),
        [m, c](const FakeRequest& request) {
            const auto userId = m->authenticate(request);
            if (!userId) return FakeReply::unauthorized();
            QList<FakeConversation*> list = c->conversationsOf(*userId);
            QList<QJsonObject> items;
            for (FakeConversation* conversation : list)
                items << c->conversationJson(*conversation, *userId);
            // Newest first by comparing lastMessageAt as text; a missing or non-string value
            // compares as empty and sorts last.
            std::sort(items.begin(), items.end(), [](const QJsonObject& a, const QJsonObject& b) {
                return a.value("lastMessageAt").toString() > b.value("lastMessageAt").toString();
            });
            QJsonArray out;
            for (const QJsonObject& o : items) out.append(o);
            return FakeReply::json(out);
        });

    // Before "users/{userId}", which would take "lookup" as a user id.
    router.add(
        "GET", QStringLiteral("/api/direct-messages/users/lookup"),
        [m, c](const FakeRequest& request) {
            const auto userId = m->authenticate(request);
            if (!userId) return FakeReply::unauthorized();
            QString query =
                request.query.queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded).trimmed();
            QString tag;
            // Splits "name#tag" at the last '#'. Because hash must be above 0, a leading '#' stays
            // part of the query. For example "ann#1234" looks up "ann" and requires tag "1234",
            // while plain "ann" matches whatever tag the user has.
            if (const auto hash = query.lastIndexOf(QLatin1Char('#')); hash > 0) {
                tag = query.mid(hash + 1);
                query = query.left(hash);
            }
            const FakeUser* found = m->userByIdentity(query);
            if (!found || (!tag.isEmpty() && found->tag != tag)) return notFound("USER_NOT_FOUND");
            FakeConversation* existing = nullptr;
            // If more than one listed conversation is with that user, the last one in the list is
            // reported.
            for (FakeConversation* conversation : c->conversationsOf(*userId))
                if (conversation->otherThan(*userId) == found->id) existing = conversation;
            return FakeReply::json(QJsonObject{
                {"userId", found->id},
                {"username", found->username},
                {"tag", found->tag},
                {"avatarFileId",
                 found->avatarFileId ? QJsonValue(*found->avatarFileId) : QJsonValue()},
                {"isSelf", found->id == *userId},
                {"hasExistingConversation", existing != nullptr},
                {"existingConversationId", existing ? QJsonValue(existing->id) : QJsonValue()}});
        });

    router.add("GET", QStringLiteral("/api/direct-messages/users/{userId}"),
               [m, c](const FakeRequest& request) {
                   const auto userId = m->authenticate(request);
                   if (!userId) return FakeReply::unauthorized();
                   const QString other = request.param(QStringLiteral("userId"));
                   // Asking for a conversation with oneself is refused like an unknown user.
                   if (!m->user(other) || other == *userId) return notFound("USER_NOT_FOUND");
                   return FakeReply::json(
                       c->conversationJson(c->conversationBetween(*userId, other), *userId));
               });

    router.add(
        "GET", QStringLiteral("/api/direct-messages/conversations/{conversationId}/messages"),
        [m, c](const FakeRequest& request) {
            const auto userId = m->authenticate(request);
            if (!userId) return FakeReply::unauthorized();
            FakeConversation* conversation =
                c->conversation(request.param(QStringLiteral("conversationId")));
            // A caller who is not one of the two participants gets the same 404 as an unknown
            // conversation id.
            if (!conversation || (conversation->userA != *userId && conversation->userB != *userId))
                return notFound("CONVERSATION_NOT_FOUND");
            return page(*c, request, conversation->id, *userId);
        });

    router.add("POST", QStringLiteral("/api/direct-messages/messages"),
               [m, c](const FakeRequest& request) {
                   const auto userId = m->authenticate(request);
                   if (!userId) return FakeReply::unauthorized();
                   const QJsonObject body = request.json();
                   if (!hasContent(body))
                       return FakeReply::error(400, QStringLiteral("MESSAGE_EMPTY"));
                   const QString conversationId =
                       body.value(QLatin1String("conversationId")).toString();
                   FakeConversation* conversation = nullptr;
                   // A real conversation id must name one the caller belongs to. Otherwise the
                   // message goes to the conversation between the caller and targetUserId, and
                   // sending to oneself is refused.
                   if (!conversationId.isEmpty() && conversationId != emptyConversationId) {
                       conversation = c->conversation(conversationId);
                       if (!conversation ||
                           (conversation->userA != *userId && conversation->userB != *userId))
                           return notFound("CONVERSATION_NOT_FOUND");
                   } else {
                       const QString target = body.value(QLatin1String("targetUserId")).toString();
                       if (!m->user(target) || target == *userId) return notFound("USER_NOT_FOUND");
                       conversation = &c->conversationBetween(*userId, target);
                   }
                   FakeMessage& message = c->postMessage(
                       conversation->id, true, *userId,
                       body.value(QLatin1String("text")).toString(), fileIdsOf(body));
                   return FakeReply::json(c->messageJson(message), 201);
               });

    const auto directMessage = [m, c](const FakeRequest& request) {
        const auto userId = m->authenticate(request);
        if (!userId) return FakeReply::unauthorized();
        FakeMessage* message = c->message(request.param(QStringLiteral("messageId")));
        // Only direct messages resolve to a conversation. A channel message id or a conversation
        // without the caller ends as null, which changeMessage answers with 404.
        FakeConversation* conversation =
            message && message->direct ? c->conversation(message->chatId) : nullptr;
        if (!conversation || (conversation->userA != *userId && conversation->userB != *userId))
            message = nullptr;
        // The author's DELETE takes this branch whatever the scope and returns an empty reply. A
        // non-author's delete falls through to changeMessage, where a missing scope hides the
        // message only for them.
        if (request.method == "DELETE" && message && message->userId == *userId) {
            // The author's delete removes the message for both.
            if (!message->deletedForEveryoneAt) message->deletedForEveryoneAt = m->now();
            return FakeReply::empty();
        }
        return changeMessage(*m, *c, request, *userId, message);
    };
    router.add("PUT", QStringLiteral("/api/direct-messages/messages/{messageId}"), directMessage);
    router.add("DELETE", QStringLiteral("/api/direct-messages/messages/{messageId}"),
               directMessage);

    router.add("GET", QStringLiteral("/api/link-preview"), [m, c](const FakeRequest& request) {
        if (!m->authenticate(request)) return FakeReply::unauthorized();
        const QString url = request.query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
        // Previews are matched on the exact decoded url string, with no normalisation.
        if (!c->linkPreviews.contains(url)) return notFound("PREVIEW_NOT_FOUND");
        return FakeReply::json(c->linkPreviews.value(url));
    });
}

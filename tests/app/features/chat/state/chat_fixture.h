#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <memory>

#include "app/core/network/api_fixture.h"
#include "core/network/signalr_service.h"
#include "features/chat/data/chat_api.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "support/cached_records.h"
#include "support/scripted_hub_connection.h"

// A ChatProvider over a recording transport, a real local cache in a temporary store and a
// hub service whose streams the test emits itself.
struct ChatFixture : ApiFixture {
    std::unique_ptr<ChatApi> chatApi = std::make_unique<ChatApi>(*api);
    std::unique_ptr<DirectMessagesApi> dmApi = std::make_unique<DirectMessagesApi>(*api);
    std::unique_ptr<SignalRService> signalR = std::make_unique<SignalRService>(
        storage.get(),
        [](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        std::make_shared<ScriptedHubConnectionFactory>());
    std::unique_ptr<ChatProvider> chat;

    ChatFixture() {
        signIn(QStringLiteral("access"), QStringLiteral("refresh"));
        chat = std::make_unique<ChatProvider>(*chatApi, *dmApi, *signalR, *storage);
    }

    // Every message of a chat: "<prefix><i>", created i seconds after a fixed time, with a
    // creation text finer than milliseconds, as the back-end sends it.
    static QString createdText(int i) {
        return QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC)
                   .addSecs(i)
                   .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
               QStringLiteral(".1234567Z");
    }
    static QJsonObject message(int i, const QString& chat = QStringLiteral("c1"),
                               const QString& prefix = QStringLiteral("m")) {
        return QJsonObject{{"id", prefix + QString::number(i)},
                           {"channelId", chat},
                           {"userId", "u2"},
                           {"username", "bob"},
                           {"text", "text " + QString::number(i)},
                           {"createdAt", createdText(i)}};
    }
    static ChatMessagePtr record(int i, const QString& chat = QStringLiteral("c1"),
                                 const QString& prefix = QStringLiteral("m")) {
        return std::make_shared<const ChatMessageDto>(
            ChatMessageDto::fromJson(message(i, chat, prefix)));
    }
    // Messages first..last (inclusive), oldest first, as a reply body.
    static QByteArray page(int first, int last, const QString& chat = QStringLiteral("c1")) {
        QJsonArray list;
        for (int i = first; i <= last; ++i) list.append(message(i, chat));
        return QJsonDocument(list).toJson(QJsonDocument::Compact);
    }
    static ScriptedReply pageReply(int first, int last,
                                   const QString& chat = QStringLiteral("c1")) {
        return ScriptedReply::json(200, first > last ? QByteArray("[]") : page(first, last, chat));
    }
    // Stores messages first..last of a chat in the local cache, newest first.
    void cacheMessages(const QString& chat, int first, int last) {
        QList<ChatMessagePtr> list;
        for (int i = last; i >= first; --i) list << record(i, chat);
        runTask(CachedRecordsOf::saveMessages(storage->cache(), chat, list));
    }

    static QString channelPath(const QString& server, const QString& channel) {
        return "GET /api/servers/" + server + "/channels/" + channel + "/messages";
    }
    static QString dmPath(const QString& conversation) {
        return "GET /api/direct-messages/conversations/" + conversation + "/messages";
    }

    // Every request of `line` waits until the test releases it.
    void holdAll(const QString& line) {
        transport->setHandler([line](const HttpRequest& request) {
            return RecordingTransport::lineOf(request, false) == line ? ScriptedReply::hold()
                                                                      : ScriptedReply::json(404);
        });
    }
    bool waitHeld(int count) {
        return QTest::qWaitFor([&] { return transport->heldCount() == count; }, 5000);
    }

    QStringList ids() const {
        QStringList out;
        for (const ChatMessagePtr& m : chat->messages()) out << m->id;
        return out;
    }
    QStringList cachedIds(const QString& chat) const {
        QStringList out;
        if (const auto list = CachedRecordsOf::messages(storage->cache(), chat))
            for (const ChatMessagePtr& m : *list) out << m->id;
        return out;
    }
    // "m<last>" down to "m<first>": a newest-first list of ids.
    static QStringList idRange(int last, int first, const QString& prefix = QStringLiteral("m")) {
        QStringList out;
        for (int i = last; i >= first; --i) out << prefix + QString::number(i);
        return out;
    }
};

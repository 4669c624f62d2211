#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/core/network/api_fixture.h"
#include "core/network/signalr_service.h"
#include "features/server/data/server_api.h"
#include "features/server/state/server_provider.h"
#include "support/cached_records.h"
#include "support/scripted_hub_connection.h"
#include "support/virtual_clock.h"

// JSON of the records the back-end sends, with only the fields the holder reads.
namespace json {

inline QJsonObject channel(const QString& id, int type = 1, bool deleted = false,
                           const QString& serverId = QStringLiteral("S1")) {
    return {{"id", id},     {"serverId", serverId}, {"name", id + QStringLiteral("-name")},
            {"type", type}, {"isDeleted", deleted}, {"createdAt", "2024-01-01T00:00:00Z"}};
}

inline QJsonObject member(const QString& userId, const QJsonArray& roles = {},
                          const QString& serverId = QStringLiteral("S1")) {
    return {{"id", QStringLiteral("m-") + userId},
            {"serverId", serverId},
            {"userId", userId},
            {"username", userId},
            {"joinedAt", "2024-01-01T00:00:00Z"},
            {"roles", roles}};
}

inline QJsonObject role(const QString& id, const QString& serverId = QStringLiteral("S1")) {
    return {{"id", id}, {"serverId", serverId}, {"name", id + QStringLiteral("-role")}};
}

inline QJsonObject voiceState(const QString& userId, const QString& channelId,
                              const QString& serverId = QStringLiteral("S1")) {
    return {{"userId", userId},
            {"username", userId},
            {"serverId", serverId},
            {"channelId", channelId},
            {"joinedAt", "2024-01-01T00:00:00Z"}};
}

inline QJsonObject summary(const QString& id, const std::optional<QString>& defaultChannel = {}) {
    QJsonObject s{{"id", id}, {"name", id + QStringLiteral("-name")}, {"ownerId", "owner"}};
    if (defaultChannel) s.insert("defaultChannelId", *defaultChannel);
    return s;
}

inline QJsonObject detail(const QString& id, const QJsonArray& channels,
                          const std::optional<QString>& defaultChannel = {},
                          const QJsonArray& voiceStates = {}, const QJsonArray& members = {},
                          const QJsonArray& roles = {}) {
    return {{"server", summary(id, defaultChannel)},
            {"channels", channels},
            {"members", members},
            {"roles", roles},
            {"permissions", QJsonObject{{"isOwner", true}}},
            {"voiceStates", voiceStates}};
}

inline QByteArray bytes(const QJsonValue& v) {
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

}  // namespace json

inline QStringList listIds(const QList<ServerSummaryDto>& servers) {
    QStringList ids;
    for (const auto& s : servers) ids << s.id;
    return ids;
}

inline QString currentId(const ServerProvider& p) {
    return p.currentServer() ? p.currentServer()->server.id : QString();
}

// A ServerProvider over a signed-in REST client on a recording transport and a connected
// scripted hub, on a virtual clock. `servers` and `details` answer the list and the detail
// requests that no queued reply takes.
struct ServerProviderFixture : ApiFixture {
    VirtualClock clock;
    std::shared_ptr<ScriptedHubConnectionFactory> hubs =
        std::make_shared<ScriptedHubConnectionFactory>();
    std::unique_ptr<SignalRService> signalR;
    std::unique_ptr<ServerApi> serverApi;
    std::unique_ptr<ServerProvider> provider;
    std::unique_ptr<QSignalSpy> changes;

    QJsonArray servers;
    QHash<QString, QJsonObject> details;

    ServerProviderFixture() {
        signIn(QStringLiteral("access"), QStringLiteral("refresh"));
        transport->setHandler([this](const HttpRequest& r) {
            const QString line = RecordingTransport::lineOf(r, false);
            if (line == QLatin1String("GET /api/servers"))
                return ScriptedReply::json(200, json::bytes(servers));
            const QString prefix = QStringLiteral("GET /api/servers/");
            if (line.startsWith(prefix)) {
                const QString id = line.mid(prefix.size());
                if (details.contains(id)) return ScriptedReply::json(200, json::bytes(details[id]));
            }
            return ScriptedReply::json(404, R"({"message":"Not found"})");
        });
        signalR = std::make_unique<SignalRService>(
            storage.get(),
            [](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
                co_return std::optional<QString>(QStringLiteral("access"));
            },
            hubs);
        runTask(signalR->connect());
        serverApi = std::make_unique<ServerApi>(*api);
        makeProvider();
    }

    ~ServerProviderFixture() {
        provider.reset();
        signalR.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void makeProvider() {
        changes.reset();
        provider = std::make_unique<ServerProvider>(*serverApi, *storage, *signalR);
        changes = std::make_unique<QSignalSpy>(provider.get(), &ServerProvider::changed);
    }

    ScriptedHubConnection& hub() { return *hubs->last(); }

    // Hub invocations of `method`, each as its first argument's text.
    QStringList invoked(const QString& method) {
        QStringList list;
        for (const auto& i : hub().invocations)
            if (i.method == method) list << i.arguments.at(0).toString();
        return list;
    }

    // Sends a hub event and lets its stream deliver it.
    void emitEvent(const QString& name, const QJsonArray& arguments) {
        QVERIFY(hub().emitEvent(name, arguments));
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    void addServer(const QString& id, const QJsonArray& channels,
                   const std::optional<QString>& defaultChannel = {}) {
        servers.append(json::summary(id, defaultChannel));
        details.insert(id, json::detail(id, channels, defaultChannel));
    }

    // Selects a server and waits until its detail is applied.
    void select(const QString& id) { runTask(provider->selectServer(id)); }

    template <typename Pred>
    static bool waitFor(Pred pred) {
        return QTest::qWaitFor(pred, 5000);
    }

    void cacheDetail(const QJsonObject& detail) {
        runTask(CachedRecordsOf::saveDetail(storage->cache(), ServerDetailDto::fromJson(detail)));
    }

    QStringList channelIds() const {
        QStringList list;
        if (provider->currentServer())
            for (const auto& c : provider->currentServer()->channels) list << c.id;
        return list;
    }
};

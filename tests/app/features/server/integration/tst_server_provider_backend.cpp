#include <QTemporaryDir>
#include <QtTest>

#include "core/network/api_client.h"
#include "core/network/signalr_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/ids.h"
#include "fake_backend/fake_backend_server.h"
#include "fake_backend/hub/fake_dunap_hub.h"
#include "features/auth/data/auth_api.h"
#include "features/auth/state/auth_provider.h"
#include "features/server/data/server_api.h"
#include "features/server/state/server_provider.h"
#include "support/async_test.h"
#include "support/event_loop.h"

// The server holder against the in-process fake back-end over the real network
// stack and the real hub client: sign in, load, select, and count a message of
// another channel.
class TestServerProviderBackend : public QObject {
    Q_OBJECT

  private slots:
    void unreadCountOfAnotherChannel() {
        FakeBackendServer backend;
        QVERIFY(backend.start() != 0);
        FakeDunapHub* hub = FakeDunapHub::of(backend);
        QVERIFY(hub);
        backend.model().captchaRequired = false;
        const QString ana = backend.model().addUser("ana", "secret1").id;
        const QString bob = backend.model().addUser("bob", "secret2").id;

        QTemporaryDir dir;
        StorageService::Options options;
        options.databasePath = dir.filePath("settings.sqlite3");
        options.secrets = std::make_shared<MemorySecretStore>();
        auto storage = runTask(StorageService::init(options));
        QVERIFY(storage->settings().setString(StorageKeys::baseUrl, backend.baseUrl().toString()));
        ApiClient api(*storage);
        ApiClient* tokens = &api;
        SignalRService signalR(storage.get(), [tokens](std::chrono::seconds validFor) {
            return tokens->ensureValidAccessToken(validFor);
        });
        AuthApi authApi(api);
        AuthProvider auth(authApi, *storage, &signalR);
        ServerApi serverApi(api);
        ServerProvider provider(serverApi, *storage, signalR);
        QObject::connect(&auth, &AuthProvider::signedOut, &provider, &ServerProvider::onSignedOut);

        QVERIFY(runTask(auth.login("ana", "secret1", std::nullopt, QString())));
        const auto created = runTask(serverApi.create("Dunap", std::nullopt));
        const QString serverId = created->server.id;
        const ServerChannelDto news = runTask(
            serverApi.createChannel(serverId, "news", ServerChannelType::text, std::nullopt));
        runTask(signalR.connect());
        QVERIFY(QTest::qWaitFor([&] { return signalR.isConnected(); }, 5000));

        runTask(provider.loadServers());
        QVERIFY(QTest::qWaitFor(
            [&] { return provider.currentServer() && !provider.isLoadingServer(); }, 5000));
        QCOMPARE(provider.currentServer()->server.id, serverId);
        const QString general = *created->server.defaultChannelId;
        QCOMPARE(provider.activeChannelId(), std::optional(general));
        // The hub has put this connection into the server's group.
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QString& c : hub->connectionsOfUser(ana))
                    if (hub->groupsOf(c).contains(FakeDunapHub::group("server", serverId)))
                        return true;
                return false;
            },
            5000));

        hub->emitToGroup(
            FakeDunapHub::group("server", serverId), "messageReceived",
            {QJsonObject{
                {"id", "m1"}, {"channelId", news.id}, {"userId", bob}, {"content", "hi"}}});
        QVERIFY(QTest::qWaitFor([&] { return provider.getUnreadCount(news.id) == 1; }, 5000));
        QCOMPARE(provider.getServerUnreadCount(serverId), 1);
        QCOMPARE(storage->getChannelUnreads().value(ids::normalize(news.id)), 1);

        provider.selectChannel(news.id);
        QCOMPARE(provider.getUnreadCount(news.id), 0);
        QCOMPARE(storage->getChannelUnreads().value(ids::normalize(news.id), -1), 0);
        QCOMPARE(storage->getLastSelectedChannelId(serverId), std::optional(news.id));
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QString& c : hub->connectionsOfUser(ana))
                    if (hub->groupsOf(c).contains(FakeDunapHub::group("channel", news.id)))
                        return true;
                return false;
            },
            5000));

        runTask(signalR.disconnect());
        // The channel switch's group calls, failed by the stop, finish.
        drainEvents();
    }
};

QTEST_GUILESS_MAIN(TestServerProviderBackend)
#include "tst_server_provider_backend.moc"

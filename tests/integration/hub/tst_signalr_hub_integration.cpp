/*
 * Integration tests of SignalRService against an in-process fake back-end, whose FakeDunapHub
 * records negotiations, connections, calls and groups. init starts the server, seeds a user and
 * token, fills a fresh StorageService with the base URL and credentials, and builds the service
 * with a token provider that returns the current _token. cleanup tears this down in reverse order
 * and first waits for the hub to see every connection close. runUntil moves virtual time, so
 * reconnect delays and call time limits pass quickly while loopback traffic gets real
 * milliseconds. The hub's hold and drop let tests hang a call or cut a connection to check
 * rejoining and sign-out.
 */
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "core/network/signalr_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "fake_backend/fake_backend_server.h"
#include "fake_backend/hub/fake_dunap_hub.h"
#include "support/async_test.h"
#include "support/event_loop.h"
#include "support/test_environment.h"
#include "support/virtual_clock.h"

// SignalRService with our SignalR client against the in-process fake back-end. The service
// and the hub client run on a virtual clock; the network runs for real on loopback.
class TstSignalRHubIntegration : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Installed as the system clock in init and removed in cleanup before it is freed.
    std::unique_ptr<VirtualClock> _clock;
    std::unique_ptr<FakeBackendServer> _server;
    // Not owned: it points into _server and is valid only while _server lives.
    FakeDunapHub* _hub = nullptr;
    std::unique_ptr<StorageService> _storage;
    std::unique_ptr<SignalRService> _service;
    // The seeded user's id, and the token the service's provider returns; a test may change _token
    // before connecting.
    QString _userId;
    QString _token;

    // Runs the event loop, moving virtual time on by `step` each turn, until `done` holds. Each
    // turn gives the loopback network a few milliseconds to answer, and ends as soon as
    // `done` holds.
    template <typename Pred>
    bool runUntil(Pred done, std::chrono::milliseconds step = std::chrono::milliseconds(100),
                  int turns = 400) {
        // With the defaults, 400 turns of 100 ms allow up to 40 s of virtual time. A step of 0
        // keeps virtual time still, so nothing times out while the loop waits.
        for (int i = 0; i < turns; ++i) {
            if (QTest::qWaitFor(done, 5)) return true;
            _clock->advance(step);
        }
        // One last check after the final advance, so a condition met by the last step still
        // counts.
        return done();
    }

    QString onlyConnection() const {
        const QStringList ids = _hub->hub().connectionIds();
        // Empty when there are no connections or more than one, so waiting on it also waits for an
        // old connection to go.
        return ids.size() == 1 ? ids.first() : QString();
    }

    void connectService() {
        // The connect task is started without being awaited; its completion is judged from the
        // service and the hub.
        startDetached(_service->connect());
        QVERIFY(
            runUntil([this] { return _service->isConnected() && !onlyConnection().isEmpty(); }));
    }

  private slots:
    void init() {
        _clock = std::make_unique<VirtualClock>();
        Clock::setSystemForTesting(_clock.get());
        _server = std::make_unique<FakeBackendServer>();
        QVERIFY(_server->start() != 0);
        _hub = FakeDunapHub::of(*_server);
        QVERIFY(_hub);
        _userId = _server->model().addUser(QStringLiteral("ada"), QStringLiteral("pw")).id;
        _token = _server->model().issueAccessToken(_userId);

        StorageService::Options options;
        // The timestamp gives each test function its own database inside the directory, which
        // lives for the whole test object.
        options.databasePath = _dir.filePath(
            QStringLiteral("settings-%1.sqlite3").arg(QDateTime::currentMSecsSinceEpoch()));
        options.secrets = std::make_shared<MemorySecretStore>();
        _storage = runTask(StorageService::init(options));
        // Storage holds the back-end address and credentials before the service is constructed on
        // it.
        QVERIFY(
            _storage->settings().setString(StorageKeys::baseUrl, _server->baseUrl().toString()));
        QVERIFY(runTask(_storage->setAccessToken(_token)));
        QVERIFY(runTask(_storage->setRefreshToken(QStringLiteral("refresh"))));
        QVERIFY(runTask(_storage->setUserId(_userId)));
        _service = std::make_unique<SignalRService>(
            _storage.get(), [this](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
                co_return std::optional<QString>(_token);
            });
    }

    void cleanup() {
        // The service disconnects and is destroyed before the wait for the hub and the server's
        // shutdown.
        if (_service) runTask(_service->disconnect());
        _service.reset();
        // The server has seen every connection close before it goes.
        if (_hub) QTRY_VERIFY(_hub->hub().connectionIds().isEmpty());
        drainEvents();
        _server.reset();
        _storage.reset();
        // The clock is uninstalled before it is freed, so nothing is left reading a freed clock.
        Clock::setSystemForTesting(nullptr);
        _clock.reset();
    }

    void connectsWithStatusAndToken() {
        // The status is set before connecting and must travel in the connection's query.
        runTask(_service->setMyStatus(QStringLiteral("dnd")));
        connectService();
        const auto info = _hub->hub().connection(onlyConnection());
        QVERIFY(info);
        QCOMPARE(info->query.queryItemValue(QStringLiteral("status")), QStringLiteral("dnd"));
        QCOMPARE(info->userId, _userId);
        QCOMPARE(_hub->statusOf(_userId), QStringLiteral("dnd"));
        // The token travels in the header, never in the address.
        for (const auto& negotiation : _hub->hub().negotiations()) {
            QCOMPARE(negotiation.authorization, QStringLiteral("Bearer ") + _token);
            QVERIFY(!negotiation.query.toString().contains(_token));
        }
    }

    void refusedTokenLeavesNoConnection() {
        // The provider now returns a token the back-end rejects, so negotiation happens but no
        // connection stays open.
        _token = QStringLiteral("not-a-token");
        auto connecting = _service->connect();
        // The task is kept rather than detached, so the test can wait for it to finish.
        QVERIFY(runUntil([&] { return connecting.isReady(); }));
        QVERIFY(!_hub->hub().negotiations().isEmpty());
        drainEvents();
        QVERIFY(!_service->isConnected());
        QVERIFY(_hub->hub().connectionIds().isEmpty());
    }

    void reconnectRejoinsInOrderThenSendsStatus() {
        connectService();
        const QString first = onlyConnection();
        // Tying voice channel V-1 to server S-1 makes the voice join return data naming V-1.
        _hub->setVoiceChannelServer(QStringLiteral("V-1"), QStringLiteral("S-1"));
        runTask(_service->joinServer(QStringLiteral("S-1")));
        runTask(_service->joinChannel(QStringLiteral("C-1")));
        const auto voice = runTask(_service->joinVoiceChannel(QStringLiteral("V-1")));
        QVERIFY(voice);
        QCOMPARE(voice->value(QStringLiteral("channelId")).toString(), QStringLiteral("V-1"));
        runTask(_service->joinConversation(QStringLiteral("D-1")));
        // Calls made before the drop are cleared, so only the rejoin sequence is compared.
        _hub->clearCalls();

        _hub->drop(first);
        // Waits for a new single connection and the status call, which is the last step of the
        // rejoin.
        QVERIFY(runUntil([this, first] {
            const QString now = onlyConnection();
            return !now.isEmpty() && now != first &&
                   _hub->callTargets().contains(QStringLiteral("SetUserStatus"));
        }));
        const QStringList expected{QStringLiteral("JoinServer"), QStringLiteral("JoinChannel"),
                                   QStringLiteral("JoinVoiceChannel"),
                                   QStringLiteral("JoinConversation"),
                                   QStringLiteral("SetUserStatus")};
        QCOMPARE(_hub->callTargets(), expected);
        const QString second = onlyConnection();
        // Every rejoin call must go out on the new connection.
        for (const auto& call : _hub->calls()) QCOMPARE(call.connectionId, second);
        const QSet<QString> groups{
            FakeDunapHub::group(QStringLiteral("server"), QStringLiteral("S-1")),
            FakeDunapHub::group(QStringLiteral("channel"), QStringLiteral("C-1")),
            FakeDunapHub::group(QStringLiteral("voice"), QStringLiteral("V-1")),
            FakeDunapHub::group(QStringLiteral("conversation"), QStringLiteral("D-1"))};
        QCOMPARE(_hub->groupsOf(second), groups);
    }

    void hungJoinChannelDoesNotBlockLaterGroups() {
        connectService();
        const QString first = onlyConnection();
        runTask(_service->joinServer(QStringLiteral("S-1")));
        runTask(_service->joinChannel(QStringLiteral("C-1")));
        runTask(_service->joinConversation(QStringLiteral("D-1")));
        _hub->clearCalls();
        // The hub accepts JoinChannel but leaves it unanswered.
        _hub->hold(QStringLiteral("JoinChannel"));

        _hub->drop(first);
        // Waiting for the held call first means the later joins are already due when the next
        // check runs.
        QVERIFY(runUntil([this] { return !_hub->heldCalls().isEmpty(); }));
        // Nothing after the hung call goes out before its time limit.
        QVERIFY(!_hub->callTargets().contains(QStringLiteral("JoinConversation")));
        // Steps of 500 ms move virtual time past the hung call's limit; the rejoin then continues
        // with the conversation and the status.
        QVERIFY(runUntil(
            [this] { return _hub->callTargets().contains(QStringLiteral("SetUserStatus")); },
            std::chrono::milliseconds(500)));
        const QStringList expected{QStringLiteral("JoinServer"), QStringLiteral("JoinChannel"),
                                   QStringLiteral("JoinConversation"),
                                   QStringLiteral("SetUserStatus")};
        QCOMPARE(_hub->callTargets(), expected);
        // The conversation group is joined even though the channel join was never answered.
        QVERIFY(_hub->groupsOf(onlyConnection())
                    .contains(FakeDunapHub::group(QStringLiteral("conversation"),
                                                  QStringLiteral("D-1"))));
    }

    void signOutDuringConnectLeavesNoConnection() {
        auto connecting = _service->connect();
        // A step of 0 holds virtual time still until negotiation starts, allowing up to 2000 turns
        // of real waiting.
        QVERIFY(runUntil([this] { return !_hub->hub().negotiations().isEmpty(); },
                         std::chrono::milliseconds(0), 2000));
        runTask(_service->disconnect());
        // The cancelled start runs to its end, and what it may have opened is closed.
        QVERIFY(
            runUntil([&] { return connecting.isReady(); }, std::chrono::milliseconds(1000), 40));
        // Any connection the cancelled start opened must be gone from the server as well.
        QVERIFY(runUntil([this] { return _hub->hub().connectionIds().isEmpty(); }));
        drainEvents();
        QVERIFY(!_service->isConnected());
        QVERIFY(_hub->hub().connectionIds().isEmpty());
        // Sign-out also clears the remembered server and resets the user's own status to online.
        QCOMPARE(_service->lastServerId(), std::optional<QString>());
        QCOMPARE(_service->myStatus(), QStringLiteral("online"));
    }

    // Signed out while the hub's health check waits on the hub: neither the check nor its
    // re-join brings the connection or the leaving account's status back.
    void signOutDuringTheHealthCheckMakesNoConnection_data() {
        // held names the call the hub leaves unanswered: either the check's own status call or the
        // re-join that follows it.
        QTest::addColumn<QString>("held");
        QTest::newRow("the check's status") << "SetUserStatus";
        QTest::newRow("the re-join after it") << "JoinServer";
    }
    void signOutDuringTheHealthCheckMakesNoConnection() {
        QFETCH(QString, held);
        connectService();
        runTask(_service->joinServer(QStringLiteral("S-1")));
        runTask(_service->setMyStatus(QStringLiteral("dnd")));
        _hub->clearCalls();
        _hub->hold(held);
        // ensureConnected runs the health check; its task is kept so the test can wait for it to
        // end.
        auto check = _service->ensureConnected();
        QVERIFY(runUntil([this] { return !_hub->heldCalls().isEmpty(); },
                         std::chrono::milliseconds(0), 2000));
        // The negotiation count taken now must not grow, so the check opens no new connection
        // after sign-out.
        const qsizetype negotiated = _hub->hub().negotiations().size();
        runTask(_service->disconnect());
        QVERIFY(runUntil([&] { return check.isReady(); }, std::chrono::milliseconds(1000), 60));
        QVERIFY(runUntil([this] { return _hub->hub().connectionIds().isEmpty(); }));
        drainEvents();
        QVERIFY(!_service->isConnected());
        QCOMPARE(_hub->hub().negotiations().size(), negotiated);
        // The held call is the last one the hub saw, so nothing went out after it.
        QCOMPARE(_hub->callTargets().last(), held);
        // The same account signs in again: its own status is the one it chose.
        _service->restoreMyStatus();
        QCOMPARE(_service->myStatus(), QStringLiteral("dnd"));
    }

    void presenceThroughRealEvents_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("status");
        // Columns: the hub event name, its arguments as JSON text, the user to look up, and the
        // presence expected. An event name written in another case still takes effect, and a sync
        // whose argument is not a list leaves the user offline. A status is trimmed and
        // lower-cased, and invisible counts as offline while keeping its status.
        QTest::newRow("sync lists a user") << "presenceSync"
                                           << "[[\"U-2\",\"U-3\"]]"
                                           << "u-3" << true << "online";
        QTest::newRow("sync in other case") << "PresenceSync"
                                            << "[[\" U-2 \"]]"
                                            << "U2" << true << "online";
        QTest::newRow("sync not a list") << "presenceSync"
                                         << "[\"U-2\"]"
                                         << "U-2" << false << "offline";
        QTest::newRow("online") << "userOnline"
                                << "[\"U-7\"]"
                                << "u-7" << true << "online";
        QTest::newRow("status change") << "userStatusChanged"
                                       << "[{\"userId\":\"U-7\",\"status\":\" IDLE \"}]"
                                       << "U-7" << true << "idle";
        QTest::newRow("invisible takes the user out")
            << "userStatusChanged"
            << "[{\"userId\":\"U-7\",\"status\":\"invisible\"}]"
            << "U-7" << false << "invisible";
    }

    void presenceThroughRealEvents() {
        QFETCH(QString, event);
        QFETCH(QString, arguments);
        QFETCH(QString, user);
        QFETCH(bool, online);
        QFETCH(QString, status);
        connectService();
        // The JSON text is parsed into the argument array the hub sends.
        const QJsonArray args = QJsonDocument::fromJson(arguments.toUtf8()).array();
        QSignalSpy changed(_service.get(), &SignalRService::changed);
        // The event goes only to the service's own connection.
        _hub->emitTo({onlyConnection()}, event, args);
        QVERIFY(runUntil([&] {
            return _service->isUserOnline(user) == online &&
                   _service->getUserStatus(user) == status;
        }));
    }

    void anotherClientComesAndGoes() {
        connectService();
        // A second service on the same storage whose provider creates user bob and returns bob's
        // token, so the hub sees a different user.
        SignalRService other(
            _storage.get(), [this](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
                co_return std::optional<QString>(_server->model().issueAccessToken(
                    _server->model().addUser(QStringLiteral("bob"), QStringLiteral("pw")).id));
            });
        QSignalSpy online(_service.get(), &SignalRService::userOnline);
        startDetached(other.connect());
        QVERIFY(runUntil([&] { return online.count() == 1; }));
        // bob's id is taken from the first argument of the first userOnline signal.
        const QString bob = online.first().first().toString();
        QVERIFY(_service->isUserOnline(bob));
        QSignalSpy offline(_service.get(), &SignalRService::userOffline);
        runTask(other.disconnect());
        QVERIFY(runUntil([&] { return offline.count() == 1; }));
        QVERIFY(!_service->isUserOnline(bob));
        // After bob leaves, his status reads offline and not his last status.
        QCOMPARE(_service->getUserStatus(bob), QStringLiteral("offline"));
    }
};

DUNAP_TEST_MAIN(TstSignalRHubIntegration)
#include "tst_signalr_hub_integration.moc"

/*
 * Integration tests that drive the real REST and hub clients against the fake back-end, with
 * scripted media in place of a media server. VoiceClient builds one user's whole stack in a fixed
 * order: its own settings database, a session issued by the back-end written into storage, the API
 * and server clients, a hub connection whose token factory asks the API client for a valid token,
 * and finally the voice holder on the fake media. The first test creates a server with a voice
 * channel, checks the media token the back-end hands out, and follows presence through the hub as
 * the second user joins and leaves. The second test checks that a text channel yields no token and
 * opens no room.
 */
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QTemporaryDir>
#include <QTest>

#include "core/network/api_client.h"
#include "core/network/signalr_service.h"
#include "core/sound/sound_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/storage/storage_service.h"
#include "fake_backend/fake_backend_server.h"
#include "fake_backend/hub/fake_dunap_hub.h"
#include "features/server/data/server_api.h"
#include "features/voice/state/voice_provider.h"
#include "support/async_test.h"
#include "support/fake_audio_player.h"
#include "support/fake_media_room.h"

namespace {

// One signed-in user: the real REST and hub clients against the fake back-end, the scripted
// media layer in place of the media server.
struct VoiceClient {
    // Declared first so it is destroyed last: the storage's database file lives in this directory
    // and must outlive it.
    QTemporaryDir dir;
    std::unique_ptr<StorageService> storage;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<ServerApi> servers;
    std::unique_ptr<SignalRService> signalR;
    // The fake player stands in for real output, so join and leave sounds play nothing.
    std::unique_ptr<SoundService> sounds =
        std::make_unique<SoundService>(std::make_unique<FakeAudioPlayer>());
    fakemedia::FakeMedia media;
    std::unique_ptr<VoiceProvider> voice;

    // Tokens and the user id are written to storage before connect() is awaited, so the hub
    // connects as the issued session.
    VoiceClient(FakeBackendServer& backend, const QString& userId) {
        StorageService::Options options;
        // Each client gets its own database under its own temporary directory, so two clients in
        // one test share no settings.
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = std::make_shared<MemorySecretStore>();
        storage = runTask(StorageService::init(options));
        // Points every request at the fake back-end's address, which changes with each server
        // start.
        storage->settings().setString(StorageKeys::baseUrl, backend.baseUrl().toString());
        const QJsonObject session = backend.model().issueSession(userId);
        runTask(storage->setAccessToken(session.value("accessToken").toString()));
        runTask(storage->setRefreshToken(session.value("refreshToken").toString()));
        runTask(storage->setUserId(userId));
        api = std::make_unique<ApiClient>(*storage);
        servers = std::make_unique<ServerApi>(*api);
        // Members are destroyed in reverse order, so signalR goes before api and the raw pointer
        // in the lambda stays valid for the lambda's life.
        ApiClient* tokens = api.get();
        signalR = std::make_unique<SignalRService>(
            storage.get(), [tokens](std::chrono::seconds validFor) {
                return tokens->ensureValidAccessToken(validFor);
            });
        runTask(signalR->connect());
        voice =
            std::make_unique<VoiceProvider>(*servers, *storage, *signalR, *sounds, media.client());
        // The opt-out becomes a coroutine that finishes at once, so joining waits on nothing from
        // the system.
        voice->setDuckingOptOut([]() -> QCoro::Task<void> { co_return; });
    }
    // Runs before the members are destroyed: the voice holder is disposed while the hub it uses is
    // still connected.
    ~VoiceClient() {
        voice->dispose();
        runTask(signalR->disconnect());
    }

    // Lower-cased and sorted, so comparisons depend neither on the casing the hub sends nor on the
    // order in which states arrived.
    QStringList ids() const {
        QStringList result;
        for (const auto& entry : voice->participants()) result << entry.userId.toLower();
        result.sort();
        return result;
    }
};

// Checks the token's signature before trusting it: HMAC-SHA256 over header and payload with the
// given secret, base64url without padding, compared with the third part. On a mismatch it returns
// an empty object, so a token signed with another secret fails every claim comparison below.
QJsonObject claimsOf(const QString& token, const QByteArray& secret) {
    const QList<QByteArray> parts = token.toLatin1().split('.');
    // Anything but three dot-separated parts is rejected the same way, as an empty object.
    if (parts.size() != 3) return {};
    const QByteArray expected =
        QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], secret,
                                         QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (expected != parts[2]) return {};
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding))
        .object();
}

// A hub event over real sockets: waits until it has arrived. The limit only ends a hang (a
// sanitized build on a loaded two-core machine can take seconds).
template <typename Predicate>
bool eventually(Predicate predicate) {
    return QTest::qWaitFor(predicate, 30000);
}

}  // namespace

// init() and cleanup() give each test its own back-end, so users and servers never carry over
// between tests.
class TestVoiceBackend : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeBackendServer> _backend;
    QString _ana, _bob, _serverId, _channelId;

  private slots:
    void init() {
        _backend = std::make_unique<FakeBackendServer>();
        // A zero result from start() fails the test before any client is built.
        QVERIFY(_backend->start() != 0);
        // The URL, key and secret here are exactly what the token checks below compare against.
        _backend->model().community().mediaServerUrl = QStringLiteral("ws://127.0.0.1:7880");
        _backend->model().community().mediaApiKey = QStringLiteral("key-1");
        _backend->model().community().mediaApiSecret = QStringLiteral("secret-1");
        _ana = _backend->model().addUser("ana", "secret1").id;
        _bob = _backend->model().addUser("bob", "secret2").id;
    }
    void cleanup() { _backend.reset(); }

    void joiningWithTheBackendsTokenAndHubStates() {
        VoiceClient ana(*_backend, _ana);
        const auto created = runTask(ana.servers->create("Dunap", std::nullopt));
        _serverId = created->server.id;
        _channelId = runTask(ana.servers->createChannel(_serverId, "Lobby",
                                                        ServerChannelType::voice, std::nullopt))
                         .id;
        auto& community = _backend->model().community();
        community.addMember(*community.server(_serverId), _bob);
        // Without this mapping the fake hub would not know which server the voice channel belongs
        // to.
        FakeDunapHub::of(*_backend)->setVoiceChannelServer(_channelId, _serverId);
        VoiceClient bob(*_backend, _bob);
        // Both join the server's hub group before anyone joins voice, so each receives the other's
        // voice-state events.
        runTask(ana.signalR->joinServer(_serverId));
        runTask(bob.signalR->joinServer(_serverId));
        // Lower-cased only after the clients are built, to match ids() and the lower-cased subject
        // claim.
        _ana = _ana.toLower();
        _bob = _bob.toLower();

        runTask(ana.voice->joinVoice(_channelId, "Lobby", {}, _serverId));
        QVERIFY(ana.voice->isConnected());
        const auto room = ana.media.roomFactory->last();
        QCOMPARE(room->connectedUrl, QString("ws://127.0.0.1:7880"));
        // Signed with the community secret set in init(); any other key would yield empty claims.
        const QJsonObject claims = claimsOf(room->connectedToken, "secret-1");
        QCOMPARE(claims.value("iss").toString(), QString("key-1"));
        QCOMPARE(claims.value("sub").toString().toLower(), _ana);
        QCOMPARE(claims.value("video").toObject().value("room").toString(), _channelId);
        QVERIFY(claims.value("video").toObject().value("roomJoin").toBool());

        runTask(bob.voice->joinVoice(_channelId, "Lobby", {}, _serverId));
        QStringList both{_ana, _bob};
        both.sort();
        QCOMPARE(bob.ids(), both);  // ana from the hub's voice states
        // ana hears of bob only through a hub event, hence the wait, unlike bob's own list just
        // above.
        QVERIFY(eventually([&] { return ana.ids().contains(_bob); }));

        runTask(bob.voice->leaveVoice());
        QVERIFY(eventually([&] { return !ana.ids().contains(_bob); }));
        QCOMPARE(ana.ids(), QStringList{_ana});
    }

    // A new server's first channel is its text channel; joining it must neither connect nor create
    // a media room.
    void aTextChannelGivesNoToken() {
        VoiceClient ana(*_backend, _ana);
        const auto created = runTask(ana.servers->create("Dunap", std::nullopt));
        runTask(
            ana.voice->joinVoice(created->channels.first().id, "general", {}, created->server.id));
        QVERIFY(!ana.voice->isConnected());
        QVERIFY(ana.media.roomFactory->rooms.isEmpty());
    }
};

QTEST_MAIN(TestVoiceBackend)
#include "tst_voice_backend.moc"

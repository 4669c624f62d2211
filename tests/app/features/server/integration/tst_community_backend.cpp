/*
 * Runs integration tests that drive the fake back-end's server, channel, chat, direct-message and
 * link-preview routes through the application's own REST clients over the real network stack.
 * Before each test, init starts a fresh back-end and registers the users ana and bob. Client gives
 * each test a signed-in user: its own storage in a temporary directory, the back-end's base URL,
 * and session tokens issued directly by the back-end model, with the feature APIs built on one
 * ApiClient. failureOf turns an expected API error into its message so a test can compare the
 * error code.
 */
#include <QSet>
#include <QTemporaryDir>

#include "core/network/api_client.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/storage/storage_service.h"
#include "fake_backend/fake_backend_server.h"
#include "features/chat/data/chat_api.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "features/server/data/server_api.h"
#include "support/async_test.h"
#include "support/test_environment.h"

namespace {

// One signed-in client of the fake back-end over the real network stack.
struct Client {
    // Declared first so it is constructed before storage and destroyed after it, keeping the
    // settings database's directory alive as long as the storage that uses it.
    QTemporaryDir dir;
    std::unique_ptr<StorageService> storage;
    // Declared before the feature clients, which are built from *api, so the reverse destruction
    // order tears them down before api.
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<ServerApi> servers;
    std::unique_ptr<ChatApi> chat;
    std::unique_ptr<DirectMessagesApi> dms;

    // Tokens come straight from the model's issueSession, so the client starts signed in without
    // going through a login route.
    Client(FakeBackendServer& backend, const QString& userId) {
        StorageService::Options options;
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = std::make_shared<MemorySecretStore>();
        storage = runTask(StorageService::init(options));
        // The base URL is stored before ApiClient is constructed from this storage, so every
        // request made by the feature clients targets the fake back-end.
        storage->settings().setString(StorageKeys::baseUrl, backend.baseUrl().toString());
        const QJsonObject session = backend.model().issueSession(userId);
        runTask(storage->setAccessToken(session.value("accessToken").toString()));
        runTask(storage->setRefreshToken(session.value("refreshToken").toString()));
        api = std::make_unique<ApiClient>(*storage);
        servers = std::make_unique<ServerApi>(*api);
        chat = std::make_unique<ChatApi>(*api);
        dms = std::make_unique<DirectMessagesApi>(*api);
    }
};

// Runs the task to completion and returns the ApiErrorException message, or an empty string if the
// task succeeds. Any other exception propagates and fails the test.
QString failureOf(QCoro::Task<void> task) {
    try {
        runTask(std::move(task));
    } catch (const ApiErrorException& e) {
        return e.message();
    }
    return {};
}

}  // namespace

// The community routes of the fake back-end, driven through the application's own REST clients.
class TestCommunityBackend : public QObject {
    Q_OBJECT
    std::unique_ptr<FakeBackendServer> _backend;
    // User ids assigned by addUser; they are reassigned on every init because each test gets a new
    // back-end.
    QString _ana, _bob;

  private slots:
    // Runs before every test slot, so no server, message or session state carries over between
    // tests; start returning 0 fails the setup.
    void init() {
        _backend = std::make_unique<FakeBackendServer>();
        QVERIFY(_backend->start() != 0);
        _ana = _backend->model().addUser("ana", "secret1").id;
        _bob = _backend->model().addUser("bob", "secret2").id;
    }
    // Runs after every slot and destroys the back-end, together with all state the test created in
    // it.
    void cleanup() { _backend.reset(); }

    void serverMembershipAndRights() {
        Client ana(*_backend, _ana), bob(*_backend, _bob);
        const auto created = runTask(ana.servers->create("Dunap", QString("Chat")));
        const QString sid = created->server.id;
        QVERIFY(created->permissions.isOwner);
        // The test expects creation with a second argument to yield two channels, the first of
        // which is the server's default.
        QCOMPARE(created->channels.size(), 2);
        QCOMPARE(created->server.defaultChannelId, std::optional<QString>(created->channels[0].id));
        QCOMPARE(runTask(ana.servers->getMine()).size(), 1);

        const auto voice = runTask(
            ana.servers->createChannel(sid, "Lobby", ServerChannelType::voice, std::nullopt));
        QCOMPARE(voice.type, ServerChannelType::voice);
        QCOMPARE(runTask(ana.servers->updateChannel(sid, voice.id, "Hall", QString("talk"))).topic,
                 std::optional<QString>("talk"));

        const auto invitation = runTask(ana.servers->sendInvitation(sid, "bob"));
        QCOMPARE(invitation.serverName, QString("Dunap"));
        const auto pending = runTask(bob.servers->getMyServerInvitations());
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending[0].inviterUsername, QString("ana"));
        runTask(bob.servers->acceptServerInvitation(pending[0].id));
        const auto seen = runTask(bob.servers->getById(sid));
        // Bob joined through an invitation, so he is a member without owner rights or the right to
        // create channels.
        QVERIFY(!seen->permissions.isOwner);
        QVERIFY(!seen->permissions.canCreateChannel);
        QCOMPARE(seen->members.size(), 2);
        // Creating a channel as bob must fail with SERVER_FORBIDDEN, matching the canCreateChannel
        // flag checked above.
        QCOMPARE(failureOf([&]() -> QCoro::Task<void> {
                     co_await bob.servers->createChannel(sid, "x", ServerChannelType::text,
                                                         std::nullopt);
                 }()),
                 QString("SERVER_FORBIDDEN"));

        // Passing false yields a link that is valid but not permanent; after deleteInviteLink the
        // owner's link list must be empty again.
        const auto link = runTask(ana.servers->createInviteLink(sid, false, 30));
        QVERIFY(link.isValid);
        QVERIFY(!link.isPermanent);
        QCOMPARE(runTask(ana.servers->getInviteLinks(sid)).size(), 1);
        runTask(ana.servers->deleteInviteLink(sid, link.id));
        QVERIFY(runTask(ana.servers->getInviteLinks(sid)).isEmpty());

        // A member may fetch a voice token; the test expects the returned URL to end in the
        // reserved .invalid domain and the token to be non-empty.
        const QJsonObject token = runTask(bob.servers->getLiveKitToken(voice.id));
        QVERIFY(token.value("url").toString().endsWith(".invalid"));
        QVERIFY(!token.value("token").toString().isEmpty());

        runTask(ana.servers->removeMember(sid, _bob));
        // Once removed, bob gets SERVER_NOT_FOUND rather than a forbidden error for the same
        // server.
        QCOMPARE(failureOf([&]() -> QCoro::Task<void> {
                     co_await bob.servers->getById(sid);
                 }()),
                 QString("SERVER_NOT_FOUND"));
        runTask(ana.servers->delete_(sid));
        QVERIFY(runTask(ana.servers->getMine()).isEmpty());
    }

    // Each page is walked newest-first and the cursor comes from the page's oldest message. A
    // duplicate or a gap would reveal a cursor that breaks ties between equal timestamps wrongly.
    // With at most 4 pages, all 120 messages are reached only if pageSize is at least 30.
    void pagingKeepsMessagesThatShareAMillisecond() {
        Client ana(*_backend, _ana);
        const auto server = runTask(ana.servers->create("Dunap", std::nullopt));
        const QString sid = server->server.id, cid = server->channels[0].id;
        // Written in one burst, so many of them share a millisecond.
        for (int i = 0; i < 120; ++i)
            _backend->model().community().addMessage(cid, false, _ana, QString::number(i));

        QSet<QString> seen;
        QStringList texts;
        std::optional<QString> cursor;
        for (int pageNo = 0; pageNo < 4; ++pageNo) {
            const auto page = runTask(ana.chat->getChannelMessages(sid, cid, cursor));
            if (page.isEmpty()) break;
            QVERIFY(page.size() <= ChatApi::pageSize);
            for (auto it = page.rbegin(); it != page.rend(); ++it) {
                // A message served twice would mean the cursor re-included messages stamped in the
                // same millisecond as the previous page's oldest.
                QVERIFY(!seen.contains((*it)->id));
                seen.insert((*it)->id);
                texts << *(*it)->text;
            }
            cursor = page.first()->beforeCursor();  // the oldest of the page
        }
        QCOMPARE(seen.size(), 120);
        // Because each page is reversed and pages go back in time, texts run from the newest
        // ("119") to the oldest ("0").
        QCOMPARE(texts.first(), QString("119"));
        QCOMPARE(texts.last(), QString("0"));
    }

    void editsAndDeletes() {
        Client ana(*_backend, _ana);
        const auto server = runTask(ana.servers->create("Dunap", std::nullopt));
        const QString sid = server->server.id, cid = server->channels[0].id;
        const auto first = runTask(ana.chat->sendMessage(sid, cid, {}, "one"));
        const auto second = runTask(ana.chat->sendMessage(sid, cid, {}, "two"));
        QCOMPARE(first->channelId, cid);
        const auto edited = runTask(ana.chat->editMessage(sid, cid, first->id, "uno"));
        QVERIFY(edited->editedAt);
        QCOMPARE(edited->text, std::optional<QString>("uno"));
        // Deleting for oneself hides the message from ana only, while deleting for everyone keeps
        // the message listed with its text removed, so one entry remains.
        runTask(ana.chat->deleteMessageForMe(sid, cid, second->id));
        const auto gone = runTask(ana.chat->deleteMessageForEveryone(sid, cid, first->id));
        QVERIFY(gone);
        QVERIFY(gone->deletedForEveryoneAt);
        const auto page = runTask(ana.chat->getChannelMessages(sid, cid, std::nullopt));
        QCOMPARE(page.size(), 1);  // the second is hidden for ana; the first stays, soft-deleted
        QCOMPARE(page[0]->id, first->id);
        QVERIFY(!page[0]->text);
    }

    void directConversations() {
        Client ana(*_backend, _ana);
        const auto found = runTask(ana.dms->lookupUser("bob"));
        QVERIFY(found);
        QCOMPARE(found->userId, _bob);
        QVERIFY(!found->isSelf);
        QCOMPARE(failureOf([&]() -> QCoro::Task<void> {
                     co_await ana.dms->lookupUser("bob#9999");
                 }()),
                 QString("USER_NOT_FOUND"));
    }

    void directMessages() {
        Client ana(*_backend, _ana), bob(*_backend, _bob);
        // The empty conversation id together with bob's id as recipient starts a new conversation,
        // and the sent message's channelId becomes that conversation's id.
        const auto sent = runTask(
            ana.dms->sendMessage(DirectMessagesApi::emptyConversationId, {}, _bob, "salam"));
        QCOMPARE(sent->userId, _ana);
        const auto list = runTask(bob.dms->getConversations());
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].id, sent->channelId);
        QCOMPARE(list[0].partner.username, QString("ana"));
        QCOMPARE(list[0].lastMessage->text, std::optional<QString>("salam"));
        // Replies to an existing conversation pass its id and no recipient.
        const auto reply = runTask(bob.dms->sendMessage(list[0].id, {}, std::nullopt, "hi"));
        QCOMPARE(runTask(ana.dms->getMessages(list[0].id, std::nullopt)).size(), 2);
        runTask(bob.dms->editMessage(reply->id, "hello"));
        runTask(bob.dms->deleteMessage(reply->id));
        const auto page = runTask(ana.dms->getMessages(list[0].id, std::nullopt));
        // With two messages listed oldest first, index 1 is bob's reply; after deletion it still
        // appears, marked deletedForEveryoneAt.
        QVERIFY(page[1]->deletedForEveryoneAt);
        QCOMPARE(runTask(ana.dms->getConversationWithUser(_bob)).id, list[0].id);
    }

    // Previews come only from the model's linkPreviews table, keyed by the exact URL; a URL
    // missing from it yields an empty result rather than an error.
    void linkPreviewsComeFromTheTable() {
        Client ana(*_backend, _ana);
        _backend->model().community().linkPreviews.insert(
            "https://example.org/a?b=1",
            QJsonObject{{"url", "https://example.org/a?b=1"}, {"title", "Example"}});
        const auto preview = runTask(ana.chat->getLinkPreview("https://example.org/a?b=1"));
        QVERIFY(preview);
        QCOMPARE(preview->title, std::optional<QString>("Example"));
        QVERIFY(!runTask(ana.chat->getLinkPreview("https://unknown.example.org")));
    }
};

// The .moc include that follows is required because the Q_OBJECT test class is declared in this
// .cpp file.
DUNAP_TEST_MAIN(TestCommunityBackend)
#include "tst_community_backend.moc"

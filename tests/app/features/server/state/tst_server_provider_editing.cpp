/*
 * Qt Test cases for the server provider's editing operations, driven through a fixture that
 * scripts the transport's replies, records hub invocations and counts change notifications. Most
 * cases first call selectS1 for a known starting state, queue a reply under the exact request line
 * that lineOf gives, run the operation through run, and then compare the selection, channel list,
 * active channel, hub joins, error and notification count. The data-driven cases share run and
 * lineOf, so an operation name must exist in both. init builds a fresh fixture for every case and
 * data row, so no state carries over between them.
 */
#include <QtTest>

#include "core/utils/async.h"
#include "server_provider_fixture.h"

// The holder's editing operations: what each changes on success, and what a
// failure or a missing selection leaves.
class TestServerProviderEditing : public QObject {
    Q_OBJECT
    std::unique_ptr<ServerProviderFixture> f;

    // Runs one operation by name against server S1.
    bool run(const QString& op) {
        // Each name maps to one provider call, and the result of runTask is the success flag the
        // tests check. An unknown name aborts through qFatal, so data rows must use these names
        // exactly.
        auto& p = *f->provider;
        // createServer is the only call here that is not scoped to S1, and its request line
        // carries no server id.
        if (op == "createServer") return runTask(p.createServer("New", QString("About")));
        // The channel calls take no server id; operationsOnTheSelectionNeedOne shows they fail
        // without a request when nothing is selected.
        if (op == "createTextChannel")
            return runTask(p.createChannel("news", ServerChannelType::text));
        if (op == "createVoiceChannel")
            return runTask(p.createChannel("lobby", ServerChannelType::voice));
        if (op == "updateChannel")
            return runTask(p.updateChannel("t2", "renamed", QString("topic")));
        if (op == "setChannelPermissions")
            return runTask(p.setChannelPermissions("t2", false, {"r1"}, {"r2"}));
        // t1 is the channel selectS1 leaves active, and t2 is the other text channel, so the two
        // delete cases differ only in whether the active channel goes.
        if (op == "deleteActiveChannel") return runTask(p.deleteChannel("S1", "t1"));
        if (op == "deleteOtherChannel") return runTask(p.deleteChannel("S1", "t2"));
        if (op == "deleteServer") return runTask(p.deleteServer("S1"));
        // The request line for leaving names member u1, and leaveServerNeedsTheOwnUserId shows the
        // call fails without a request once the stored user id is removed.
        if (op == "leaveServer") return runTask(p.leaveServer("S1"));
        if (op == "removeMember") return runTask(p.removeMember("S1", "u2"));
        if (op == "updateServer") return runTask(p.updateServer("S1", "Renamed", QString("d")));
        qFatal("unknown operation");
    }

    // The request line each operation sends for S1.
    static QString lineOf(const QString& op) {
        // Both channel creations share one line, so counting by line cannot tell text from voice.
        // An unknown name yields an empty QString.
        static const QHash<QString, QString> lines{
            {"createServer", "POST /api/servers"},
            {"createTextChannel", "POST /api/servers/S1/channels"},
            {"createVoiceChannel", "POST /api/servers/S1/channels"},
            {"updateChannel", "PUT /api/servers/S1/channels/t2"},
            {"setChannelPermissions", "PUT /api/servers/S1/channels/t2/permissions"},
            {"deleteActiveChannel", "DELETE /api/servers/S1/channels/t1"},
            {"deleteOtherChannel", "DELETE /api/servers/S1/channels/t2"},
            {"deleteServer", "DELETE /api/servers/S1"},
            {"leaveServer", "DELETE /api/servers/S1/members/u1"},
            {"removeMember", "DELETE /api/servers/S1/members/u2"},
            {"updateServer", "PUT /api/servers/S1"},
        };
        return lines.value(op);
    }

    // S1 (selected, on t1) and S2, both listed and cached.
    void selectS1() {
        // S1 holds t1, t2 and v1, with u2 in a voice state on v1 and members u1 and u2. S2 holds
        // only s2-text, which is what a removal of S1 falls through to.
        f->servers = {json::summary("S1"), json::summary("S2")};
        f->details.insert(
            "S1", json::detail(
                      "S1", {json::channel("t1"), json::channel("t2"), json::channel("v1", 2)}, {},
                      {json::voiceState("u2", "v1")}, {json::member("u1"), json::member("u2")}));
        f->details.insert("S2", json::detail("S2", {json::channel("s2-text", 1, false, "S2")}));
        // The selection of S1 completes after loadServers returns, so the wait covers both the
        // current id and the end of loading.
        runTask(f->provider->loadServers());
        QVERIFY(f->waitFor(
            [&] { return currentId(*f->provider) == "S1" && !f->provider->isLoadingServer(); }));
        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>("t1"));
        // Recorded requests, hub invocations and notifications are cleared so each case counts
        // only what its own operation causes.
        f->transport->clear();
        f->hub().invocations.clear();
        f->changes->clear();
    }

  private slots:
    void init() { f = std::make_unique<ServerProviderFixture>(); }
    void cleanup() { f.reset(); }

    void succeeds_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QStringList>("channels");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QStringList>("joined");
        // Rows that move the selection use -1, because a selection can raise more than one
        // notification.
        QTest::addColumn<int>("notifications");  // -1: at least one

        // The channel list for rows whose operation leaves the set of channels unchanged.
        const QStringList all{"t1", "t2", "v1"};
        // The reply is N1's detail. The new server becomes current, its only channel opens and the
        // hub is asked to join it.
        QTest::newRow("createServer selects the new server")
            << "createServer"
            << json::bytes(json::detail("N1", {json::channel("n-text", 1, false, "N1")})) << "N1"
            << QStringList{"n-text"} << "n-text" << QStringList{"n-text"} << -1;
        // A new text channel is appended after v1, opened and joined, with exactly two
        // notifications.
        QTest::newRow("createChannel of a text channel opens it")
            << "createTextChannel" << json::bytes(json::channel("t9")) << "S1"
            << QStringList{"t1", "t2", "v1", "t9"} << "t9" << QStringList{"t9"} << 2;
        // A new channel of this kind is appended, but t1 stays active and nothing is joined.
        QTest::newRow("createChannel of a voice channel keeps the active one")
            << "createVoiceChannel" << json::bytes(json::channel("v9", 2)) << "S1"
            << QStringList{"t1", "t2", "v1", "v9"} << "t1" << QStringList{} << 1;
        QTest::newRow("updateChannel replaces the channel")
            << "updateChannel" << json::bytes(json::channel("t2")) << "S1" << all << "t1"
            << QStringList{} << 1;
        QTest::newRow("setChannelPermissions")
            << "setChannelPermissions" << QByteArray() << "S1" << all << "t1" << QStringList{} << 1;
        // With t1 gone the expected active channel is t2, not v1, and t2 is joined.
        QTest::newRow("deleteChannel of the active channel opens the next text channel")
            << "deleteActiveChannel" << QByteArray() << "S1" << QStringList{"t2", "v1"} << "t2"
            << QStringList{"t2"} << -1;
        QTest::newRow("deleteChannel of another channel")
            << "deleteOtherChannel" << QByteArray() << "S1" << QStringList{"t1", "v1"} << "t1"
            << QStringList{} << 1;
        // Both removal rows expect S2 to become current with s2-text open and joined.
        QTest::newRow("deleteServer selects the next server")
            << "deleteServer" << QByteArray() << "S2" << QStringList{"s2-text"} << "s2-text"
            << QStringList{"s2-text"} << -1;
        QTest::newRow("leaveServer selects the next server")
            << "leaveServer" << QByteArray() << "S2" << QStringList{"s2-text"} << "s2-text"
            << QStringList{"s2-text"} << -1;
        QTest::newRow("removeMember")
            << "removeMember" << QByteArray() << "S1" << all << "t1" << QStringList{} << 1;
        QTest::newRow("updateServer")
            << "updateServer"
            << json::bytes(json::detail(
                   "S1", {json::channel("t1"), json::channel("t2"), json::channel("v1", 2)}))
            << "S1" << all << "t1" << QStringList{} << 1;
    }
    void succeeds() {
        QFETCH(QString, op);
        QFETCH(QByteArray, reply);
        QFETCH(QString, current);
        QFETCH(QStringList, channels);
        QFETCH(QString, active);
        QFETCH(QStringList, joined);
        QFETCH(int, notifications);
        selectS1();
        // N1's detail is made available so the selection that follows createServer can load it;
        // the other rows never request it.
        f->details.insert("N1", json::detail("N1", {json::channel("n-text", 1, false, "N1")}));
        // The reply is queued under the operation's own line, and the count check below proves
        // exactly one such request went out.
        f->transport->queue(lineOf(op), ScriptedReply::json(200, reply));

        QVERIFY(run(op));
        // A removed server's successor is selected on its own, after the answer.
        QVERIFY(f->waitFor([&] { return !f->provider->isLoadingServer(); }));

        QCOMPARE(f->transport->count(lineOf(op)), 1);
        QCOMPARE(currentId(*f->provider), current);
        QCOMPARE(f->channelIds(), channels);
        QCOMPARE(f->provider->activeChannelId(), std::optional(active));
        QCOMPARE(f->invoked("JoinChannel"), joined);
        // A success leaves no error set.
        QCOMPARE(f->provider->error(), std::nullopt);
        if (notifications < 0)
            QVERIFY(f->changes->count() >= 1);
        else
            QCOMPARE(f->changes->count(), notifications);
    }

    // One chain of operations on a single provider, each step building on the state the previous
    // one left.
    void successDetails() {
        selectS1();
        // t2 is marked unread first, so opening it as the replacement must reset the count to
        // zero.
        f->provider->incrementUnread("t2");
        // A 204 reply has no body; the provider works from the ids it sent.
        f->transport->queue("DELETE /api/servers/S1/channels/t1", ScriptedReply::json(204));
        QVERIFY(runTask(f->provider->deleteChannel("S1", "t1")));
        // The replacement is opened like a selection: remembered and read.
        QCOMPARE(f->storage->getLastSelectedChannelId("S1"), std::optional<QString>("t2"));
        QCOMPARE(f->provider->getUnreadCount("t2"), 0);
        QCOMPARE(f->provider->lastTextChannelId(), std::optional<QString>("t2"));

        // The reply carries only id, serverId, name and type, and it replaces t2, which is now the
        // active channel.
        f->transport->queue(
            "PUT /api/servers/S1/channels/t2",
            ScriptedReply::json(
                200, json::bytes(QJsonObject{
                         {"id", "t2"}, {"serverId", "S1"}, {"name", "renamed"}, {"type", 1}})));
        // The topic is left out here, unlike the call in run.
        QVERIFY(runTask(f->provider->updateChannel("t2", "renamed")));
        QCOMPARE(f->provider->activeChannel()->name, "renamed");

        // The next editor of the channel starts from what was stored.
        f->transport->queue("PUT /api/servers/S1/channels/t2/permissions",
                            ScriptedReply::json(204));
        QVERIFY(runTask(f->provider->setChannelPermissions("t2", false, {"r1"}, {"r2"})));
        // The permissions reply has no body, yet the active channel's access holds exactly the
        // values sent.
        QCOMPARE(f->provider->activeChannel()->access,
                 std::optional(ChannelAccess{false, {"r1"}, {"r2"}}));

        f->transport->queue("DELETE /api/servers/S1/members/u2", ScriptedReply::json(204));
        // After removal only u1 is left among the members.
        QVERIFY(runTask(f->provider->removeMember("S1", "u2")));
        QCOMPARE(f->provider->currentServer()->members.size(), 1);
        QCOMPARE(f->provider->currentServer()->members.first().userId, "u1");

        // The reply lists only t2 and no voice states, and its server object carries the new name.
        QJsonObject renamed = json::detail("S1", {json::channel("t2")});
        renamed["server"] = QJsonObject{{"id", "S1"}, {"name", "Renamed"}, {"ownerId", "owner"}};
        f->transport->queue("PUT /api/servers/S1", ScriptedReply::json(200, json::bytes(renamed)));
        QVERIFY(runTask(f->provider->updateServer("S1", "Renamed")));
        QCOMPARE(f->provider->servers().first().name, "Renamed");
        QCOMPARE(f->provider->currentServer()->server.name, "Renamed");
        // The live voice states survive the reply, which carries none.
        QCOMPARE(f->provider->currentServer()->voiceStates.size(), 1);
        // Both the cached server list and the cached detail on disk get the new name.
        QCOMPARE(CachedRecordsOf::servers(f->storage->cache()).first().name, "Renamed");
        // The lower-case id "s1" is expected to find S1, so these lookups ignore case.
        QCOMPARE(CachedRecordsOf::detail(f->storage->cache(), "s1")->server.name, "Renamed");
        // The cached detail and the current server are expected to be the same pointer, not two
        // copies.
        QCOMPARE(f->provider->getCachedServerDetail("s1"), f->provider->currentServer());
    }

    // A hub event for the new channel arrives while the POST is still pending. The channel must
    // then appear once and still be opened.
    void createChannelKeepsOneEntryWhenTheHubWasFirst() {
        selectS1();
        // hold keeps the request pending until release is called.
        f->transport->queue("POST /api/servers/S1/channels", ScriptedReply::hold());
        bool ok = false, done = false;
        auto task = [&]() -> QCoro::Task<void> {
            ok = co_await f->provider->createChannel("news", ServerChannelType::text);
            done = true;
        };
        // running keeps the coroutine alive; the lambda captures ok and done by reference, and
        // both outlive it here.
        auto running = task();
        // The wait ensures the request reached the transport before the event is emitted, so the
        // hub really is first.
        QVERIFY(f->waitFor([&] { return f->transport->heldCount() == 1; }));
        f->emitEvent("serverChannelCreated", {json::channel("t9")});
        QCOMPARE(f->channelIds(), (QStringList{"t1", "t2", "v1", "t9"}));

        f->transport->release(ScriptedReply::json(201, json::bytes(json::channel("t9"))));
        QVERIFY(f->waitFor([&] { return done; }));
        QVERIFY(ok);
        // Still four ids after the reply: the channel is not added a second time.
        QCOMPARE(f->channelIds(), (QStringList{"t1", "t2", "v1", "t9"}));
        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>("t9"));
    }

    // The voice-channel creation and deleteOtherChannel are not part of the failure rows.
    void failureSetsTheError_data() {
        QTest::addColumn<QString>("op");
        for (const char* op :
             {"createServer", "createTextChannel", "updateChannel", "setChannelPermissions",
              "deleteActiveChannel", "deleteServer", "leaveServer", "removeMember", "updateServer"})
            QTest::newRow(op) << QString(op);
    }
    void failureSetsTheError() {
        QFETCH(QString, op);
        selectS1();
        // The error text is expected to come from the message field of the 500 body.
        f->transport->queue(lineOf(op), ScriptedReply::json(500, R"({"message":"Nope"})"));

        QVERIFY(!run(op));

        QCOMPARE(f->transport->count(lineOf(op)), 1);
        QCOMPARE(f->provider->error(), std::optional<QString>("Nope"));
        // Exactly one notification, the one for the error, and the selection, channels, server
        // list and active channel stay as selectS1 left them.
        QCOMPARE(f->changes->count(), 1);
        QCOMPARE(currentId(*f->provider), "S1");
        QCOMPARE(f->channelIds(), (QStringList{"t1", "t2", "v1"}));
        QCOMPARE(listIds(f->provider->servers()), (QStringList{"S1", "S2"}));
        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>("t1"));
    }

    void operationsOnTheSelectionNeedOne_data() {
        QTest::addColumn<QString>("op");
        for (const char* op : {"createTextChannel", "updateChannel", "setChannelPermissions"})
            QTest::newRow(op) << QString(op);
    }
    // selectS1 is not called, so nothing is selected. The call fails before any request, sets no
    // error and notifies nothing.
    void operationsOnTheSelectionNeedOne() {
        QFETCH(QString, op);
        QVERIFY(!run(op));
        QVERIFY(f->transport->requests().isEmpty());
        QCOMPARE(f->provider->error(), std::nullopt);
        QCOMPARE(f->changes->count(), 0);
    }

    void leaveServerNeedsTheOwnUserId() {
        selectS1();
        // QVERIFY also proves the user id was stored before it was removed.
        QVERIFY(f->storage->settings().remove(StorageKeys::userId));
        QVERIFY(!runTask(f->provider->leaveServer("S1")));
        QVERIFY(f->transport->requests().isEmpty());
        QCOMPARE(f->provider->error(), std::nullopt);
        QCOMPARE(f->changes->count(), 0);
    }

    // The removal reports as soon as the back-end confirmed it: the next server's detail,
    // still on its way, is not waited for.
    void removingAServerReportsBeforeTheNextOneLoads_data() {
        QTest::addColumn<QString>("op");
        QTest::newRow("delete") << "deleteServer";
        QTest::newRow("leave") << "leaveServer";
    }
    void removingAServerReportsBeforeTheNextOneLoads() {
        QFETCH(QString, op);
        selectS1();
        // The removal is answered at once, while the GET for S2's detail is held.
        f->transport->queue(lineOf(op), ScriptedReply::json(204));
        f->transport->queue("GET /api/servers/S2", ScriptedReply::hold());
        std::optional<bool> result;
        auto task = [&]() -> QCoro::Task<void> {
            auto removal = op == "deleteServer" ? f->provider->deleteServer("S1")
                                                : f->provider->leaveServer("S1");
            result = co_await std::move(removal);
        };
        // The task runs detached so the event loop that waitFor spins can drive it; result is set
        // only when the removal resolves.
        startDetached(task());
        QVERIFY(f->waitFor([&] { return result.has_value(); }));
        QVERIFY(*result);
        QCOMPARE(listIds(f->provider->servers()), QStringList{"S2"});
        // The provider is still loading S2 while the removal has already reported success.
        QCOMPARE(f->transport->heldCount(), 1);  // the next server's detail, still held
        QVERIFY(f->provider->isLoadingServer());
        // Releasing the held GET with S2's detail lets the selection finish on s2-text.
        f->transport->release(ScriptedReply::json(200, json::bytes(f->details["S2"])));
        QVERIFY(f->waitFor([&] { return !f->provider->isLoadingServer(); }));
        QCOMPARE(currentId(*f->provider), "S2");
        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>("s2-text"));
    }

    void removingTheLastServerLeavesNoSelection_data() {
        QTest::addColumn<QString>("op");
        QTest::newRow("delete") << "deleteServer";
        QTest::newRow("leave") << "leaveServer";
    }
    void removingTheLastServerLeavesNoSelection() {
        QFETCH(QString, op);
        // A single server, so removing it leaves nothing to select.
        f->addServer("S1", {json::channel("t1")});
        runTask(f->provider->loadServers());
        QVERIFY(f->waitFor([&] { return currentId(*f->provider) == "S1"; }));
        // The cached detail exists before removal, which makes the null check afterwards
        // meaningful.
        QVERIFY(CachedRecordsOf::detail(f->storage->cache(), "S1"));
        f->transport->queue(lineOf(op), ScriptedReply::json(204));

        QVERIFY(run(op));

        // The selection, the active channel, the server list and the in-memory cache are all empty
        // after the only server goes.
        QCOMPARE(f->provider->currentServer(), nullptr);
        QCOMPARE(f->provider->activeChannelId(), std::nullopt);
        QVERIFY(f->provider->servers().isEmpty());
        QCOMPARE(f->provider->getCachedServerDetail("S1"), nullptr);
        // Gone from the disk copy too, so it does not come back at the next start.
        QVERIFY(CachedRecordsOf::servers(f->storage->cache()).isEmpty());
        QCOMPARE(CachedRecordsOf::detail(f->storage->cache(), "S1"), nullptr);
    }

    void removingAnotherServerKeepsTheSelection() {
        selectS1();
        // S2's detail is saved to disk first so the removal has a cached entry to erase.
        runTask(CachedRecordsOf::saveDetail(f->storage->cache(),
                                            ServerDetailDto::fromJson(f->details["S2"])));
        f->transport->queue("DELETE /api/servers/S2", ScriptedReply::json(204));
        QVERIFY(runTask(f->provider->deleteServer("S2")));
        // Removing a server that is not selected keeps S1 current and drops only S2 from memory
        // and disk.
        QCOMPARE(currentId(*f->provider), "S1");
        QCOMPARE(listIds(f->provider->servers()), QStringList{"S1"});
        QCOMPARE(listIds(CachedRecordsOf::servers(f->storage->cache())), QStringList{"S1"});
        QCOMPARE(CachedRecordsOf::detail(f->storage->cache(), "S2"), nullptr);
    }

    void fetchServerDetail() {
        selectS1();
        // The selected server is answered from memory, in any case.
        QCOMPARE(runTask(f->provider->fetchServerDetail("s1")), f->provider->currentServer());
        // Answering from memory sends no request.
        QVERIFY(f->transport->requests().isEmpty());

        // S2 is not held in memory, so this fetch goes to the network.
        const ServerDetailPtr other = runTask(f->provider->fetchServerDetail("S2"));
        QVERIFY(other);
        QCOMPARE(other->server.id, "S2");
        // The lookup key has spaces and lower case, and it is still expected to find S2's detail.
        QCOMPARE(f->provider->getCachedServerDetail(" s2 "), other);
        // A second fetch returns the same pointer and sends no second GET.
        QCOMPARE(runTask(f->provider->fetchServerDetail("S2")), other);
        QCOMPARE(f->transport->count("GET /api/servers/S2"), 1);

        // An unknown id yields nullptr without setting an error or changing the selection.
        QCOMPARE(runTask(f->provider->fetchServerDetail("missing")), nullptr);
        QCOMPARE(f->provider->error(), std::nullopt);
        QCOMPARE(currentId(*f->provider), "S1");
    }
};

// The test runs without a GUI application but still has the event loop that the coroutines and
// waitFor rely on.
QTEST_GUILESS_MAIN(TestServerProviderEditing)
#include "tst_server_provider_editing.moc"

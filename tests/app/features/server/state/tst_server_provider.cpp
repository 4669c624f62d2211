#include <QtTest>

#include "core/utils/async.h"
#include "server_provider_fixture.h"

namespace {

// Starts a task that nobody awaits and records when it has finished.
void startTracked(QCoro::Task<void> task, bool& done) {
    startDetached([](QCoro::Task<void> t, bool* flag) -> QCoro::Task<void> {
        co_await std::move(t);
        *flag = true;
    }(std::move(task), &done));
}

QString orNone(const std::optional<QString>& v) {
    return v.value_or(QStringLiteral("<none>"));
}

QStringList voiceUsers(const ServerProvider& p) {
    QStringList users;
    if (p.currentServer())
        for (const auto& v : p.currentServer()->voiceStates) users << v.userId;
    return users;
}

// The detail's lists in one line: channels (id:name), members (user[roles]), roles (id:name).
QString describe(const ServerDetailDto& d) {
    QStringList channels, members, roles;
    for (const auto& c : d.channels) channels << c.id + ":" + c.name;
    for (const auto& m : d.members) {
        QStringList held;
        for (const auto& r : m.roles) held << r.id;
        members << m.userId + "[" + held.join(',') + "]";
    }
    for (const auto& r : d.roles) roles << r.id + ":" + r.name;
    return channels.join(' ') + " | " + members.join(' ') + " | " + roles.join(' ');
}

}  // namespace

// The server holder's list, selection and channel choice, over a recording REST transport and
// a scripted hub.
class TestServerProvider : public QObject {
    Q_OBJECT
    std::unique_ptr<ServerProviderFixture> f;

  private slots:
    void init() { f = std::make_unique<ServerProviderFixture>(); }
    void cleanup() { f.reset(); }

    void loadServers_data() {
        QTest::addColumn<QStringList>("cached");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("reply");
        QTest::addColumn<QString>("firstSelected");  // the first detail requested
        QTest::addColumn<QString>("selected");

        QTest::newRow("cached list, stored id listed")
            << QStringList{"A", "B"} << "B" << QStringList{"A", "B"} << "B"
            << "B";
        QTest::newRow("cached list, stored id in another case")
            << QStringList{"A", "B"} << "b" << QStringList{"A", "B"} << "A"
            << "A";
        QTest::newRow("no cache: the reply's stored server")
            << QStringList{} << "B" << QStringList{"A", "B"} << "B"
            << "B";
        QTest::newRow("no cache, stored server gone: the first")
            << QStringList{} << "Z" << QStringList{"A", "B"} << "A"
            << "A";
        QTest::newRow("no server at all") << QStringList{} << "" << QStringList{} << ""
                                          << "";
    }
    void loadServers() {
        QFETCH(QStringList, cached);
        QFETCH(QString, stored);
        QFETCH(QStringList, reply);
        QFETCH(QString, firstSelected);
        QFETCH(QString, selected);
        for (const QString& id : reply) f->addServer(id, {json::channel(id + "-t")});
        QList<ServerSummaryDto> cachedList;
        for (const QString& id : cached)
            cachedList << ServerSummaryDto::fromJson(json::summary(id));
        runTask(CachedRecordsOf::saveServers(f->storage->cache(), cachedList));
        if (!stored.isEmpty()) runTask(f->storage->setLastSelectedServerId(stored));

        runTask(f->provider->loadServers());
        QVERIFY(f->waitFor([&] { return !f->provider->isLoadingServer(); }));

        QCOMPARE(listIds(f->provider->servers()), reply);
        QCOMPARE(currentId(*f->provider), selected);
        QCOMPARE(f->provider->isLoadingServers(), false);
        QCOMPARE(f->provider->error(), std::nullopt);
        const QStringList details = f->transport->lines().filter("GET /api/servers/");
        QCOMPARE(details.value(0),
                 firstSelected.isEmpty() ? QString() : "GET /api/servers/" + firstSelected);
        // The reply replaces the cached list on disk.
        QCOMPARE(listIds(CachedRecordsOf::servers(f->storage->cache())), reply);
    }

    void loadServersFailureKeepsCachedList() {
        f->addServer("A", {json::channel("t1")});
        runTask(CachedRecordsOf::saveServers(f->storage->cache(),
                                             {ServerSummaryDto::fromJson(json::summary("A")),
                                              ServerSummaryDto::fromJson(json::summary("B"))}));
        f->transport->queue("GET /api/servers",
                            ScriptedReply::json(500, R"({"message":"Server down"})"));

        runTask(f->provider->loadServers());

        QCOMPARE(listIds(f->provider->servers()), (QStringList{"A", "B"}));
        QCOMPARE(f->provider->error(), std::optional<QString>("Server down"));
        QCOMPARE(f->provider->isLoadingServers(), false);
        QCOMPARE(listIds(CachedRecordsOf::servers(f->storage->cache())), (QStringList{"A", "B"}));
        // The cached list still selected its first server.
        QVERIFY(f->waitFor([&] { return currentId(*f->provider) == "A"; }));
    }

    void olderSelectionIsDropped_data() {
        QTest::addColumn<bool>("firstFails");
        QTest::addColumn<bool>("newerAnswersFirst");
        QTest::newRow("B answers first, A succeeds") << false << true;
        QTest::newRow("B answers first, A fails") << true << true;
        QTest::newRow("A answers first, A succeeds") << false << false;
        QTest::newRow("A answers first, A fails") << true << false;
    }
    void olderSelectionIsDropped() {
        QFETCH(bool, firstFails);
        QFETCH(bool, newerAnswersFirst);
        f->addServer("A", {json::channel("a-text")});
        f->addServer("B", {json::channel("b-text")});
        f->transport->queue("GET /api/servers/A", ScriptedReply::hold());
        f->transport->queue("GET /api/servers/B", ScriptedReply::hold());
        bool aDone = false, bDone = false;
        startTracked(f->provider->selectServer("A"), aDone);
        QVERIFY(f->waitFor([&] { return f->transport->heldCount() == 1; }));
        startTracked(f->provider->selectServer("B"), bDone);
        QVERIFY(f->waitFor([&] { return f->transport->heldCount() == 2; }));

        const auto aReply = firstFails ? ScriptedReply::json(500, R"({"message":"A failed"})")
                                       : ScriptedReply::json(200, json::bytes(f->details["A"]));
        const auto bReply = ScriptedReply::json(200, json::bytes(f->details["B"]));
        if (newerAnswersFirst) {
            QVERIFY(f->transport->release("GET /api/servers/B", bReply));
            QVERIFY(f->waitFor([&] { return bDone; }));
            QVERIFY(f->transport->release("GET /api/servers/A", aReply));
        } else {
            QVERIFY(f->transport->release("GET /api/servers/A", aReply));
            QVERIFY(f->waitFor([&] { return aDone; }));
            // The newer request is still running and keeps the flag.
            QVERIFY(f->provider->isLoadingServer());
            QVERIFY(f->transport->release("GET /api/servers/B", bReply));
        }
        QVERIFY(f->waitFor([&] { return aDone && bDone; }));

        QCOMPARE(currentId(*f->provider), "B");
        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>("b-text"));
        QCOMPARE(f->provider->error(), std::nullopt);
        QCOMPARE(f->provider->isLoadingServer(), false);
        QCOMPARE(f->provider->getCachedServerDetail("A"), nullptr);
        QCOMPARE(f->invoked("JoinChannel"), QStringList{"b-text"});
    }

    void voiceStateReplyOfOlderSelectionIsDropped() {
        f->addServer("A", {json::channel("a-text")});
        f->addServer("B", {json::channel("b-text")});
        f->hub().hanging << "GetServerVoiceStates";
        f->hub().results["GetServerVoiceStates"] = QJsonArray{json::voiceState("u9", "v", "A")};
        bool aDone = false, bDone = false;
        startTracked(f->provider->selectServer("A"), aDone);
        QVERIFY(f->waitFor([&] { return f->hub().pending.size() == 1; }));
        f->transport->queue("GET /api/servers/B", ScriptedReply::hold());
        startTracked(f->provider->selectServer("B"), bDone);
        QVERIFY(f->waitFor([&] { return f->transport->heldCount() == 1; }));

        f->hub().hanging.clear();
        f->hub().releaseAll();
        QVERIFY(f->waitFor([&] { return aDone; }));
        QCOMPARE(f->provider->currentServer(), nullptr);
        QVERIFY(f->provider->isLoadingServer());

        f->hub().results["GetServerVoiceStates"] = QJsonArray();
        QVERIFY(f->transport->release("GET /api/servers/B",
                                      ScriptedReply::json(200, json::bytes(f->details["B"]))));
        QVERIFY(f->waitFor([&] { return bDone; }));
        QCOMPARE(currentId(*f->provider), "B");
        QCOMPARE(voiceUsers(*f->provider), QStringList());
        QCOMPARE(f->provider->getCachedServerDetail("A"), nullptr);
        QCOMPARE(f->provider->isLoadingServer(), false);
    }

    void failedSelectionKeepsWhatIsShown() {
        f->addServer("A", {json::channel("a-text")});
        f->select("A");
        f->transport->queue("GET /api/servers/B",
                            ScriptedReply::json(403, R"({"message":"No access"})"));
        f->changes->clear();

        f->select("B");

        QCOMPARE(currentId(*f->provider), "A");
        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>("a-text"));
        QCOMPARE(f->provider->error(), std::optional<QString>("No access"));
        QCOMPARE(f->provider->isLoadingServer(), false);
        QCOMPARE(f->storage->getLastSelectedServerId(), std::optional<QString>("B"));
        QCOMPARE(f->changes->count(), 2);  // loading, then the failure
    }

    void cachedDetailShowsFirst_data() {
        QTest::addColumn<QJsonArray>("fetched");
        QTest::addColumn<QString>("active");
        QTest::newRow("active channel still there")
            << QJsonArray{json::channel("t1"), json::channel("t3")} << "t1";
        QTest::newRow("active channel deleted")
            << QJsonArray{json::channel("t1", 1, true), json::channel("t2")} << "t2";
        QTest::newRow("active channel gone") << QJsonArray{json::channel("t2")} << "t2";
    }
    void cachedDetailShowsFirst() {
        QFETCH(QJsonArray, fetched);
        QFETCH(QString, active);
        f->cacheDetail(json::detail("S1", {json::channel("t1"), json::channel("t2")}));
        f->details.insert("S1", json::detail("S1", fetched));
        f->transport->queue("GET /api/servers/S1", ScriptedReply::hold());
        bool done = false;

        startTracked(f->provider->selectServer("S1"), done);

        // The cached copy, its first channel and a notification before anything is fetched.
        QVERIFY(f->changes->count() >= 1);
        QCOMPARE(f->channelIds(), (QStringList{"t1", "t2"}));
        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>("t1"));
        QVERIFY(f->provider->isLoadingServer());
        QVERIFY(f->waitFor([&] { return f->transport->heldCount() == 1; }));

        f->transport->release(ScriptedReply::json(200, json::bytes(f->details["S1"])));
        QVERIFY(f->waitFor([&] { return done; }));
        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>(active));
        QCOMPARE(f->provider->currentServer()->channels.size(), fetched.size());
        QCOMPARE(CachedRecordsOf::detail(f->storage->cache(), "S1")->channels.size(),
                 fetched.size());
        QCOMPARE(f->invoked("JoinChannel").last(), active);
    }

    // Selected again, a server whose reply lists the members held keeps the held list, so
    // what shows it finds it unchanged; a changed list comes in its own.
    void aFreshReplyOfTheSameMembersKeepsTheHeldList_data() {
        QTest::addColumn<QStringList>("again");  // the members of the second reply
        QTest::addColumn<bool>("kept");
        QTest::newRow("the same members") << QStringList{"u1", "u2"} << true;
        QTest::newRow("a member more") << QStringList{"u1", "u2", "u3"} << false;
        QTest::newRow("another order") << QStringList{"u2", "u1"} << false;
    }
    void aFreshReplyOfTheSameMembersKeepsTheHeldList() {
        QFETCH(QStringList, again);
        QFETCH(bool, kept);
        const auto detailOf = [](const QStringList& ids) {
            QJsonArray members;
            for (const QString& id : ids) members.append(json::member(id));
            return json::detail("S1", {json::channel("t1")}, {}, {}, members);
        };
        f->details.insert("S1", detailOf({"u1", "u2"}));
        f->select("S1");
        const QList<ServerMemberDto> held = f->provider->currentServer()->members;
        f->details.insert("S1", detailOf(again));
        f->select("S1");
        const QList<ServerMemberDto>& shown = f->provider->currentServer()->members;
        QCOMPARE(shown.isSharedWith(held), kept);
        QStringList ids;
        for (const ServerMemberDto& m : shown) ids << m.userId;
        QCOMPARE(ids, again);
    }

    void hubVoiceStatesReplaceTheRestOnes_data() {
        QTest::addColumn<QJsonArray>("hubStates");
        QTest::addColumn<QStringList>("users");
        QTest::newRow("empty answer keeps the reply's") << QJsonArray() << QStringList{"rest-user"};
        QTest::newRow("non-empty answer replaces them")
            << QJsonArray{json::voiceState("hub-1", "v1"), json::voiceState("hub-2", "v1")}
            << QStringList{"hub-1", "hub-2"};
    }
    void hubVoiceStatesReplaceTheRestOnes() {
        QFETCH(QJsonArray, hubStates);
        QFETCH(QStringList, users);
        f->details.insert("S1", json::detail("S1", {json::channel("t1"), json::channel("v1", 2)},
                                             {}, {json::voiceState("rest-user", "v1")}));
        f->hub().results["GetServerVoiceStates"] = hubStates;

        f->select("S1");

        QCOMPARE(voiceUsers(*f->provider), users);
        QCOMPARE(f->invoked("GetServerVoiceStates"), QStringList{"S1"});
        QCOMPARE(f->invoked("JoinServer"), QStringList{"S1"});
    }

    void failingVoiceStateQueryKeepsTheReply() {
        f->details.insert("S1", json::detail("S1", {json::channel("t1")}, {},
                                             {json::voiceState("rest-user", "v1")}));
        f->hub().failing << "GetServerVoiceStates";
        f->select("S1");
        QCOMPARE(voiceUsers(*f->provider), QStringList{"rest-user"});
        QCOMPARE(f->provider->error(), std::nullopt);
    }

    void initialChannel_data() {
        QTest::addColumn<QJsonArray>("channels");
        QTest::addColumn<QString>("defaultId");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("active");    // "" for none
        QTest::addColumn<QString>("lastText");  // "" for none
        QTest::addColumn<QStringList>("joined");

        const QJsonArray twoText{json::channel("t1"), json::channel("t2")};
        const QJsonArray textVoice{json::channel("t1"), json::channel("v1", 2)};
        QTest::newRow("stored text channel") << twoText << ""
                                             << "t2"
                                             << "t2"
                                             << "t2" << QStringList{"t2"};
        QTest::newRow("stored voice channel, no join") << textVoice << ""
                                                       << "v1"
                                                       << "v1"
                                                       << "" << QStringList{};
        QTest::newRow("stored deleted channel")
            << QJsonArray{json::channel("t1"), json::channel("t2", 1, true)} << ""
            << "t2"
            << "t1"
            << "t1" << QStringList{"t1"};
        QTest::newRow("stored id in another case") << twoText << ""
                                                   << "T2"
                                                   << "t1"
                                                   << "t1" << QStringList{"t1"};
        QTest::newRow("stored unknown: default") << twoText << "t2"
                                                 << "zz"
                                                 << "t2"
                                                 << "t2" << QStringList{"t2"};
        QTest::newRow("deleted default skipped")
            << QJsonArray{json::channel("t1"), json::channel("t2", 1, true)} << "t2"
            << ""
            << "t1"
            << "t1" << QStringList{"t1"};
        QTest::newRow("voice default skipped") << textVoice << "v1"
                                               << ""
                                               << "t1"
                                               << "t1" << QStringList{"t1"};
        QTest::newRow("first text channel")
            << QJsonArray{json::channel("v1", 2), json::channel("t1")} << ""
            << ""
            << "t1"
            << "t1" << QStringList{"t1"};
        QTest::newRow("voice only: first voice")
            << QJsonArray{json::channel("v1", 2), json::channel("v2", 2)} << ""
            << ""
            << "v1"
            << "" << QStringList{};
        QTest::newRow("category and deleted skipped")
            << QJsonArray{json::channel("k1", 4), json::channel("t1", 1, true),
                          json::channel("v1", 2)}
            << ""
            << ""
            << "v1"
            << "" << QStringList{};
        QTest::newRow("nothing openable: none")
            << QJsonArray{json::channel("k1", 4), json::channel("t1", 1, true)} << ""
            << ""
            << ""
            << "" << QStringList{};
        QTest::newRow("no channels: none") << QJsonArray() << ""
                                           << ""
                                           << ""
                                           << "" << QStringList{};
    }
    void initialChannel() {
        QFETCH(QJsonArray, channels);
        QFETCH(QString, defaultId);
        QFETCH(QString, stored);
        QFETCH(QString, active);
        QFETCH(QString, lastText);
        QFETCH(QStringList, joined);
        f->details.insert(
            "S1", json::detail("S1", channels,
                               defaultId.isEmpty() ? std::nullopt : std::optional(defaultId)));
        if (!stored.isEmpty()) runTask(f->storage->setLastSelectedChannelId("S1", stored));

        f->select("S1");

        QCOMPARE(orNone(f->provider->activeChannelId()), active.isEmpty() ? "<none>" : active);
        QCOMPARE(orNone(f->provider->lastTextChannelId()),
                 lastText.isEmpty() ? "<none>" : lastText);
        QCOMPARE(f->invoked("JoinChannel"), joined);
        QCOMPARE(f->storage->getLastSelectedChannelId("S1"),
                 active.isEmpty() ? (stored.isEmpty() ? std::nullopt : std::optional(stored))
                                  : std::optional(active));
    }

    void selectChannel_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("removeFrom");  // the previous channel left the list meanwhile
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("joined");
        QTest::addColumn<QString>("lastText");

        QTest::newRow("text to text")
            << "t1"
            << "t2" << false << QStringList{"t1"} << QStringList{"t2"} << "t2";
        QTest::newRow("text to voice")
            << "t1"
            << "v1" << false << QStringList{"t1"} << QStringList{} << "t1";
        QTest::newRow("voice to text")
            << "v1"
            << "t2" << false << QStringList{} << QStringList{"t2"} << "t2";
        QTest::newRow("text to category")
            << "t1"
            << "k1" << false << QStringList{"t1"} << QStringList{} << "t1";
        QTest::newRow("to an unlisted channel")
            << "t1"
            << "zz" << false << QStringList{"t1"} << QStringList{"zz"} << "t1";
        QTest::newRow("from a voice channel no longer listed")
            << "v1"
            << "t2" << true << QStringList{"v1"} << QStringList{"t2"} << "t2";
    }
    void selectChannel() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, removeFrom);
        QFETCH(QStringList, left);
        QFETCH(QStringList, joined);
        QFETCH(QString, lastText);
        f->details.insert("S1",
                          json::detail("S1", {json::channel("t1"), json::channel("t2"),
                                              json::channel("v1", 2), json::channel("k1", 4)}));
        runTask(f->storage->setLastSelectedChannelId("S1", from));
        f->select("S1");
        QCOMPARE(f->provider->activeChannelId(), std::optional(from));
        if (removeFrom)
            f->provider->currentServer()->channels.removeIf(
                [&](const auto& c) { return c.id == from; });
        f->provider->incrementUnread(to.toUpper() + " ");
        f->hub().invocations.clear();
        f->changes->clear();

        f->provider->selectChannel(to);

        QCOMPARE(f->provider->activeChannelId(), std::optional(to));
        QCOMPARE(f->invoked("LeaveChannel"), left);
        QCOMPARE(f->invoked("JoinChannel"), joined);
        QCOMPARE(orNone(f->provider->lastTextChannelId()), lastText);
        QCOMPARE(f->storage->getLastSelectedChannelId("S1"), std::optional(to));
        QCOMPARE(f->provider->getUnreadCount(to), 0);
        QCOMPARE(f->storage->getChannelUnreads().value(to), 0);
        QVERIFY(f->changes->count() >= 1);
    }

    void selectingTheActiveChannelDoesNothing() {
        f->details.insert("S1", json::detail("S1", {json::channel("t1")}));
        f->select("S1");
        f->provider->incrementUnread("t1");
        f->hub().invocations.clear();
        f->changes->clear();

        f->provider->selectChannel("t1");

        QCOMPARE(f->provider->getUnreadCount("t1"), 1);
        QCOMPARE(f->changes->count(), 0);
        QVERIFY(f->hub().invocations.isEmpty());
    }

    void onVoiceLeft_data() {
        QTest::addColumn<QJsonArray>("channels");
        QTest::addColumn<QString>("defaultId");
        QTest::addColumn<QStringList>("path");     // channels made active, in order
        QTest::addColumn<QString>("deleteAfter");  // a channel marked deleted afterwards
        QTest::addColumn<QString>("leftId");       // "" for none
        QTest::addColumn<QString>("active");

        const QJsonArray all{json::channel("t1"), json::channel("t2"), json::channel("v1", 2)};
        QTest::newRow("text active, no id: nothing") << all << "t2" << QStringList{"t1"} << ""
                                                     << ""
                                                     << "t1";
        QTest::newRow("text active, other id: nothing") << all << "t2" << QStringList{"t1"} << ""
                                                        << "v1"
                                                        << "t1";
        QTest::newRow("voice active: last text channel")
            << all << "t2" << QStringList{"t1", "v1"} << ""
            << ""
            << "t1";
        QTest::newRow("voice active, last text deleted: default")
            << all << "t2" << QStringList{"t1", "v1"} << "t1"
            << ""
            << "t2";
        QTest::newRow("voice active, no last text: default")
            << all << "t2" << QStringList{"v1"} << ""
            << ""
            << "t2";
        QTest::newRow("voice active, no default: first text")
            << all << "" << QStringList{"v1"} << ""
            << ""
            << "t1";
        QTest::newRow("voice active, default deleted: first text")
            << all << "t2" << QStringList{"v1"} << "t2"
            << ""
            << "t1";
        QTest::newRow("left id is the active text channel: default")
            << all << "t2" << QStringList{"t1"} << ""
            << "t1"
            << "t2";
        QTest::newRow("another voice channel active: it stays")
            << QJsonArray{json::channel("t1"), json::channel("v1", 2), json::channel("v2", 2)}
            << "t1" << QStringList{"t1", "v1", "v2"} << ""
            << "v1"
            << "v2";
        QTest::newRow("the active voice channel left: last text channel")
            << QJsonArray{json::channel("t1"), json::channel("v1", 2), json::channel("v2", 2)} << ""
            << QStringList{"t1", "v2"} << ""
            << "v2"
            << "t1";
        QTest::newRow("no text channel: voice stays")
            << QJsonArray{json::channel("v1", 2), json::channel("v2", 2)} << "" << QStringList{"v1"}
            << ""
            << ""
            << "v1";
    }
    void onVoiceLeft() {
        QFETCH(QJsonArray, channels);
        QFETCH(QString, defaultId);
        QFETCH(QStringList, path);
        QFETCH(QString, deleteAfter);
        QFETCH(QString, leftId);
        QFETCH(QString, active);
        f->details.insert(
            "S1", json::detail("S1", channels,
                               defaultId.isEmpty() ? std::nullopt : std::optional(defaultId)));
        runTask(f->storage->setLastSelectedChannelId("S1", path.first()));
        f->select("S1");
        for (const QString& id : path) f->provider->selectChannel(id);
        QCOMPARE(f->provider->activeChannelId(), std::optional(path.last()));
        for (auto& c : f->provider->currentServer()->channels)
            if (c.id == deleteAfter) c.isDeleted = true;
        f->changes->clear();

        f->provider->onVoiceLeft(leftId.isEmpty() ? std::nullopt : std::optional(leftId));

        QCOMPARE(f->provider->activeChannelId(), std::optional(active));
        QCOMPARE(f->changes->isEmpty(), active == path.last());
    }

    void channelListsLeaveOutDeletedOnes() {
        f->details.insert("S1",
                          json::detail("S1", {json::channel("t1"), json::channel("v1", 2),
                                              json::channel("t2", 1, true), json::channel("k1", 4),
                                              json::channel("v2", 2, true), json::channel("t3")}));
        QVERIFY(f->provider->textChannels().isEmpty());
        f->select("S1");
        QStringList text, voice;
        for (const auto& c : f->provider->textChannels()) text << c.id;
        for (const auto& c : f->provider->voiceChannels()) voice << c.id;
        QCOMPARE(text, (QStringList{"t1", "t3"}));
        QCOMPARE(voice, QStringList{"v1"});
        f->provider->selectChannel("t2");
        QVERIFY(f->provider->activeChannel());
        QVERIFY(f->provider->activeChannel()->isDeleted);
    }

    // The back-end has answered the detail request, then the hub reports a change, then the
    // reply arrives: the change stays.
    void hubEventsWhileTheDetailIsOut_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<bool>("reload");      // S1 shown already, else selected from A
        QTest::addColumn<bool>("replyHasIt");  // the back-end answered after the change
        QTest::addColumn<QString>("shown");

        const QString rest = " | u1[r1] u2[] | r1:r1-role";
        QJsonObject renamed = json::channel("t2");
        renamed.insert("name", "renamed");
        QJsonObject roleRenamed = json::role("r1");
        roleRenamed.insert("name", "renamed");
        const QJsonObject deleted{{"serverId", "S1"}, {"channelId", "t2"}};
        QTest::newRow("channel created") << "serverChannelCreated" << json::channel("t3") << true
                                         << false << "t1:t1-name t2:t2-name t3:t3-name" + rest;
        QTest::newRow("channel created, server not shown yet")
            << "serverChannelCreated" << json::channel("t3") << false << false
            << "t1:t1-name t2:t2-name t3:t3-name" + rest;
        QTest::newRow("channel created, the reply has it already")
            << "serverChannelCreated" << json::channel("t3") << true << true
            << "t1:t1-name t2:t2-name t3:t3-name" + rest;
        QTest::newRow("channel renamed")
            << "serverChannelUpdated" << renamed << true << false << "t1:t1-name t2:renamed" + rest;
        QTest::newRow("channel deleted")
            << "serverChannelDeleted" << deleted << true << false << "t1:t1-name" + rest;
        QTest::newRow("channel deleted, server not shown yet")
            << "serverChannelDeleted" << deleted << false << false << "t1:t1-name" + rest;
        QTest::newRow("role created")
            << "serverRoleCreated" << json::role("r2") << true << false
            << "t1:t1-name t2:t2-name | u1[r1] u2[] | r1:r1-role r2:r2-role";
        QTest::newRow("role renamed") << "serverRoleUpdated" << roleRenamed << true << false
                                      << "t1:t1-name t2:t2-name | u1[r1] u2[] | r1:renamed";
        QTest::newRow("role deleted")
            << "serverRoleDeleted" << QJsonObject{{"serverId", "S1"}, {"roleId", "r1"}} << true
            << false << "t1:t1-name t2:t2-name | u1[] u2[] | ";
        QTest::newRow("member's roles changed")
            << "serverMemberRolesUpdated"
            << QJsonObject{{"serverId", "S1"},
                           {"userId", "u2"},
                           {"roles", QJsonArray{json::role("r1")}}}
            << true << false << "t1:t1-name t2:t2-name | u1[r1] u2[r1] | r1:r1-role";
        QTest::newRow("member joined") << "serverMemberAdded" << json::member("u3") << true << false
                                       << "t1:t1-name t2:t2-name | u1[r1] u2[] u3[] | r1:r1-role";
        QTest::newRow("member left")
            << "serverMemberRemoved" << QJsonObject{{"serverId", "S1"}, {"userId", "u2"}} << true
            << false << "t1:t1-name t2:t2-name | u1[r1] | r1:r1-role";
    }
    void hubEventsWhileTheDetailIsOut() {
        QFETCH(QString, event);
        QFETCH(QJsonObject, payload);
        QFETCH(bool, reload);
        QFETCH(bool, replyHasIt);
        QFETCH(QString, shown);
        f->addServer("A", {json::channel("a-text")});
        QJsonArray channels{json::channel("t1"), json::channel("t2")};
        const auto detailWith = [](const QJsonArray& channels) {
            return json::detail("S1", channels, {}, {},
                                {json::member("u1", {json::role("r1")}), json::member("u2")},
                                {json::role("r1")});
        };
        f->details.insert("S1", detailWith(channels));
        f->select(reload ? "S1" : "A");
        if (replyHasIt) channels.append(json::channel("t3"));
        f->transport->queue("GET /api/servers/S1", ScriptedReply::hold());
        bool done = false;
        startTracked(f->provider->selectServer("S1"), done);
        QVERIFY(f->waitFor([&] { return f->transport->heldCount() == 1; }));

        f->emitEvent(event, {payload});
        QVERIFY(f->transport->release("GET /api/servers/S1",
                                      ScriptedReply::json(200, json::bytes(detailWith(channels)))));
        QVERIFY(f->waitFor([&] { return done; }));

        QCOMPARE(currentId(*f->provider), QString("S1"));
        QCOMPARE(describe(*f->provider->currentServer()), shown);
        QCOMPARE(describe(*f->provider->getCachedServerDetail("s1")), shown);
        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>("t1"));
    }

    // The hub's voice events while the detail is out, its own query answering empty: the
    // reply's voice states are older than the events.
    void voiceEventsWhileTheDetailIsOut_data() {
        QTest::addColumn<QString>("event");  // empty: the user left voice on this machine
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QStringList>("users");

        QTest::newRow("joined") << "voiceStateUpdated" << json::voiceState("u3", "v1")
                                << QStringList{"u2@v1", "u1@v1", "u3@v1"};
        QTest::newRow("moved") << "voiceStateUpdated" << json::voiceState("u2", "v2")
                               << QStringList{"u1@v1", "u2@v2"};
        QTest::newRow("left") << "voiceStateRemoved"
                              << QJsonObject{{"serverId", "S1"},
                                             {"channelId", "v1"},
                                             {"userId", "u2"}}
                              << QStringList{"u1@v1"};
        QTest::newRow("synced") << "voiceStatesSynced"
                                << QJsonObject{{"serverId", "S1"},
                                               {"states", QJsonArray{json::voiceState("u4", "v2")}}}
                                << QStringList{"u4@v2"};
        QTest::newRow("another server's")
            << "voiceStateUpdated" << json::voiceState("u3", "v1", "S2")
            << QStringList{"u2@v1", "u1@v1"};
        QTest::newRow("own voice left here") << "" << QJsonObject() << QStringList{"u2@v1"};
    }
    void voiceEventsWhileTheDetailIsOut() {
        QFETCH(QString, event);
        QFETCH(QJsonObject, payload);
        QFETCH(QStringList, users);
        f->addServer("A", {json::channel("a-text")});
        f->details.insert(
            "S1", json::detail("S1", {json::channel("t1"), json::channel("v1", 2)}, {},
                               {json::voiceState("u2", "v1"), json::voiceState("u1", "v1")}));
        f->select("A");
        f->transport->queue("GET /api/servers/S1", ScriptedReply::hold());
        bool done = false;
        startTracked(f->provider->selectServer("S1"), done);
        QVERIFY(f->waitFor([&] { return f->transport->heldCount() == 1; }));

        if (event.isEmpty()) {
            emit f->signalR->localVoiceLeft(QString("v1"));
        } else {
            f->emitEvent(event, {payload});
        }
        QVERIFY(f->transport->release("GET /api/servers/S1",
                                      ScriptedReply::json(200, json::bytes(f->details["S1"]))));
        QVERIFY(f->waitFor([&] { return done; }));

        QCOMPARE(currentId(*f->provider), QString("S1"));
        QStringList shown;
        for (const auto& v : f->provider->currentServer()->voiceStates)
            shown << v.userId + '@' + v.channelId;
        QCOMPARE(shown, users);
    }

    // An edit's reply and a fetched detail are whole details too: what the hub changed while
    // they were out stays.
    void hubEventsWhileAnEditOrFetchIsOut_data() {
        QTest::addColumn<QString>("request");  // "update" S1 while shown, or "fetch" it from A
        QTest::addColumn<QString>("event");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("shown");

        const QString rest = " | u1[r1] u2[] | r1:r1-role";
        QJsonObject roleRenamed = json::role("r1");
        roleRenamed.insert("name", "renamed");
        for (const QString request : {"update", "fetch"}) {
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s, %s", qPrintable(request), name);
            };
            row("channel created") << request << "serverChannelCreated" << json::channel("t3")
                                   << "t1:t1-name t2:t2-name t3:t3-name" + rest;
            row("channel deleted")
                << request << "serverChannelDeleted"
                << QJsonObject{{"serverId", "S1"}, {"channelId", "t2"}} << "t1:t1-name" + rest;
            row("member left") << request << "serverMemberRemoved"
                               << QJsonObject{{"serverId", "S1"}, {"userId", "u2"}}
                               << "t1:t1-name t2:t2-name | u1[r1] | r1:r1-role";
            row("role renamed") << request << "serverRoleUpdated" << roleRenamed
                                << "t1:t1-name t2:t2-name | u1[r1] u2[] | r1:renamed";
            row("another server's channel")
                << request << "serverChannelCreated" << json::channel("x1", 1, false, "S2")
                << "t1:t1-name t2:t2-name" + rest;
        }
    }
    void hubEventsWhileAnEditOrFetchIsOut() {
        QFETCH(QString, request);
        QFETCH(QString, event);
        QFETCH(QJsonObject, payload);
        QFETCH(QString, shown);
        const bool update = request == "update";
        f->addServer("A", {json::channel("a-text")});
        const QJsonObject answer = json::detail(
            "S1", {json::channel("t1"), json::channel("t2")}, {}, {},
            {json::member("u1", {json::role("r1")}), json::member("u2")}, {json::role("r1")});
        f->details.insert("S1", answer);
        f->select(update ? "S1" : "A");
        const QString line = update ? "PUT /api/servers/S1" : "GET /api/servers/S1";
        f->transport->queue(line, ScriptedReply::hold());
        bool done = false;
        ServerDetailPtr fetched;
        if (update) {
            startDetached([](ServerProvider* p, bool* flag) -> QCoro::Task<void> {
                *flag = co_await p->updateServer("S1", "S1-name");
            }(f->provider.get(), &done));
        } else {
            startDetached(
                [](ServerProvider* p, ServerDetailPtr* out, bool* flag) -> QCoro::Task<void> {
                    *out = co_await p->fetchServerDetail("S1");
                    *flag = true;
                }(f->provider.get(), &fetched, &done));
        }
        QVERIFY(f->waitFor([&] { return f->transport->heldCount() == 1; }));

        f->emitEvent(event, {payload});
        QVERIFY(f->transport->release(line, ScriptedReply::json(200, json::bytes(answer))));
        QVERIFY(f->waitFor([&] { return done; }));

        if (update) {
            QCOMPARE(currentId(*f->provider), QString("S1"));
            QCOMPARE(describe(*f->provider->currentServer()), shown);
        } else {
            QVERIFY(fetched);
            QCOMPARE(describe(*fetched), shown);
            QCOMPARE(currentId(*f->provider), QString("A"));
        }
        QCOMPARE(describe(*f->provider->getCachedServerDetail("s1")), shown);
    }

    // More changes than are kept while an edit or a fetch is out: the edit keeps the shown
    // lists and takes the reply's server fields; the fetch asks again.
    void manyHubEventsWhileAnEditOrFetchIsOut_data() {
        QTest::addColumn<QString>("request");
        QTest::newRow("update") << "update";
        QTest::newRow("fetch") << "fetch";
    }
    void manyHubEventsWhileAnEditOrFetchIsOut() {
        QFETCH(QString, request);
        const bool update = request == "update";
        f->addServer("A", {json::channel("a-text")});
        f->addServer("S1", {json::channel("t1")});
        f->select(update ? "S1" : "A");
        QJsonObject stale = f->details["S1"];
        QJsonObject renamedServer = stale["server"].toObject();
        renamedServer.insert("name", "Renamed");
        stale.insert("server", renamedServer);
        const QString line = update ? "PUT /api/servers/S1" : "GET /api/servers/S1";
        f->transport->queue(line, ScriptedReply::hold());
        bool done = false;
        ServerDetailPtr fetched;
        if (update) {
            startDetached([](ServerProvider* p, bool* flag) -> QCoro::Task<void> {
                *flag = co_await p->updateServer("S1", "Renamed");
            }(f->provider.get(), &done));
        } else {
            startDetached(
                [](ServerProvider* p, ServerDetailPtr* out, bool* flag) -> QCoro::Task<void> {
                    *out = co_await p->fetchServerDetail("S1");
                    *flag = true;
                }(f->provider.get(), &fetched, &done));
        }
        QVERIFY(f->waitFor([&] { return f->transport->heldCount() == 1; }));

        QJsonObject renamed = json::channel("t1");
        for (int i = 0; i <= 500; ++i) {
            renamed.insert("name", "n" + QString::number(i));
            QVERIFY(f->hub().emitEvent("serverChannelUpdated", {renamed}));
        }
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        f->details.insert("S1", json::detail("S1", {renamed}));
        QVERIFY(f->transport->release(line, ScriptedReply::json(200, json::bytes(stale))));
        QVERIFY(f->waitFor([&] { return done; }));

        const ServerDetailPtr held = f->provider->getCachedServerDetail("s1");
        if (update) {
            QCOMPARE(held, f->provider->currentServer());
            QCOMPARE(held->server.name, QString("Renamed"));
        } else {
            QCOMPARE(f->transport->lines().filter("GET /api/servers/S1").size(), 2);
            QVERIFY(fetched);
            QCOMPARE(fetched->channels.value(0).name, QString("n500"));
        }
        QVERIFY(held);
        QCOMPARE(held->channels.value(0).name, QString("n500"));
    }

    // Kicked from a server while an edit or a fetch of it is out: its reply does not bring
    // it back into the held details.
    void kickedWhileAnEditOrFetchIsOut_data() {
        QTest::addColumn<QString>("request");
        QTest::newRow("update") << "update";
        QTest::newRow("fetch") << "fetch";
    }
    void kickedWhileAnEditOrFetchIsOut() {
        QFETCH(QString, request);
        const bool update = request == "update";
        f->addServer("A", {json::channel("a-text")});
        f->addServer("B", {json::channel("b-text")});
        runTask(f->provider->loadServers());
        QVERIFY(f->waitFor([&] { return currentId(*f->provider) == "A"; }));
        const QString line = update ? "PUT /api/servers/B" : "GET /api/servers/B";
        f->transport->queue(line, ScriptedReply::hold());
        bool done = false;
        if (update) {
            startDetached([](ServerProvider* p, bool* flag) -> QCoro::Task<void> {
                co_await p->updateServer("B", "Renamed");
                *flag = true;
            }(f->provider.get(), &done));
        } else {
            startDetached([](ServerProvider* p, bool* flag) -> QCoro::Task<void> {
                co_await p->fetchServerDetail("B");
                *flag = true;
            }(f->provider.get(), &done));
        }
        QVERIFY(f->waitFor([&] { return f->transport->heldCount() == 1; }));

        f->emitEvent("serverKicked", {"B"});
        QVERIFY(
            f->transport->release(line, ScriptedReply::json(200, json::bytes(f->details["B"]))));
        QVERIFY(f->waitFor([&] { return done; }));

        QCOMPARE(listIds(f->provider->servers()), QStringList{"A"});
        QCOMPARE(f->provider->getCachedServerDetail("b"), nullptr);
    }

    // More changes than are kept while the reply is out: the detail is fetched once more.
    void manyHubEventsWhileTheDetailIsOutFetchItAgain() {
        f->addServer("S1", {json::channel("t1")});
        f->select("S1");
        const QJsonObject stale = f->details["S1"];
        f->transport->queue("GET /api/servers/S1", ScriptedReply::hold());
        bool done = false;
        startTracked(f->provider->selectServer("S1"), done);
        QVERIFY(f->waitFor([&] { return f->transport->heldCount() == 1; }));

        QJsonObject renamed = json::channel("t1");
        for (int i = 0; i <= 500; ++i) {
            renamed.insert("name", "n" + QString::number(i));
            QVERIFY(f->hub().emitEvent("serverChannelUpdated", {renamed}));
        }
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        f->details.insert("S1", json::detail("S1", {renamed}));
        QVERIFY(f->transport->release("GET /api/servers/S1",
                                      ScriptedReply::json(200, json::bytes(stale))));
        QVERIFY(f->waitFor([&] { return done; }));

        QCOMPARE(f->transport->lines().filter("GET /api/servers/S1").size(), 3);
        QCOMPARE(f->provider->currentServer()->channels.value(0).name, QString("n500"));
        QCOMPARE(f->provider->isLoadingServer(), false);
    }

    // Kicked from a server whose detail is on its way while another one is shown: the reply
    // does not bring it back.
    void kickedWhileTheDetailIsOut() {
        f->addServer("A", {json::channel("a-text")});
        f->addServer("B", {json::channel("b-text")});
        runTask(f->provider->loadServers());
        QVERIFY(f->waitFor([&] { return currentId(*f->provider) == "A"; }));
        f->transport->queue("GET /api/servers/B", ScriptedReply::hold());
        bool done = false;
        startTracked(f->provider->selectServer("B"), done);
        QVERIFY(f->waitFor([&] { return f->transport->heldCount() == 1; }));

        f->emitEvent("serverKicked", {"B"});
        QVERIFY(f->transport->release("GET /api/servers/B",
                                      ScriptedReply::json(200, json::bytes(f->details["B"]))));
        QVERIFY(f->waitFor([&] { return done; }));

        QCOMPARE(listIds(f->provider->servers()), QStringList{"A"});
        QCOMPARE(currentId(*f->provider), QString("A"));
        QCOMPARE(f->provider->getCachedServerDetail("b"), nullptr);
        QCOMPARE(f->provider->isLoadingServer(), false);
        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>("a-text"));
    }

    void signOutDropsThePreviousUser() {
        f->addServer("S1", {json::channel("t1"), json::channel("t2")});
        runTask(f->provider->loadServers());
        QVERIFY(f->waitFor([&] { return currentId(*f->provider) == "S1"; }));
        f->provider->incrementUnread("t2");
        runTask(f->provider->toggleChannelMute("t2"));
        runTask(f->provider->toggleServerMute("S1"));
        f->transport->queue("GET /api/servers/S1", ScriptedReply::hold());
        bool done = false;
        startTracked(f->provider->selectServer("S1"), done);
        QVERIFY(f->waitFor([&] { return f->transport->heldCount() == 1; }));

        f->provider->onSignedOut();
        f->transport->release(ScriptedReply::json(200, json::bytes(f->details["S1"])));
        QVERIFY(f->waitFor([&] { return done; }));

        QVERIFY(f->provider->servers().isEmpty());
        QCOMPARE(f->provider->currentServer(), nullptr);
        QCOMPARE(f->provider->activeChannelId(), std::nullopt);
        QCOMPARE(f->provider->lastTextChannelId(), std::nullopt);
        QCOMPARE(f->provider->isLoadingServer(), false);
        QCOMPARE(f->provider->getCachedServerDetail("S1"), nullptr);
        QCOMPARE(f->provider->getUnreadCount("t2"), 0);
        QVERIFY(!f->provider->isChannelMuted("t2"));
        QVERIFY(!f->provider->isServerMuted("S1"));
    }
};

QTEST_GUILESS_MAIN(TestServerProvider)
#include "tst_server_provider.moc"

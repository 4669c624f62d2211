#include <QtTest>

#include "server_provider_fixture.h"
#include "support/log_capture.h"

namespace {

QStringList voiceUsers(const ServerProvider& p) {
    QStringList users;
    if (p.currentServer())
        for (const auto& v : p.currentServer()->voiceStates) users << v.userId + '@' + v.channelId;
    return users;
}

// The selected server's structure in one line: server | channels |
// members:roles | roles | active channel | listed servers.
QString digest(const ServerProvider& p) {
    QStringList servers;
    for (const auto& s : p.servers()) servers << s.id;
    const auto& d = p.currentServer();
    if (!d) return "none|active=" + p.activeChannelId().value_or("-") + "|" + servers.join(',');
    QStringList channels, members, roles;
    for (const auto& c : d->channels) channels << c.id;
    for (const auto& m : d->members) {
        QStringList held;
        for (const auto& r : m.roles) held << r.id;
        members << m.userId + ':' + held.join('+');
    }
    for (const auto& r : d->roles) roles << r.id + '=' + r.name;
    return QStringList{d->server.id,
                       channels.join(','),
                       members.join(','),
                       roles.join(','),
                       "active=" + p.activeChannelId().value_or("-"),
                       servers.join(',')}
        .join('|');
}

}  // namespace

// The holder kept current by hub events: unread counts, muting, voice states
// and the selected server's structure.
class TestServerProviderEvents : public QObject {
    Q_OBJECT
    std::unique_ptr<ServerProviderFixture> f;

    // S1 selected on t1, with S2 listed; u1 is the signed-in user.
    void selectS1() {
        f->servers = {json::summary("S1"), json::summary("S2")};
        f->details.insert(
            "S1", json::detail("S1",
                               {json::channel("t1"), json::channel("t2"), json::channel("v1", 2),
                                json::channel("v2", 2)},
                               {},
                               {json::voiceState("a", "v1"), json::voiceState("b", "v1"),
                                json::voiceState("c", "v2")},
                               {json::member("u1", {json::role("r1")}),
                                json::member("u2", {json::role("r1"), json::role("r2")})},
                               {json::role("r1"), json::role("r2")}));
        f->details.insert("S2", json::detail("S2", {json::channel("x0", 1, false, "S2"),
                                                    json::channel("x1", 1, false, "S2")}));
        runTask(f->provider->loadServers());
        QVERIFY(f->waitFor(
            [&] { return f->provider->currentServer() && !f->provider->isLoadingServer(); }));
        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>("t1"));
        f->hub().invocations.clear();
        f->changes->clear();
    }

  private slots:
    void init() { f = std::make_unique<ServerProviderFixture>(); }
    void cleanup() { f.reset(); }

    void unreadRule_data() {
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<bool>("ownIdStored");
        QTest::addColumn<bool>("muteFirst");
        QTest::addColumn<QString>("countedUnder");  // "" when nothing is counted

        QTest::newRow("inactive channel")
            << QJsonObject{{"channelId", "t2"}, {"userId", "u7"}} << true << false << "t2";
        QTest::newRow("id in another case and with spaces")
            << QJsonObject{{"channelId", " T2 "}, {"userId", "u7"}} << true << false << "t2";
        QTest::newRow("active channel in another case")
            << QJsonObject{{"channelId", "T1"}, {"userId", "u7"}} << true << false << "";
        QTest::newRow("own message, id in another case")
            << QJsonObject{{"channelId", "t2"}, {"userId", "U1"}} << true << false << "";
        QTest::newRow("own message under senderId")
            << QJsonObject{{"channelId", "t2"}, {"senderId", "u1"}} << true << false << "";
        QTest::newRow("no own id stored: every message counts")
            << QJsonObject{{"channelId", "t2"}, {"userId", "u1"}} << false << false << "t2";
        QTest::newRow("no channelId: not counted under the message id")
            << QJsonObject{{"id", "m1"}, {"userId", "u7"}} << true << false << "";
        QTest::newRow("muted channel still counted")
            << QJsonObject{{"channelId", "t2"}, {"userId", "u7"}} << true << true << "t2";
    }
    void unreadRule() {
        QFETCH(QJsonObject, message);
        QFETCH(bool, ownIdStored);
        QFETCH(bool, muteFirst);
        QFETCH(QString, countedUnder);
        selectS1();
        if (!ownIdStored) QVERIFY(f->storage->settings().remove(StorageKeys::userId));
        if (muteFirst) runTask(f->provider->toggleChannelMute("t2"));
        f->changes->clear();

        f->emitEvent("messageReceived", {message});

        const QHash<QString, int> stored = f->storage->getChannelUnreads();
        if (countedUnder.isEmpty()) {
            QCOMPARE(f->changes->count(), 0);
            QVERIFY(stored.isEmpty());
            QCOMPARE(f->provider->getServerUnreadCount("S1"), 0);
        } else {
            QCOMPARE(f->changes->count(), 1);
            QCOMPARE(f->provider->getUnreadCount(countedUnder.toUpper()), 1);
            QCOMPARE(stored, (QHash<QString, int>{{countedUnder, 1}}));
            QCOMPARE(f->provider->getServerUnreadCount("s1"), 1);
        }
        QCOMPARE(f->provider->isChannelMuted("t2"), muteFirst);
    }

    void otherServersCountOnceSelected() {
        selectS1();
        for (int i = 0; i < 3; ++i)
            f->emitEvent("messageReceived", {QJsonObject{{"channelId", "x1"}, {"userId", "u7"}}});
        QCOMPARE(f->provider->getUnreadCount("x1"), 3);
        QCOMPARE(f->provider->getServerUnreadCount("S2"), 0);
        QCOMPARE(f->provider->getServerUnreadCount("S1"), 0);

        f->select("S2");

        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>("x0"));
        QCOMPARE(f->provider->getServerUnreadCount("S2"), 3);
        QCOMPARE(f->provider->getServerUnreadCount("S1"), 0);
    }

    void countsAndMutesSurviveARestart() {
        selectS1();
        f->provider->incrementUnread(" T2");
        f->provider->incrementUnread("t2");
        f->provider->markChannelRead("t1");  // no count: nothing stored, no notification
        QCOMPARE(f->changes->count(), 2);
        runTask(f->provider->toggleChannelMute("V1 "));
        runTask(f->provider->toggleServerMute("s2"));
        runTask(f->provider->toggleServerMute("S1"));
        runTask(f->provider->toggleServerMute(" s1"));  // the same entry: unmuted again
        QCOMPARE(f->changes->count(), 6);
        QCOMPARE(f->storage->getMutedServers(), QSet<QString>{"s2"});

        f->makeProvider();

        QCOMPARE(f->provider->getUnreadCount("t2"), 2);
        QVERIFY(f->provider->isChannelMuted("v1"));
        QVERIFY(f->provider->isServerMuted("S2"));
        QVERIFY(!f->provider->isServerMuted("S1"));
        f->provider->markChannelRead("T2");
        QCOMPARE(f->storage->getChannelUnreads(), (QHash<QString, int>{{"t2", 0}}));
        QCOMPARE(f->changes->count(), 1);
    }

    void voiceStates_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<bool>("notified");

        const QStringList before{"a@v1", "b@v1", "c@v2"};
        QTest::newRow("moved user goes last")
            << "voiceStateUpdated" << json::voiceState("A", "v2", "s1")
            << QStringList{"b@v1", "c@v2", "A@v2"} << true;
        QTest::newRow("update in the same channel keeps the place")
            << "voiceStateUpdated" << json::voiceState("a", "V1")
            << QStringList{"a@V1", "b@v1", "c@v2"} << true;
        QTest::newRow("new user appended") << "voiceStateUpdated" << json::voiceState("d", "v2")
                                           << QStringList{"a@v1", "b@v1", "c@v2", "d@v2"} << true;
        QTest::newRow("another server's update ignored")
            << "voiceStateUpdated" << json::voiceState("d", "v2", "S2") << before << false;
        QTest::newRow("sync replaces the list")
            << "voiceStatesSync"
            << QJsonObject{{"serverId", "s1"}, {"states", QJsonArray{json::voiceState("d", "v2")}}}
            << QStringList{"d@v2"} << true;
        QTest::newRow("empty sync empties it")
            << "voiceStatesSynced" << QJsonObject{{"serverId", "S1"}, {"states", QJsonArray()}}
            << QStringList{} << true;
        QTest::newRow("removal in whatever channel")
            << "voiceStateRemoved"
            << QJsonObject{{"serverId", "S1"}, {"channelId", "v9"}, {"userId", "B"}}
            << QStringList{"a@v1", "c@v2"} << true;
        QTest::newRow("removal for another server ignored")
            << "voiceStateRemoved"
            << QJsonObject{{"serverId", "S2"}, {"channelId", "v1"}, {"userId", "b"}} << before
            << false;
    }
    void voiceStates() {
        QFETCH(QString, event);
        QFETCH(QJsonObject, payload);
        QFETCH(QStringList, users);
        QFETCH(bool, notified);
        selectS1();

        f->emitEvent(event, {payload});

        QCOMPARE(voiceUsers(*f->provider), users);
        QCOMPARE(f->changes->count() > 0, notified);
    }

    void leavingVoiceReturnsToText_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("own voice state removed") << "removed";
        QTest::newRow("local user left voice") << "localLeft";
        QTest::newRow("kicked from the voice channel") << "kicked";
    }
    void leavingVoiceReturnsToText() {
        QFETCH(QString, how);
        selectS1();
        f->emitEvent("voiceStateUpdated", {json::voiceState("U1", "v1")});
        f->provider->selectChannel("v1");
        f->changes->clear();

        if (how == "removed")
            f->emitEvent("voiceStateRemoved",
                         {QJsonObject{{"serverId", "S1"}, {"channelId", "v1"}, {"userId", "u1"}}});
        else if (how == "localLeft")
            emit f->signalR->localVoiceLeft(QString("v1"));
        else
            f->emitEvent("voiceKickedFromChannel", {"v1"});

        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>("t1"));
        QCOMPARE(f->invoked("JoinChannel"), QStringList{"t1"});
        QVERIFY(f->changes->count() >= 1);
        if (how != "kicked") QVERIFY(!voiceUsers(*f->provider).contains("U1@v1"));
    }

    void localVoiceLeftNotifiesTheRemoval() {
        selectS1();
        f->emitEvent("voiceStateUpdated", {json::voiceState("u1", "v2")});
        f->changes->clear();
        // The user stays on a text channel, so only the removal itself can tell the
        // sidebar.
        emit f->signalR->localVoiceLeft(QString("v2"));
        QCOMPARE(voiceUsers(*f->provider), (QStringList{"a@v1", "b@v1", "c@v2"}));
        QCOMPARE(f->provider->activeChannelId(), std::optional<QString>("t1"));
        QCOMPARE(f->changes->count(), 1);
    }

    void structure_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QJsonValue>("payload");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("notified");

        const QString members = "u1:r1,u2:r1+r2";
        const QString base = "S1|t1,t2,v1,v2|" + members + "|r1=r1-role,r2=r2-role|active=t1|S1,S2";
        QTest::newRow("channel created")
            << "serverChannelCreated" << QJsonValue(json::channel("t9"))
            << "S1|t1,t2,v1,v2,t9|" + members + "|r1=r1-role,r2=r2-role|active=t1|S1,S2" << true;
        QTest::newRow("channel created in another server")
            << "serverChannelCreated" << QJsonValue(json::channel("t9", 1, false, "S2")) << base
            << false;
        QTest::newRow("channel created with a known id replaces it")
            << "serverChannelCreated" << QJsonValue(json::channel("t2", 2)) << base << true;
        QTest::newRow("unknown channel updated: ignored")
            << "serverChannelUpdated" << QJsonValue(json::channel("t9")) << base << false;
        QTest::newRow("channel deleted naming another server")
            << "serverChannelDeleted"
            << QJsonValue(QJsonObject{{"serverId", "S2"}, {"channelId", "t2"}})
            << "S1|t1,v1,v2|" + members + "|r1=r1-role,r2=r2-role|active=t1|S1,S2" << true;
        QTest::newRow("active channel deleted: the next text channel")
            << "serverChannelDeleted"
            << QJsonValue(QJsonObject{{"serverId", "S1"}, {"channelId", "t1"}})
            << "S1|t2,v1,v2|" + members + "|r1=r1-role,r2=r2-role|active=t2|S1,S2" << true;
        QTest::newRow("member added replaces and goes last")
            << "serverMemberAdded" << QJsonValue(json::member("u1"))
            << "S1|t1,t2,v1,v2|u2:r1+r2,u1:|r1=r1-role,r2=r2-role|active=t1|S1,S2" << true;
        QTest::newRow("member removed")
            << "serverMemberRemoved"
            << QJsonValue(QJsonObject{{"serverId", "S1"}, {"userId", "u2"}})
            << "S1|t1,t2,v1,v2|u1:r1|r1=r1-role,r2=r2-role|active=t1|S1,S2" << true;
        QTest::newRow("member removed, id in another case: exact match only")
            << "serverMemberRemoved"
            << QJsonValue(QJsonObject{{"serverId", "S1"}, {"userId", "U2"}}) << base << true;
        QTest::newRow("roles updated, server in another case")
            << "serverMemberRolesUpdated"
            << QJsonValue(QJsonObject{
                   {"serverId", "s1"}, {"userId", "U1"}, {"roles", QJsonArray{json::role("r2")}}})
            << "S1|t1,t2,v1,v2|u1:r2,u2:r1+r2|r1=r1-role,r2=r2-role|active=t1|S1,S2" << true;
        QTest::newRow("roles updated without roles clears them")
            << "serverMemberRolesUpdated"
            << QJsonValue(QJsonObject{{"serverId", "S1"}, {"userId", "u2"}})
            << "S1|t1,t2,v1,v2|u1:r1,u2:|r1=r1-role,r2=r2-role|active=t1|S1,S2" << true;
        QTest::newRow("roles updated for an unknown member: nothing")
            << "serverMemberRolesUpdated"
            << QJsonValue(QJsonObject{{"serverId", "S1"}, {"userId", "u9"}}) << base << false;
        QJsonObject renamed = json::role("r2");
        renamed["name"] = "Mods";
        QTest::newRow("role updated")
            << "serverRoleUpdated" << QJsonValue(renamed)
            << "S1|t1,t2,v1,v2|" + members + "|r1=r1-role,r2=Mods|active=t1|S1,S2" << true;
        QTest::newRow("unknown role updated: ignored")
            << "serverRoleUpdated" << QJsonValue(json::role("r9")) << base << false;
        QTest::newRow("role created")
            << "serverRoleCreated" << QJsonValue(json::role("r3"))
            << "S1|t1,t2,v1,v2|" + members + "|r1=r1-role,r2=r2-role,r3=r3-role|active=t1|S1,S2"
            << true;
        QTest::newRow("role deleted from the server and its members")
            << "serverRoleDeleted" << QJsonValue(QJsonObject{{"serverId", "S1"}, {"roleId", "r1"}})
            << "S1|t1,t2,v1,v2|u1:,u2:r2|r2=r2-role|active=t1|S1,S2" << true;
        QTest::newRow("kicked from the current server: the next one")
            << "serverKicked" << QJsonValue("S1") << "S2|x0,x1|||active=x0|S2" << true;
        QTest::newRow("kicked from another server: only the list")
            << "serverKicked" << QJsonValue("S2")
            << "S1|t1,t2,v1,v2|" + members + "|r1=r1-role,r2=r2-role|active=t1|S1" << true;
    }
    void structure() {
        QFETCH(QString, event);
        QFETCH(QJsonValue, payload);
        QFETCH(QString, after);
        QFETCH(bool, notified);
        selectS1();
        runTask(CachedRecordsOf::saveDetail(f->storage->cache(),
                                            ServerDetailDto::fromJson(f->details["S2"])));

        f->emitEvent(event, {payload});
        QVERIFY(f->waitFor([&] { return !f->provider->isLoadingServer(); }));

        QCOMPARE(digest(*f->provider), after);
        QCOMPARE(f->changes->count() > 0, notified);
        if (event == "serverKicked") {
            const QString gone = payload.toString();
            QCOMPARE(f->provider->getCachedServerDetail(gone), nullptr);
            QCOMPARE(CachedRecordsOf::detail(f->storage->cache(), gone), nullptr);
            QCOMPARE(CachedRecordsOf::servers(f->storage->cache()).size(), 1);
        }
    }

    void activeChannelDeletedIsReplacedLikeASelection() {
        selectS1();
        f->provider->incrementUnread("t2");
        f->emitEvent("serverChannelDeleted",
                     {QJsonObject{{"serverId", "S1"}, {"channelId", "t1"}}});
        QCOMPARE(f->invoked("JoinChannel"), QStringList{"t2"});
        QCOMPARE(f->storage->getLastSelectedChannelId("S1"), std::optional<QString>("t2"));
        QCOMPARE(f->provider->getUnreadCount("t2"), 0);
    }

    void malformedPayloadLeavesTheStateAndLaterEventsWork() {
        selectS1();
        const QString before = digest(*f->provider);
        LogCapture log;

        QJsonObject bad = json::channel("t9");
        bad["type"] = "x";
        f->emitEvent("serverChannelCreated", {bad});

        QCOMPARE(digest(*f->provider), before);
        QCOMPARE(f->changes->count(), 0);
        QVERIFY(!log.lines().filter("Uncaught error").isEmpty());

        f->emitEvent("serverChannelCreated", {json::channel("t9")});
        QCOMPARE(f->channelIds().last(), "t9");
        QCOMPARE(f->changes->count(), 1);
    }

    void serverJoinedReloadsTheListAndKeepsTheSelection() {
        selectS1();
        f->servers.append(json::summary("S3"));
        f->emitEvent("serverJoined", {"S3"});
        QVERIFY(f->waitFor([&] {
            return f->provider->servers().size() == 3 && !f->provider->isLoadingServers();
        }));
        QCOMPARE(f->provider->currentServer()->server.id, "S1");
    }

    void eventsWithoutASelectionDoNothing() {
        f->emitEvent("serverChannelCreated", {json::channel("t9")});
        f->emitEvent("voiceStateUpdated", {json::voiceState("a", "v1")});
        f->emitEvent("serverChannelDeleted",
                     {QJsonObject{{"serverId", "S1"}, {"channelId", "t1"}}});
        QCOMPARE(f->changes->count(), 0);
        QCOMPARE(f->provider->currentServer(), nullptr);
    }

    void disposeEndsSubscriptionsAndNotifications() {
        selectS1();
        f->provider->dispose();
        f->emitEvent("serverChannelCreated", {json::channel("t9")});
        f->emitEvent("messageReceived", {QJsonObject{{"channelId", "t2"}, {"userId", "u7"}}});
        f->provider->incrementUnread("t1");
        QCOMPARE(f->channelIds(), (QStringList{"t1", "t2", "v1", "v2"}));
        QCOMPARE(f->provider->getUnreadCount("t2"), 0);
        QCOMPARE(f->changes->count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestServerProviderEvents)
#include "tst_server_provider_events.moc"

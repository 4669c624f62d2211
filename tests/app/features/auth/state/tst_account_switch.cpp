#include <QtTest>

#include "app/features/user/state/scope_fixture.h"
#include "features/chat/data/pending_attachment.h"
#include "features/chat/state/audio_playback_provider.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "features/server/state/server_provider.h"
#include "support/cached_records.h"
#include "support/test_environment.h"

namespace {

// The steps of one afternoon on a shared profile, in order.
enum class Step {
    aInSession,
    aSignedOut,
    aAgain,
    bSignedIn,
    aAfterB,
    bAgain,
    bAfterRestart,
    aBack
};

// Two accounts on one profile. A mutes a server, gets unread messages in a channel and a
// direct conversation, sets "do not disturb", plays a voice note and starts work that the
// back-end holds (a send with two files, a server rename, a server detail, the profile), then
// signs out and in again and out; B signs in, mutes a server of his, gets an unread message
// and goes idle; A and B take turns; the program starts again on the same profile; B signs out
// and A signs in again.
struct AccountSwitch {
    QString bobId;
    ScopeFixture f{false, [this](FakeBackendModel& model) {
                       model.captchaRequired = false;
                       bobId = model.addUser("bob", "secret2").id;
                       return model.addUser("alice", "secret1").id;
                   }};
    QString serverId;
    QString channelId;
    QString conversationId;
    const QString bServerId = QStringLiteral("b0b5e7e0-0000-4000-8000-000000000001");
    const QString bChannelId = QStringLiteral("b0b5e7e0-0000-4000-8000-000000000002");
    bool sendDone = false;
    bool renameDone = false;
    bool detailDone = false;
    bool profileDone = false;
    std::vector<QCoro::Task<void>> running;

    AccountSwitch() {
        FakeCommunityState& community = f.server.model().community();
        FakeServer& server = community.addServer(f.userId, "Alpha");
        serverId = server.id;
        channelId = server.defaultChannelId;
        conversationId = community.conversationBetween(f.userId, bobId).id;
    }

    ~AccountSwitch() {
        // Nothing is left suspended on a reply when the fixture goes.
        f.server.releaseHeld();
        if (!QTest::qWaitFor([&] { return sendDone && renameDone && detailDone && profileDone; }))
            qWarning("Work of the fixture outlived it");
    }

    AppScope& scope() { return *f.scope; }
    ServerProvider& servers() { return scope().serverProvider(); }
    DirectMessageProvider& dms() { return scope().directMessageProvider(); }
    AudioPlaybackProvider& playback() { return scope().audioPlaybackProvider(); }

    void signIn(const QString& name, const QString& password) {
        QVERIFY(runTask(scope().authProvider().login(name, password, std::nullopt, QString())));
    }
    void signOut() { runTask(scope().authProvider().logout()); }

    void hold(const QByteArray& method, const QString& path, int status = 0) {
        FakeFault fault;
        fault.method = method;
        fault.path = path;
        fault.hold = true;
        fault.status = status;
        fault.times = 1;
        f.server.faults().add(fault);
    }

    static QCoro::Task<void> flagWhenDone(QCoro::Task<void> task, bool& done) {
        co_await std::move(task);
        done = true;
    }
    template <typename T>
    static QCoro::Task<void> ignoreResult(QCoro::Task<T> task) {
        co_await std::move(task);
    }

    void useAccountA() {
        signIn("alice", "secret1");
        runTask(servers().toggleServerMute(serverId));
        dms();  // subscribed before the messages arrive
        SignalRService& hub = scope().signalRService();
        emit hub.messageReceived(
            QJsonObject{{"id", "m1"}, {"channelId", channelId}, {"userId", bobId}, {"text", "hi"}});
        emit hub.dmReceived(QJsonObject{
            {"id", "m2"}, {"conversationId", conversationId}, {"senderId", bobId}, {"text", "hi"}});
        QTRY_COMPARE(servers().getUnreadCount(channelId), 1);
        QTRY_COMPARE(dms().getUnreadCount(conversationId), 1);
        runTask(scope().userProvider().setStatus("dnd"));
        runTask(playback().play("voice-1", "note.ogg", "http://127.0.0.1:9/note.ogg"));

        ChatProvider& chat = scope().chatProvider();
        runTask(chat.setChannel(serverId, channelId));
        chat.addPendingAttachment(PendingAttachment{"1", "a.txt", "text/plain", 1, "a"});
        chat.addPendingAttachment(PendingAttachment{"2", "b.txt", "text/plain", 1, "b"});
        hold("POST", "/api/files/chat");
        hold("PUT", "/api/servers/" + serverId);
        hold("GET", "/api/servers/" + serverId);
        hold("GET", "/api/users/me", 500);
        running.push_back(flagWhenDone(ignoreResult(chat.sendMessage("with files")), sendDone));
        QTRY_COMPARE(f.server.heldCount(), 1);
        running.push_back(
            flagWhenDone(ignoreResult(servers().updateServer(serverId, "Renamed")), renameDone));
        QTRY_COMPARE(f.server.heldCount(), 2);
        running.push_back(
            flagWhenDone(ignoreResult(servers().fetchServerDetail(serverId)), detailDone));
        QTRY_COMPARE(f.server.heldCount(), 3);
        running.push_back(flagWhenDone(scope().userProvider().loadProfile(), profileDone));
        QTRY_COMPARE(f.server.heldCount(), 4);
    }

    // B's own mute, unread message and status, which must not replace A's.
    void useAccountB() {
        signIn("bob", "secret2");
        runTask(servers().toggleServerMute(bServerId));
        emit scope().signalRService().messageReceived(QJsonObject{
            {"id", "m3"}, {"channelId", bChannelId}, {"userId", f.userId}, {"text", "hey"}});
        QTRY_COMPARE(servers().getUnreadCount(bChannelId), 1);
        runTask(scope().userProvider().setStatus("idle"));
    }

    // Signs A out, then lets the held replies arrive for a session that has ended.
    void signOutWithWorkOut() {
        signOut();
        f.server.releaseHeld();
        QTRY_VERIFY(sendDone && renameDone && detailDone && profileDone);
        ScopeFixture::settle();
    }

    void runUntil(Step last) {
        useAccountA();
        if (last == Step::aInSession) return;
        signOutWithWorkOut();
        if (last == Step::aSignedOut) return;
        signIn("alice", "secret1");
        if (last == Step::aAgain) return;
        signOut();
        useAccountB();
        if (last == Step::bSignedIn) return;
        signOut();
        signIn("alice", "secret1");
        if (last == Step::aAfterB) return;
        signOut();
        signIn("bob", "secret2");
        if (last == Step::bAgain) return;
        f.restart();
        QVERIFY(scope().authProvider().isAuthenticated());
        // The shell of the restored session has its holders before anyone signs in again.
        servers();
        dms();
        if (last == Step::bAfterRestart) return;
        signOut();
        signIn("alice", "secret1");
    }
};

}  // namespace

Q_DECLARE_METATYPE(Step)

class TestAccountSwitch : public QObject {
    Q_OBJECT

  private slots:
    void eachStepShowsOnlyTheSignedInUsersState_data() {
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("serverMuted");
        QTest::addColumn<int>("channelUnread");
        QTest::addColumn<int>("dmUnread");
        QTest::addColumn<bool>("bServerMuted");
        QTest::addColumn<int>("bChannelUnread");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("audioShown");
        QTest::addColumn<bool>("workOfAEnded");
        // The own status is not stored: a start of the program begins "online".
        QTest::newRow("A in session")
            << Step::aInSession << true << 1 << 1 << false << 0 << "dnd" << true << false;
        QTest::newRow("A signed out")
            << Step::aSignedOut << false << 0 << 0 << false << 0 << "online" << false << true;
        QTest::newRow("A signed in again")
            << Step::aAgain << true << 1 << 1 << false << 0 << "dnd" << false << true;
        QTest::newRow("B signed in, his own written")
            << Step::bSignedIn << false << 0 << 0 << true << 1 << "idle" << false << true;
        QTest::newRow("A signed in after B")
            << Step::aAfterB << true << 1 << 1 << false << 0 << "dnd" << false << true;
        QTest::newRow("B signed in after A")
            << Step::bAgain << false << 0 << 0 << true << 1 << "idle" << false << true;
        QTest::newRow("B after a restart")
            << Step::bAfterRestart << false << 0 << 0 << true << 1 << "online" << false << true;
        QTest::newRow("A signed in after B and a restart")
            << Step::aBack << true << 1 << 1 << false << 0 << "online" << false << true;
    }

    void eachStepShowsOnlyTheSignedInUsersState() {
        QFETCH(Step, step);
        QFETCH(bool, serverMuted);
        QFETCH(int, channelUnread);
        QFETCH(int, dmUnread);
        QFETCH(bool, bServerMuted);
        QFETCH(int, bChannelUnread);
        QFETCH(QString, status);
        QFETCH(bool, audioShown);
        QFETCH(bool, workOfAEnded);
        AccountSwitch a;
        a.runUntil(step);
        if (QTest::currentTestFailed()) return;

        QCOMPARE(a.servers().isServerMuted(a.serverId), serverMuted);
        QCOMPARE(a.servers().getUnreadCount(a.channelId), channelUnread);
        QCOMPARE(a.dms().getUnreadCount(a.conversationId), dmUnread);
        QCOMPARE(a.servers().isServerMuted(a.bServerId), bServerMuted);
        QCOMPARE(a.servers().getUnreadCount(a.bChannelId), bChannelUnread);
        QCOMPARE(a.scope().userProvider().currentStatus(), status);
        QCOMPARE(a.playback().isVisible(), audioShown);
        QCOMPARE(a.playback().isPlaying(), audioShown);
        QCOMPARE(a.playback().currentTrackId().has_value(), audioShown);
        if (!workOfAEnded) return;
        // The voice note stopped at the sign-out, not only its bar.
        if (step == Step::aSignedOut) QCOMPARE(a.f.playbackPlayer->calls.last(), QString("stop"));
        // The send of the ended session uploaded its first file and nothing after it.
        QCOMPARE(a.f.server.requestCount("POST", "/api/files/chat"), 1);
        QCOMPARE(
            a.f.server.requestCount(
                "POST", QStringLiteral("/api/servers/{serverId}/channels/{channelId}/messages")),
            0);
        // The late rename and detail reached no cache of the next session.
        QVERIFY(!a.servers().getCachedServerDetail(a.serverId));
        QVERIFY(!CachedRecordsOf::detail(a.scope().storageService().cache(), a.serverId));
        QVERIFY(!a.servers().error());
        QVERIFY(!a.scope().userProvider().error());
    }

    // A signed-in user may join a call at any moment: the media layer is loaded ahead of the
    // first join when a session begins, by a sign-in or by a start with a stored session.
    void mediaLayerIsPreparedWhenASessionBegins() {
        fakemedia::FakeMedia media;
        int prepared = 0;
        livekit::MediaClient client = media.client();
        client.prepare = [&prepared] {
            ++prepared;
        };
        {
            ScopeFixture f{false,
                           [](FakeBackendModel& model) {
                               model.captchaRequired = false;
                               return model.addUser("alice", "secret1").id;
                           },
                           client};
            QCOMPARE(prepared, 0);
            QVERIFY(runTask(f.scope->authProvider().login(
                QStringLiteral("alice"), QStringLiteral("secret1"), std::nullopt, QString())));
            QCOMPARE(prepared, 1);
        }
        ScopeFixture stored{true, {}, client};
        QCOMPARE(prepared, 2);
    }
};

DUNAP_TEST_MAIN(TestAccountSwitch)
#include "tst_account_switch.moc"

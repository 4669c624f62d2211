/*
 * Drives SignalRService through SignalRFixture, whose factory hands out scripted hub connections
 * and whose virtual clock fires retries and time-outs. Each test sets up tokens, failing or hung
 * hub methods, calls the service, and then reads back what the connections were asked to do.
 * `factory->created` lists the connections built, `f.connection()` is null until one exists, and
 * `clock.nextDueInMs()` and `pendingTimers()` expose the retry schedule. Groups joined while
 * disconnected are recorded and re-joined on each start or reconnect, followed by the own status.
 * Some signals arrive only after `SignalRFixture::deliver()` runs, so tests call it before
 * counting them.
 */
#include "core/network/infinite_retry_policy.h"
#include "core/utils/errors.h"
#include "signalr_fixture.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

class TestSignalRService : public QObject {
    Q_OBJECT
  private slots:
    // Row i asks for the delay after i earlier retries. The first retry is immediate, the delay
    // then grows to 30 s and stays there, so rows 6 to 8 all expect 30000.
    void policyDelays_data() {
        QTest::addColumn<int>("previous");
        QTest::addColumn<int>("delay");
        const int delays[] = {0, 1000, 2000, 5000, 10000, 15000, 30000, 30000, 30000};
        for (int i = 0; i < 9; ++i) QTest::addRow("%d", i) << i << delays[i];
    }
    void policyDelays() {
        QFETCH(int, previous);
        QFETCH(int, delay);
        HubRetryContext context;
        context.previousRetryCount = previous;
        // The result is optional, so comparing against a filled optional also checks that each of
        // these counts yields a delay and not none.
        QCOMPARE(InfiniteRetryPolicy().nextRetryDelayInMilliseconds(context),
                 std::optional<int>(delay));
    }

    // The base URL comes from the stored dunap.base_url setting. Exactly one trailing slash is
    // dropped before /hubs/chat is appended, and the own status goes into the status query value.
    void hubUrl_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << "https://h.test"
                               << "online"
                               << "https://h.test/hubs/chat?status=online";
        QTest::newRow("one slash dropped") << "https://h.test/"
                                           << "online"
                                           << "https://h.test/hubs/chat?status=online";
        QTest::newRow("only one of two") << "https://h.test//"
                                         << "online"
                                         << "https://h.test//hubs/chat?status=online";
        QTest::newRow("invisible") << "https://h.test"
                                   << "invisible"
                                   << "https://h.test/hubs/chat?status=invisible";
    }
    void hubUrl() {
        QFETCH(QString, base);
        QFETCH(QString, status);
        QFETCH(QString, url);
        SignalRFixture f;
        QVERIFY(f.storage->settings().setString(QStringLiteral("dunap.base_url"), base));
        // setMyStatus runs first so that hubUrl carries the row's status and not the default
        // "online".
        runTask(f.service->setMyStatus(status));
        QCOMPARE(f.service->hubUrl().toString(), url);
    }

    void connectsAndRejoinsInOrder() {
        SignalRFixture f;
        runTask(f.service->joinServer("S1"));
        runTask(f.service->joinChannel("C1"));
        runTask(f.service->joinVoiceChannel("V1"));
        runTask(f.service->joinConversation("D1"));
        QVERIFY(!f.connection());  // nothing is sent while disconnected
        f.connect();
        QVERIFY(f.service->isConnected());
        // On start the recorded groups are re-joined in a fixed order: server, channel, voice
        // channel, conversation, and then the own status.
        QCOMPARE(f.connection()->invokedMethods(),
                 QStringList({"JoinServer", "JoinChannel", "JoinVoiceChannel", "JoinConversation",
                              "SetUserStatus"}));
        // Clearing the log makes the second comparison see only what the reconnect sends.
        f.connection()->invocations.clear();
        f.connection()->dropAndReconnect();
        // Advancing by zero lets work that is due now on the virtual clock run, so the re-join has
        // happened before the check.
        f.clock.advance(std::chrono::milliseconds(0));
        QCOMPARE(f.connection()->invokedMethods(),
                 QStringList({"JoinServer", "JoinChannel", "JoinVoiceChannel", "JoinConversation",
                              "SetUserStatus"}));
        // No status was set in this test, so the re-join sends the default, "online".
        QCOMPARE(f.connection()->invocations.last().arguments, QJsonArray({"online"}));
    }

    // The holders reload what they missed on `reconnected`: it follows every time without
    // the hub, also before the first connection, and never a first connection made at once.
    void reconnectedFollowsATimeWithoutTheHub_data() {
        QTest::addColumn<QString>("story");
        QTest::addColumn<int>("reconnects");
        QTest::newRow("a first connection at once") << "first" << 0;
        QTest::newRow("a first connection after a failed start") << "failed start" << 1;
        QTest::newRow("a first connection after a time without a token") << "no token" << 1;
        QTest::newRow("an automatic reconnect") << "drop" << 1;
        QTest::newRow("a new connection after a close") << "closed" << 1;
        QTest::newRow("signed out after a failed start, then a first connection at once")
            << "signed out" << 0;
    }
    void reconnectedFollowsATimeWithoutTheHub() {
        QFETCH(QString, story);
        QFETCH(int, reconnects);
        SignalRFixture f;
        QSignalSpy spy(f.service.get(), &SignalRService::reconnected);
        // The configure hook marks every connection built while it is set, so this first attempt
        // fails and the hook is then cleared for the connect below. With "signed out", the
        // disconnect in between makes that later success count as a first connection again, so no
        // reconnected is expected.
        if (story == "failed start" || story == "signed out") {
            f.factory->configure = [](ScriptedHubConnection& c) {
                c.failStart = true;
            };
            f.connect();
            f.factory->configure = nullptr;
            if (story == "signed out") runTask(f.service->disconnect());
        } else if (story == "no token") {
            // Without a token the attempt builds no connection and only schedules a retry; the
            // token is restored before the next connect.
            f.token.reset();
            f.connect();
            f.token = QStringLiteral("token-1");
        }
        f.connect();
        if (story == "drop") f.connection()->dropAndReconnect();
        if (story == "closed") {
            // The state is set before the closed callback fires, so the connection looks gone, as
            // after a real close; the connect that follows builds a new one.
            f.connection()->currentState = HubConnectionState::disconnected;
            f.connection()->closed(QString());
            f.connect();
        }
        // Pending deliveries run first, so the spy sees every reconnected before it is counted.
        SignalRFixture::deliver();
        QVERIFY(f.service->isConnected());
        QCOMPARE(spy.size(), reconnects);
    }

    void secondConnectWhileConnectingDoesNothing() {
        SignalRFixture f;
        // Connect now waits 100 ms of virtual time for its token. The task `first` is kept so that
        // this wait can finish when the clock advances.
        f.useSlowTokenSource(std::chrono::milliseconds(100));
        auto first = f.service->connect();
        // While the first connect still waits, a second one returns without requesting a token or
        // building anything.
        runTask(f.service->connect());  // returns at once
        QCOMPARE(f.tokenRequests, 1);
        f.clock.advance(std::chrono::milliseconds(200));
        QCOMPARE(f.factory->created.size(), 1);
        QVERIFY(f.service->isConnected());
    }

    void newTokenRebuildsTheConnection() {
        SignalRFixture f;
        f.connect();
        auto first = f.connection();
        // A token that differs from the one the live connection was built with makes connect stop
        // that connection and build a new one.
        f.token = QStringLiteral("token-2");
        f.connect();
        QCOMPARE(f.factory->created.size(), 2);
        QCOMPARE(first->stops, 1);
        QVERIFY(f.service->isConnected());
    }

    void sameTokenLeavesAReconnectingConnectionAlone() {
        SignalRFixture f;
        f.connect();
        // The token is unchanged, so a connection in the client's own reconnecting state is
        // neither stopped nor replaced. Compare healthCheckWhileReconnectingConnectsAnew, where
        // the check does replace it.
        f.connection()->currentState = HubConnectionState::reconnecting;
        f.connect();
        QCOMPARE(f.factory->created.size(), 1);
        QCOMPARE(f.connection()->stops, 0);
    }

    void failedStartsFollowTheRetrySchedule() {
        SignalRFixture f;
        f.factory->configure = [](ScriptedHubConnection& c) {
            c.failStart = true;
        };
        LogCapture log;
        f.connect();
        QVERIFY(log.contains("SignalR start error: Exception: start failed"));
        // Failed starts follow the service's own schedule: 2, 5, 10 and 20 s, then 30 s from there
        // on. This differs from the hub policy checked in policyDelays.
        const int expected[] = {2000, 5000, 10000, 20000, 30000, 30000};
        for (int delay : expected) {
            // For each step, the next timer is due after exactly that delay, and firing it builds
            // one more connection, which fails again.
            QCOMPARE(f.clock.nextDueInMs(), qint64(delay));
            const int before = f.factory->created.size();
            f.clock.advance(std::chrono::milliseconds(delay));
            QCOMPARE(f.factory->created.size(), before + 1);
        }
        // A success resets the schedule.
        f.factory->configure = nullptr;
        // With the hook cleared, the 30 s retry succeeds. A later close then starts the schedule
        // from its first step again, at 2000 ms.
        f.clock.advance(std::chrono::milliseconds(30000));
        QVERIFY(f.service->isConnected());
        f.connection()->currentState = HubConnectionState::disconnected;
        f.connection()->closed(QString());
        QCOMPARE(f.clock.nextDueInMs(), qint64(2000));
    }

    void noStoredTokensMeansNoAttempt() {
        // This fixture is built with false, unlike the default one in the next test. With no token
        // as well, connect neither builds a connection nor leaves a retry timer.
        SignalRFixture f(false);
        f.token.reset();
        f.connect();
        QVERIFY(f.factory->created.isEmpty());
        QCOMPARE(f.clock.pendingTimers(), 0);
    }

    void missingTokenWithStoredRefreshRetries() {
        SignalRFixture f;
        f.token.reset();
        f.connect();
        QVERIFY(f.factory->created.isEmpty());
        // With the default fixture, a missing token still schedules the first retry at 2000 ms
        // without building a connection.
        QCOMPARE(f.clock.nextDueInMs(), qint64(2000));
    }

    void disconnectStopsEveryRetry() {
        SignalRFixture f;
        f.factory->configure = [](ScriptedHubConnection& c) {
            c.failStart = true;
        };
        f.connect();
        QVERIFY(f.clock.pendingTimers() > 0);
        // disconnect cancels the pending retry timers. Afterwards neither the clock nor
        // ensureConnected builds another connection, so only the first, failed one exists.
        runTask(f.service->disconnect());
        QCOMPARE(f.clock.pendingTimers(), 0);
        f.clock.advance(std::chrono::seconds(120));
        QCOMPARE(f.factory->created.size(), 1);
        runTask(f.service->ensureConnected());
        QCOMPARE(f.factory->created.size(), 1);
    }

    void closedAfterDisconnectDoesNotReconnect() {
        SignalRFixture f;
        f.connect();
        runTask(f.service->disconnect());
        // A manual disconnect stops the connection once, and the close that follows does not start
        // the retry schedule.
        QCOMPARE(f.connection()->stops, 1);
        f.clock.advance(std::chrono::seconds(60));
        QCOMPARE(f.factory->created.size(), 1);
        QVERIFY(!f.service->isConnected());
    }

    void disconnectForgetsGroupsAndStatus() {
        SignalRFixture f;
        f.connect();
        runTask(f.service->joinServer("S1"));
        runTask(f.service->joinChannel("C1"));
        runTask(f.service->setMyStatus("dnd"));
        runTask(f.service->disconnect());
        // disconnect resets the own status to "online" and forgets the last server and channel.
        // The next connect therefore re-joins nothing and only sets "online".
        QCOMPARE(f.service->myStatus(), QString("online"));
        QVERIFY(!f.service->lastServerId());
        QVERIFY(!f.service->lastChannelId());
        f.connect();
        QCOMPARE(f.connection()->invokedMethods(), QStringList({"SetUserStatus"}));
        QCOMPARE(f.connection()->invocations.last().arguments, QJsonArray({"online"}));
    }

    void signOutDuringConnectLeavesNoConnection() {
        SignalRFixture f;
        // The token source waits on the clock, so disconnect lands while connect is waiting.
        f.useSlowTokenSource(std::chrono::milliseconds(100));
        bool finished = false;
        // A named lambda: its captures must outlive the coroutine it starts.
        auto body = [&]() -> QCoro::Task<void> {
            co_await f.service->connect();
            finished = true;
        };
        // The task is held, not awaited, so disconnect runs while connect waits on its token. When
        // the token arrives 100 ms later, connect ends without building a connection.
        auto connecting = body();
        runTask(f.service->disconnect());
        f.clock.advance(std::chrono::milliseconds(200));
        QVERIFY(finished);
        QVERIFY(f.factory->created.isEmpty());
        QVERIFY(!f.service->isConnected());
    }

    // Sign-out while connect waits for its token, then a new sign-in's connect.
    void connectAfterASignOutDuringConnectConnects() {
        SignalRFixture f;
        f.useSlowTokenSource(std::chrono::milliseconds(100));
        // Both tasks are kept so that each run can go on as the clock advances: the stale one
        // waiting on its token, and the fresh one after the sign-out.
        auto stale = f.service->connect();
        runTask(f.service->disconnect());
        auto fresh = f.service->connect();
        // The stale run gives up when its token arrives; then the new session's run goes on
        // (its token, and the token the connection's start asks for).
        for (int i = 0; i < 5 && !f.service->isConnected(); ++i)
            f.clock.advance(std::chrono::milliseconds(100));
        // The stale run built nothing, so the only connection belongs to the new session.
        QCOMPARE(f.factory->created.size(), 1);
        QVERIFY(f.service->isConnected());
        // Not left in the manual-disconnect state: a lost connection is retried.
        f.connection()->currentState = HubConnectionState::disconnected;
        f.connection()->closed(QString());
        QCOMPARE(f.clock.nextDueInMs(), qint64(2000));
    }

    void throwingTokenSourceDoesNotBlockTheNextConnect() {
        SignalRFixture f;
        bool fail = true;
        // The service is replaced by one whose token source throws while `fail` is set.
        f.service = std::make_unique<SignalRService>(
            f.storage.get(),
            [&fail](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
                if (fail) throw AppException(QStringLiteral("keychain locked"));
                co_return QStringLiteral("token-1");
            },
            f.factory);
        // The exception reaches the caller of connect. The connect after it still runs, so the
        // throw leaves no attempt marked as in progress.
        QVERIFY_THROWS_EXCEPTION(AppException, f.connect());
        fail = false;
        f.connect();
        QVERIFY(f.service->isConnected());
    }

    void notifications_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("changes");
        // A start and a reconnect re-join, and the re-join sets the own status once more: a
        // presence change of its own.
        QTest::newRow("start succeeds") << "start" << 2;
        QTest::newRow("start fails") << "failed start" << 1;
        QTest::newRow("reconnecting") << "reconnecting" << 1;
        QTest::newRow("reconnected") << "reconnected" << 2;
        QTest::newRow("closed") << "closed" << 1;
        // The stop itself, then the stopped connection's closed callback.
        QTest::newRow("stop") << "stop" << 2;
    }

    void notifications() {
        QFETCH(QString, step);
        QFETCH(int, changes);
        SignalRFixture f;
        // In the two start rows the connect is itself the step being counted; in the others a
        // successful connect comes first.
        if (step == "failed start")
            f.factory->configure = [](ScriptedHubConnection& c) {
                c.failStart = true;
            };
        if (step != "start" && step != "failed start") f.connect();
        // The spy is created after the setup connect, so only the row's own step is counted.
        QSignalSpy spy(f.service.get(), &SignalRService::changed);
        if (step == "start" || step == "failed start") {
            f.connect();
        } else if (step == "reconnecting") {
            f.connection()->reconnecting(QStringLiteral("lost"));
        } else if (step == "reconnected") {
            f.connection()->reconnected(QStringLiteral("id-2"));
        } else if (step == "closed") {
            f.connection()->closed(QString());
        } else {
            runTask(f.service->disconnect());
        }
        QCOMPARE(spy.size(), changes);
    }

    void healthCheckOnAHealthyConnection() {
        SignalRFixture f;
        f.connect();
        f.connection()->invocations.clear();
        runTask(f.service->ensureConnected());
        // A check on a working connection sends two SetUserStatus calls, the check's own and the
        // re-join's, and builds nothing new.
        QCOMPARE(f.connection()->invokedMethods(), QStringList({"SetUserStatus", "SetUserStatus"}));
        QCOMPARE(f.factory->created.size(), 1);
    }

    void healthCheckTimesOutAndRebuilds() {
        SignalRFixture f;
        f.connect();
        // SetUserStatus never answers on this connection, so the check can only end through its
        // time-out.
        f.connection()->hanging = {"SetUserStatus"};
        LogCapture log;
        bool done = false;
        auto body = [&]() -> QCoro::Task<void> {
            co_await f.service->ensureConnected();
            done = true;
        };
        auto check = body();
        // The check fails within these 5 s. The service logs the failure, builds a second
        // connection and is connected again.
        f.clock.advance(std::chrono::seconds(5));
        QVERIFY(done);
        QVERIFY(log.contains("SignalR resume health check failed, reconnecting: "));
        QCOMPARE(f.factory->created.size(), 2);
        QVERIFY(f.service->isConnected());
    }

    // A sign-out while the check or its re-join waits on the hub: the account that is leaving
    // is neither connected again nor given back "online" as its own status.
    void signOutDuringTheHealthCheck_data() {
        QTest::addColumn<QString>("held");
        QTest::newRow("the check's status") << "SetUserStatus";
        QTest::newRow("the re-join after it") << "JoinServer";
    }
    void signOutDuringTheHealthCheck() {
        QFETCH(QString, held);
        SignalRFixture f;
        f.connect();
        runTask(f.service->joinServer("S1"));
        // A joined server and a chosen status give the re-join something to send and give
        // restoreMyStatus something to bring back.
        runTask(f.service->setMyStatus("dnd"));
        f.connection()->hanging = {held};
        f.connection()->invocations.clear();
        bool done = false;
        auto body = [&]() -> QCoro::Task<void> {
            co_await f.service->ensureConnected();
            done = true;
        };
        auto check = body();
        // The check is under way: the held method is the last one sent so far.
        QCOMPARE(f.connection()->invokedMethods().last(), held);
        // The stop fails what the hub has not answered.
        runTask(f.service->disconnect());
        f.clock.advance(std::chrono::seconds(60));
        QVERIFY(done);
        QCOMPARE(f.factory->created.size(), 1);
        QVERIFY(!f.service->isConnected());
        // Nothing was sent after the held method, and the 60 s on the clock built no new
        // connection for the leaving account.
        QCOMPARE(f.connection()->invokedMethods().last(), held);
        // The same account signs in again: its own status is the one it chose.
        f.service->restoreMyStatus();
        QCOMPARE(f.service->myStatus(), QString("dnd"));
    }

    void healthCheckWhileReconnectingConnectsAnew() {
        SignalRFixture f;
        f.connect();
        f.connection()->currentState = HubConnectionState::reconnecting;
        // A connection that is still reconnecting fails the check at once: the first connection is
        // stopped and a second one is built.
        runTask(f.service->ensureConnected());
        QCOMPARE(f.factory->created.size(), 2);
        QCOMPARE(f.factory->created.first()->stops, 1);
    }

    void hungRejoinStepDoesNotBlockTheNext() {
        SignalRFixture f;
        runTask(f.service->joinChannel("C1"));
        runTask(f.service->joinConversation("D1"));
        // The joins above were recorded before any connection existed, and every connection built
        // from here on leaves JoinChannel unanswered.
        f.factory->configure = [](ScriptedHubConnection& c) {
            c.hanging = {"JoinChannel"};
        };
        auto connecting = f.service->connect();
        // The start waits on JoinChannel and has sent nothing else yet.
        QCOMPARE(f.connection()->invokedMethods(), QStringList({"JoinChannel"}));
        // Within 10 s the hung step is given up and the remaining steps are sent in order.
        f.clock.advance(std::chrono::seconds(10));
        QCOMPARE(f.connection()->invokedMethods(),
                 QStringList({"JoinChannel", "JoinConversation", "SetUserStatus"}));
        f.connect();  // a later connect is not blocked
        QCOMPARE(f.factory->created.size(), 1);
    }

    void leavingForgetsIgnoringCase() {
        SignalRFixture f;
        runTask(f.service->joinChannel("Chan-A"));
        // Leave compares ids ignoring case, so "chan-a" forgets "Chan-A". A leave with a different
        // id keeps the remembered one.
        runTask(f.service->leaveChannel("chan-a"));
        QVERIFY(!f.service->lastChannelId());
        runTask(f.service->joinChannel("Chan-A"));
        runTask(f.service->leaveChannel("other"));
        QCOMPARE(f.service->lastChannelId(), std::optional<QString>("Chan-A"));
        runTask(f.service->joinConversation("DM-1"));
        runTask(f.service->leaveConversation("dm-1"));
        QVERIFY(!f.service->lastConversationId());
    }

    void invocationResults() {
        SignalRFixture f;
        f.connect();
        auto c = f.connection();
        // Of this array only the object elements count, 2 of its 3; the number 5 is dropped.
        c->results.insert("GetServerVoiceStates", QJsonArray{QJsonObject{{"userId", "a"}},
                                                             QJsonObject{{"userId", "b"}}, 5});
        QCOMPARE(runTask(f.service->getServerVoiceStates("S")).size(), 2);
        // A result that is not an array gives an empty list.
        c->results.insert("GetServerVoiceStates", QJsonObject{{"x", 1}});
        QVERIFY(runTask(f.service->getServerVoiceStates("S")).isEmpty());
        // A null answer gives no voice state, and an object answer gives that object.
        c->results.insert("JoinVoiceChannel", QJsonValue::Null);
        QVERIFY(!runTask(f.service->joinVoiceChannel("V")));
        c->results.insert("JoinVoiceChannel", QJsonObject{{"userId", "me"}});
        QCOMPARE(runTask(f.service->joinVoiceChannel("V"))->value("userId").toString(),
                 QString("me"));
        runTask(f.service->updateVoiceState(true, false, false, false, false));
        // The voice-state flags are sent as five booleans in the order they are passed.
        QCOMPARE(c->invocations.last().arguments, QJsonArray({true, false, false, false, false}));
        LogCapture log;
        // A failing invocation is logged and yields the empty result instead of an exception;
        // SetUserStatus fails the same way.
        c->failing = {"GetServerVoiceStates", "JoinVoiceChannel", "SetUserStatus"};
        QVERIFY(runTask(f.service->getServerVoiceStates("S")).isEmpty());
        QVERIFY(!runTask(f.service->joinVoiceChannel("V")));
        runTask(f.service->setMyStatus("idle"));
        QVERIFY(log.contains("SignalR getServerVoiceStates error: "));
        QVERIFY(log.contains("SignalR joinVoiceChannel error: "));
        QVERIFY(log.contains("SignalR SetUserStatus error: "));
    }

    void leaveVoicePublishesTheLeftChannel() {
        SignalRFixture f;
        f.connect();
        QSignalSpy spy(f.service.get(), &SignalRService::localVoiceLeft);
        // Leaving without having joined still sends LeaveVoiceChannel and publishes no channel.
        // The second leave publishes "V1".
        runTask(f.service->leaveVoiceChannel());
        runTask(f.service->joinVoiceChannel("V1"));
        runTask(f.service->leaveVoiceChannel());
        QCOMPARE(spy.size(), 0);  // delivered after the caller returns
        SignalRFixture::deliver();
        QCOMPARE(spy.size(), 2);
        QVERIFY(!spy.at(0).at(0).value<std::optional<QString>>());
        QCOMPARE(spy.at(1).at(0).value<std::optional<QString>>(), std::optional<QString>("V1"));
        QCOMPARE(f.connection()->invokedMethods().count("LeaveVoiceChannel"), 2);
    }
};

DUNAP_TEST_MAIN(TestSignalRService)
#include "tst_signalr_service.moc"

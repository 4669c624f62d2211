// The hub connection's life: keep-alive, the server timeout, Close messages, stop() and
// automatic reconnection under an application-supplied policy, on a virtual clock.
#include <QtTest>

#include "fake_connection.h"
#include "support/test_environment.h"

using signalr::HubConnection;
using signalr::HubConnectionState;
using signalr::HubException;

namespace {

// Counts the sent messages whose "type" field equals `type`; the tests below use 6 for pings and 7
// for Close. A message with no "type" reads as 0 through toInt(), so it never counts toward a
// nonzero type.
int countType(const FakeConnection& connection, int type) {
    int n = 0;
    for (const QJsonObject& message : connection.sentMessages())
        if (message.value("type").toInt() == type) ++n;
    return n;
}

}  // namespace

// Time moves only when a test calls clock.advance(), so every timer fires at an exact virtual
// instant. The QTRY_ waits exist because the hub reacts to a fired timer or a received record
// through queued work, which needs the event loop to run.
class TestHubConnection : public QObject {
    Q_OBJECT

  private slots:
    void pingAfterFifteenSecondsWithoutSending() {
        HubFixture f;
        f.connect();
        // One millisecond short of the interval gives no ping, and the last millisecond gives
        // exactly one. The 14999 + 1 steps further down assume the interval is 15000 ms.
        f.clock.advance(std::chrono::milliseconds(HubConnection::KeepAliveIntervalMs - 1));
        QCOMPARE(countType(f.current(), 6), 0);
        f.clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(countType(f.current(), 6), 1);
        QCOMPARE(f.current().sentMessages().last(), (QJsonObject{{"type", 6}}));
        // A send postpones the next ping.
        f.clock.advance(std::chrono::milliseconds(10000));
        // Received traffic does not move the client's own keep-alive timer. Without the send
        // below, the second ping would come 5000 ms after this point (15000 − 10000), so a count
        // still at 1 after 14999 ms shows that the send restarted the interval.
        f.current().receive(
            rec("{\"type\":6}"));  // the server's own ping keeps the connection alive
        runTask(f.hub->send(QStringLiteral("Typing")), kHubWaitMs);
        f.clock.advance(std::chrono::milliseconds(14999));
        QCOMPARE(countType(f.current(), 6), 1);
        f.clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(countType(f.current(), 6), 2);
    }

    void serverTimeoutEndsASilentConnection() {
        HubFixture f;
        f.connect();
        // Anything received keeps it alive.
        for (int i = 0; i < 5; ++i) {
            // Each 20000 ms step ends with a received ping. The timeout is measured from the last
            // message received, not from connect, so 100000 ms pass in total without the
            // connection ending.
            f.clock.advance(std::chrono::milliseconds(20000));
            f.current().receive(rec("{\"type\":6}"));
        }
        QCOMPARE(f.hub->state(), HubConnectionState::Connected);
        // Counted from the ping received in the loop's last pass.
        f.clock.advance(std::chrono::milliseconds(HubConnection::ServerTimeoutMs - 1));
        QCOMPARE(f.hub->state(), HubConnectionState::Connected);
        f.clock.advance(std::chrono::milliseconds(1));
        // QTRY because the timeout closes the connection through asynchronous work; the closed
        // callback gets exactly the timeout message.
        QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Disconnected, kHubWaitMs);
        QCOMPARE(f.closedErrors,
                 QStringList{QStringLiteral(
                     "Server timeout elapsed without receiving a message from the server.")});
    }

    void recordOverTheLimitEndsTheConnection() {
        HubFixture f;
        f.connect();
        // A peer that never sends a record separator.
        const QByteArray chunk(1024 * 1024, 'x');
        // Runs maxRecordBytes / chunk.size() + 1 times. Integer division truncates, so the bytes
        // received are always more than the limit. For example, a 3.5 MiB limit gives 3 + 1 = 4
        // chunks, that is 4 MiB.
        for (int i = 0; i <= signalr::RecordBuffer::maxRecordBytes / chunk.size(); ++i)
            f.current().receive(chunk);
        QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Disconnected, kHubWaitMs);
        QCOMPARE(f.closedErrors, QStringList{QStringLiteral("A hub record is larger than %1 bytes.")
                                                 .arg(signalr::RecordBuffer::maxRecordBytes)});
    }

    void unansweredHandshakeTimesOut() {
        HubFixture f;
        auto task = f.hub->start();
        // Waits until the transport exists and the client has sent its hub handshake, which this
        // test never answers.
        QTRY_VERIFY_WITH_TIMEOUT(!f.connections.empty() && !f.current().sent.isEmpty(), kHubWaitMs);
        // The handshake wait uses ServerTimeoutMs: reaching it makes start() throw and leaves the
        // hub Disconnected.
        f.clock.advance(std::chrono::milliseconds(HubConnection::ServerTimeoutMs));
        QVERIFY_THROWS_EXCEPTION(HubException, runTask(std::move(task), kHubWaitMs));
        QCOMPARE(f.hub->state(), HubConnectionState::Disconnected);
    }

    void stopSendsCloseAndCallsClosed() {
        // A policy is given, with a 0 ms delay, so the test shows that stop() never triggers a
        // reconnect. reconnectingErrors stays empty and only one transport is made.
        HubFixture f(std::make_shared<ScriptedRetryPolicy>(QList<qint64>{0}));
        f.connect();
        auto pending = f.hub->invoke(QStringLiteral("Echo"));
        runTask(f.hub->stop(), kHubWaitMs);
        QCOMPARE(f.hub->state(), HubConnectionState::Disconnected);
        // stop() sends a Close message (type 7) and ends the transport before the closed callback
        // runs once.
        QCOMPARE(f.current().sentMessages().last(), (QJsonObject{{"type", 7}}));
        QVERIFY(f.current().ended);
        QCOMPARE(f.closedErrors, QStringList{QStringLiteral("<none>")});
        QCOMPARE(f.reconnectingErrors, QStringList());
        QCOMPARE(f.connections.size(), size_t(1));
        // An invocation still pending when stop() runs fails instead of waiting forever.
        QVERIFY_THROWS_EXCEPTION(HubException, runTask(std::move(pending), kHubWaitMs));
        // Stopping again, and invoking while stopped, change nothing.
        runTask(f.hub->stop(), kHubWaitMs);
        QCOMPARE(f.closedErrors.size(), 1);
        QVERIFY_THROWS_EXCEPTION(HubException,
                                 runTask(f.hub->invoke(QStringLiteral("Echo")), kHubWaitMs));
    }

    // Only allowReconnect:true reconnects, and absence counts as false. A server error is reported
    // with the prefix "Server returned an error on close: ", either to closed or to reconnecting.
    void serverClose_data() {
        QTest::addColumn<QByteArray>("close");
        QTest::addColumn<bool>("reconnects");
        QTest::addColumn<QString>("reason");
        QTest::newRow("plain close") << rec("{\"type\":7}") << false << QStringLiteral("<none>");
        QTest::newRow("close with error")
            << rec("{\"type\":7,\"error\":\"Connection closed with an error.\"}") << false
            << QStringLiteral(
                   "Server returned an error on close: Connection closed with an error.");
        QTest::newRow("allowReconnect false")
            << rec("{\"type\":7,\"allowReconnect\":false}") << false << QStringLiteral("<none>");
        QTest::newRow("allowReconnect")
            << rec("{\"type\":7,\"allowReconnect\":true}") << true << QStringLiteral("<none>");
        QTest::newRow("allowReconnect with error")
            << rec("{\"type\":7,\"error\":\"Server restarting\",\"allowReconnect\":true}") << true
            << QStringLiteral("Server returned an error on close: Server restarting");
    }
    void serverClose() {
        QFETCH(QByteArray, close);
        QFETCH(bool, reconnects);
        QFETCH(QString, reason);
        auto policy = std::make_shared<ScriptedRetryPolicy>(QList<qint64>{0});
        HubFixture f(policy);
        f.connect();
        f.current().receive(close);
        if (reconnects) {
            QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Reconnecting, kHubWaitMs);
            QCOMPARE(f.reconnectingErrors, QStringList{reason});
            // Even a zero delay is a timer on the virtual clock, so the retry starts only when the
            // clock is advanced.
            f.clock.advance(std::chrono::milliseconds(0));
            QTRY_COMPARE_WITH_TIMEOUT(f.connections.size(), size_t(2), kHubWaitMs);
            // Wait until the new transport has sent its handshake, then answer it with an empty
            // record to complete it.
            QTRY_VERIFY_WITH_TIMEOUT(!f.current().sent.isEmpty(), kHubWaitMs);
            f.current().receive(rec("{}"));
            QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Connected, kHubWaitMs);
            // Fake transports are named by their count, so "fake-2" is the second connection made.
            QCOMPARE(f.reconnectedIds, QStringList{QStringLiteral("fake-2")});
            QCOMPARE(f.closedErrors, QStringList());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Disconnected, kHubWaitMs);
            QCOMPARE(f.closedErrors, QStringList{reason});
            QCOMPARE(f.reconnectingErrors, QStringList());
            QCOMPARE(f.connections.size(), size_t(1));
            // With reconnecting not allowed, the policy is never consulted.
            QVERIFY(policy->contexts.empty());
        }
    }

    void reconnectFollowsThePolicy() {
        // The delays the policy returns on its first, second and third consultation, in
        // milliseconds.
        auto policy = std::make_shared<ScriptedRetryPolicy>(QList<qint64>{0, 2000, 5000});
        HubFixture f(policy);
        QStringList calls;
        f.hub->on(QStringLiteral("event"),
                  [&](const QJsonArray& args) { calls << args.at(0).toString(); });
        f.connect();
        auto pending = f.hub->invoke(QStringLiteral("Echo"));
        QCOMPARE(f.hub->state(), HubConnectionState::Connected);

        // The next two start attempts fail with these messages, in order; the third succeeds.
        f.nextStartErrors = {QStringLiteral("refused 1"), QStringLiteral("refused 2")};
        f.current().end(QStringLiteral("connection reset"));
        QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Reconnecting, kHubWaitMs);
        QCOMPARE(f.reconnectingErrors, QStringList{QStringLiteral("connection reset")});
        // Pending invocations fail with the reason the connection was lost.
        try {
            runTask(std::move(pending), kHubWaitMs);
            QFAIL("the invocation should have failed");
        } catch (const HubException& e) {
            QCOMPARE(e.message(), QStringLiteral("connection reset"));
        }
        // While Reconnecting, a new invocation is refused at once.
        QVERIFY_THROWS_EXCEPTION(HubException,
                                 runTask(f.hub->invoke(QStringLiteral("Echo")), kHubWaitMs));

        f.clock.advance(std::chrono::milliseconds(0));  // first attempt at once: refused
        QTRY_COMPARE_WITH_TIMEOUT(f.connections.size(), size_t(2), kHubWaitMs);
        f.clock.advance(std::chrono::milliseconds(1999));
        // One millisecond before the 2000 ms delay ends, no new transport has been made.
        QCOMPARE(f.connections.size(), size_t(2));
        f.clock.advance(std::chrono::milliseconds(1));  // second attempt after 2 s: refused
        QTRY_COMPARE_WITH_TIMEOUT(f.connections.size(), size_t(3), kHubWaitMs);
        f.clock.advance(std::chrono::milliseconds(4999));
        QCOMPARE(f.connections.size(), size_t(3));
        f.clock.advance(std::chrono::milliseconds(1));  // third attempt after 5 s: succeeds
        QTRY_COMPARE_WITH_TIMEOUT(f.connections.size(), size_t(4), kHubWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!f.current().sent.isEmpty(), kHubWaitMs);
        f.current().receive(rec("{}"));
        QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Connected, kHubWaitMs);
        QCOMPARE(f.reconnectedIds, QStringList{QStringLiteral("fake-4")});
        QCOMPARE(f.closedErrors, QStringList());

        // One context per consultation. previousRetryCount counts the attempts already made.
        // retryReason is the failure that led to the consultation: first the lost connection, then
        // each refused start.
        QCOMPARE(policy->contexts.size(), size_t(3));
        QCOMPARE(policy->contexts[0].previousRetryCount, 0);
        QCOMPARE(policy->contexts[0].elapsedMilliseconds, 0);
        QCOMPARE(policy->contexts[0].retryReason.message(), QStringLiteral("connection reset"));
        QCOMPARE(policy->contexts[1].previousRetryCount, 1);
        QCOMPARE(policy->contexts[1].retryReason.message(), QStringLiteral("refused 1"));
        QCOMPARE(policy->contexts[2].previousRetryCount, 2);
        // The second attempt failed at 2000 ms virtual, measured from when reconnecting began.
        QCOMPARE(policy->contexts[2].elapsedMilliseconds, 2000);
        QCOMPARE(policy->contexts[2].retryReason.message(), QStringLiteral("refused 2"));

        // Handlers survive, and invocation ids go on from the same counter.
        f.current().receive(rec("{\"type\":1,\"target\":\"EVENT\",\"arguments\":[\"after\"]}"));
        QCOMPARE(calls, QStringList{QStringLiteral("after")});
        auto next = f.hub->invoke(QStringLiteral("Echo"));
        // Invocation ids are not restarted by a reconnect, so the ids used before the drop are not
        // handed out again.
        QCOMPARE(f.current().sentMessages().last().value("invocationId").toString(),
                 QStringLiteral("2"));
        f.current().receive(rec("{\"type\":3,\"invocationId\":\"2\",\"result\":1}"));
        QCOMPARE(runTask(std::move(next), kHubWaitMs), QJsonValue(1));
    }

    void policyGivingUpCloses() {
        // The script holds one delay. The second consultation, after "still down", gets none, so
        // reconnecting ends and closed reports the last failure.
        auto policy = std::make_shared<ScriptedRetryPolicy>(QList<qint64>{1000});
        HubFixture f(policy);
        f.connect();
        f.nextStartErrors = {QStringLiteral("still down")};
        f.current().end(QStringLiteral("gone"));
        QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Reconnecting, kHubWaitMs);
        f.clock.advance(std::chrono::milliseconds(1000));
        QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Disconnected, kHubWaitMs);
        QCOMPARE(f.closedErrors, QStringList{QStringLiteral("still down")});
        QCOMPARE(f.connections.size(), size_t(2));
        // Disconnected again: start() works as at first.
        f.connect();
        QCOMPARE(f.hub->state(), HubConnectionState::Connected);
    }

    void noPolicyMeansNoReconnect() {
        HubFixture f;
        f.connect();
        f.current().end(QString());
        QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Disconnected, kHubWaitMs);
        QCOMPARE(f.closedErrors, QStringList{QStringLiteral("<none>")});
        QCOMPARE(f.reconnectingErrors, QStringList());
    }

    void stopWhileWaitingToReconnect() {
        auto policy = std::make_shared<ScriptedRetryPolicy>(QList<qint64>{30000});
        HubFixture f(policy);
        f.connect();
        f.current().end(QStringLiteral("gone"));
        QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Reconnecting, kHubWaitMs);
        runTask(f.hub->stop(), kHubWaitMs);
        QCOMPARE(f.hub->state(), HubConnectionState::Disconnected);
        QCOMPARE(f.closedErrors, QStringList{QStringLiteral("<none>")});
        // The pending 30000 ms retry timer was cancelled by stop(): 60000 ms later there is still
        // only the first transport.
        f.clock.advance(std::chrono::milliseconds(60000));
        QCOMPARE(f.connections.size(), size_t(1));
    }

    void stopDuringAReconnectAttempt() {
        auto policy = std::make_shared<ScriptedRetryPolicy>(QList<qint64>{0});
        HubFixture f(policy);
        f.connect();
        f.current().end(QStringLiteral("gone"));
        QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Reconnecting, kHubWaitMs);
        f.clock.advance(std::chrono::milliseconds(0));
        QTRY_VERIFY_WITH_TIMEOUT(f.connections.size() == 2 && !f.current().sent.isEmpty(),
                                 kHubWaitMs);
        // stop() ends the unanswered attempt's transport. The hub reports one close and never
        // reports reconnected.
        runTask(f.hub->stop(), kHubWaitMs);  // the handshake was never answered
        QCOMPARE(f.hub->state(), HubConnectionState::Disconnected);
        QVERIFY(f.current().ended);
        QCOMPARE(f.closedErrors.size(), 1);
        QCOMPARE(f.reconnectedIds, QStringList());
    }

    void stopDuringStart() {
        HubFixture f;
        auto start = f.hub->start();
        QTRY_VERIFY_WITH_TIMEOUT(!f.connections.empty() && !f.current().sent.isEmpty(), kHubWaitMs);
        // A start whose handshake is unanswered stays Connecting.
        QCOMPARE(f.hub->state(), HubConnectionState::Connecting);
        runTask(f.hub->stop(), kHubWaitMs);
        QCOMPARE(f.hub->state(), HubConnectionState::Disconnected);
        try {
            runTask(std::move(start), kHubWaitMs);
            QFAIL("start should have failed");
        } catch (const HubException& e) {
            QCOMPARE(e.message(),
                     QStringLiteral(
                         "The connection was stopped before the hub handshake could complete."));
        }
        // A connection that never finished starting calls closed zero times; the start task
        // carries the failure instead.
        QCOMPARE(f.closedErrors, QStringList());
    }

    void failedStart() {
        HubFixture f(std::make_shared<ScriptedRetryPolicy>(QList<qint64>{0}));
        // The first start fails with this message, which start() rethrows unchanged.
        f.nextStartErrors = {
            QStringLiteral("Failed to complete negotiation with the server: status code 401")};
        try {
            runTask(f.hub->start(), kHubWaitMs);
            QFAIL("start should have failed");
        } catch (const HubException& e) {
            QCOMPARE(
                e.message(),
                QStringLiteral("Failed to complete negotiation with the server: status code 401"));
        }
        // A failed start neither reconnects nor reports a close.
        QCOMPARE(f.hub->state(), HubConnectionState::Disconnected);
        // With a policy given, a failed initial start still schedules no retry: 10000 ms later
        // there is still one transport.
        f.clock.advance(std::chrono::milliseconds(10000));
        QCOMPARE(f.connections.size(), size_t(1));
        QCOMPARE(f.closedErrors, QStringList());
    }

    void startTwiceIsRefused() {
        HubFixture f;
        f.connect();
        // start() while Connected throws without touching the live connection or creating a second
        // transport.
        QVERIFY_THROWS_EXCEPTION(HubException, runTask(f.hub->start(), kHubWaitMs));
        QCOMPARE(f.hub->state(), HubConnectionState::Connected);
        QCOMPARE(f.connections.size(), size_t(1));
    }

    void connectionIdOnlyWhileConnected() {
        HubFixture f;
        // connectionId() is empty while Disconnected, both before the first start and after
        // stop().
        QCOMPARE(f.hub->connectionId(), std::nullopt);
        f.connect();
        QCOMPARE(f.hub->connectionId(), std::optional<QString>(QStringLiteral("fake-1")));
        runTask(f.hub->stop(), kHubWaitMs);
        QCOMPARE(f.hub->connectionId(), std::nullopt);
    }
};

// The moc include after this line is needed because TestHubConnection declares Q_OBJECT inside
// this .cpp file.
DUNAP_TEST_MAIN(TestHubConnection)
#include "tst_hub_connection.moc"

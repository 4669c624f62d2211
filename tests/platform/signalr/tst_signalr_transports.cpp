// The hub client against the fake back-end's hub over real sockets on loopback.
#include <signalr/hub_exception.h>

#include <QCoroSignal>
#include <QtTest>

#include "fake_connection.h"
#include "hub_env.h"
#include "raw_hub_server.h"
#include "support/event_loop.h"
#include "support/test_environment.h"

using signalr::HubConnectionState;
using signalr::HubException;

namespace {

// Turns each call's argument array into compact JSON text, keeping call order, so a whole list of
// calls can be checked in one QCOMPARE against literal strings; for example the arguments {1}
// become "[1]".
QStringList waitForText(const QList<QJsonArray>& calls) {
    QStringList texts;
    for (const QJsonArray& args : calls)
        texts << QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
    return texts;
}

}  // namespace

class TestSignalRTransports : public QObject {
    Q_OBJECT

  private slots:
    // Each row gives the transports the fake hub offers, in its order, and the one the client must
    // end up using; the third row shows the client takes the first offered one it supports rather
    // than always preferring WebSockets.
    void transports_data() {
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("used");
        QTest::newRow("WebSockets") << QStringList{"WebSockets", "LongPolling"} << "WebSockets";
        QTest::newRow("long polling") << QStringList{"LongPolling"} << "LongPolling";
        QTest::newRow("server's order")
            << QStringList{"LongPolling", "WebSockets"} << "LongPolling";
    }
    // One connection lifetime per transport: negotiation and token headers, an invocation round
    // trip, a hub error, a server call whose target differs in case, a server call that expects a
    // result, and a clean stop.
    void transports() {
        QFETCH(QStringList, offered);
        QFETCH(QString, used);
        HubEnv env;
        env.hub->transports = offered;
        // Echo answers with the first argument as sent, so the comparison at the invoke below
        // checks encoding both ways.
        env.hub->onMethod("Echo", [](const FakeHubCall& call) {
            return FakeHubResult::value(call.arguments.at(0));
        });
        // Refuse fails the invocation with this text, which must reach the caller unchanged as the
        // HubException message.
        env.hub->onMethod(
            "Refuse", [](const FakeHubCall&) { return FakeHubResult::failure("Not a member"); });
        auto connection = env.build();
        QList<QJsonArray> events;
        // The list is captured by reference and filled from the event loop while QTRY_COMPARE
        // waits.
        connection->on("messageReceived", [&](const QJsonArray& args) { events << args; });
        runTask(connection->start());
        QCOMPARE(connection->state(), HubConnectionState::Connected);
        const QString id = env.onlyConnection();
        QVERIFY(!id.isEmpty());
        const auto info = *env.hub->connection(id);
        QCOMPARE(info.transport, used);
        QCOMPARE(info.userId, env.userId);
        // The hub saw a bearer token on the transport request and kept the query of the hub
        // address, checked through its status item.
        QVERIFY(info.authorization.startsWith("Bearer "));
        QCOMPARE(info.query.queryItemValue("status"), QStringLiteral("online"));
        // The token travels in headers only: one for the negotiation, one for the transport.
        QCOMPARE(env.tokenCalls, 2);
        // Every request the fake server recorded, negotiation and transport alike, is checked, so
        // a single request with the token in its URL fails the test and prints that URL.
        for (const FakeRequest& request : env.server.requests()) {
            QVERIFY2(!request.url.query().contains("token"), qPrintable(request.url.toString()));
            QVERIFY(request.header("Authorization").startsWith("Bearer "));
        }
        QCOMPARE(env.hub->negotiations().first().query.queryItemValue("negotiateVersion"),
                 QStringLiteral("1"));

        // Non-ASCII text in a nested object must come back equal, so UTF-8 survives the hub
        // protocol in both directions.
        QCOMPARE(runTask(connection->invoke("Echo", {QJsonObject{{"k", "سلام"}}})),
                 QJsonValue(QJsonObject{{"k", "سلام"}}));
        try {
            runTask(connection->invoke("Refuse", {}));
            // Reached only if the invocation did not throw; a hub failure must surface as
            // HubException.
            QFAIL("the hub's error should fail the invocation");
        } catch (const HubException& e) {
            QCOMPARE(e.message(), QStringLiteral("Not a member"));
        }
        // The target is sent in upper case while the handler was registered as "messageReceived";
        // the test expects it to fire, so target lookup ignores case.
        env.hub->invokeClient(id, "MESSAGERECEIVED", {QJsonObject{{"id", "m1"}}});
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(events.first(), (QJsonArray{QJsonObject{{"id", "m1"}}}));

        // The server asks for a result: the client completes it, as the official clients do for
        // a handler that returns none.
        QList<QJsonObject> received;
        QObject::connect(env.hub, &FakeHub::messageReceived,
                         [&](const QString&, const QJsonObject& m) { received << m; });
        // The invocation id "s7" asks for a result, but a handler registered with on returns
        // nothing, so the client must answer with a completion for that id.
        env.hub->invokeClient(id, "messageReceived", {1}, "s7");
        // Waits for a message of type 3 (completion) specifically, since other messages from the
        // client can reach the hub before it.
        QTRY_VERIFY(!received.isEmpty() && received.last().value("type").toInt() == 3);
        QCOMPARE(received.last(), (QJsonObject{{"type", 3},
                                               {"invocationId", "s7"},
                                               {"error", "Client didn't provide a result."}}));

        // The spy is set up before stop so the hub's disconnected signal cannot fire unseen.
        QSignalSpy gone(env.hub, &FakeHub::disconnected);
        runTask(connection->stop());
        QCOMPARE(connection->state(), HubConnectionState::Disconnected);
        QTRY_COMPARE(gone.size(), 1);
        QCOMPARE(env.closed, QStringList{"<none>"});
        // Among the messages the hub received is one of type 7, so the client sent a close message
        // before going away.
        QVERIFY(std::any_of(received.begin(), received.end(),
                            [](const QJsonObject& m) { return m.value("type").toInt() == 7; }));
    }

    // A single 403 on a GET of the hub path refuses the WebSocket upgrade, so the client must fall
    // back to long polling on the same start.
    void fallsThroughWhenWebSocketsIsRefused() {
        HubEnv env;
        FakeFault refusal = FakeFault::status_("GET", QString::fromLatin1(FakeHub::Path), 403);
        refusal.times = 1;  // the upgrade only; polls go through
        env.server.faults().add(refusal);
        auto connection = env.build();
        runTask(connection->start());
        QCOMPARE(env.hub->connection(env.onlyConnection())->transport,
                 QStringLiteral("LongPolling"));
        // A fresh negotiation and token for the second transport.
        QCOMPARE(env.hub->negotiations().size(), 2);
        // Two token requests per attempt (negotiation and transport) times two attempts give 4.
        QCOMPARE(env.tokenCalls, 4);
        runTask(connection->stop());
    }

    // Each row sets how many negotiate redirects the fake hub chains, whether the redirect carries
    // its own access token, and the expected start error; 100 succeeds and 101 fails, which pins
    // the client's redirect limit at exactly 100.
    void redirects_data() {
        QTest::addColumn<int>("redirects");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<QString>("error");
        QTest::newRow("a chain of three") << 3 << false << QString();
        QTest::newRow("with an access token") << 2 << true << QString();
        QTest::newRow("the limit of 100") << 100 << false << QString();
        QTest::newRow("101 is too many")
            << 101 << false << QStringLiteral("Negotiate redirection limit exceeded.");
    }
    void redirects() {
        QFETCH(int, redirects);
        QFETCH(bool, withToken);
        QFETCH(QString, error);
        HubEnv env;
        // A second user whose token the redirect hands out, so the test can tell which token the
        // final connection used.
        const QString otherUser = env.server.model().addUser("bo", "secret1").id;
        const QString redirectToken = env.server.model().issueAccessToken(otherUser);
        // An empty token means the redirects carry none and the client keeps using its own
        // factory.
        env.hub->setNegotiateRedirects(redirects, withToken ? redirectToken : QString());
        auto connection = env.build();
        QString thrown;
        try {
            runTask(connection->start());
        } catch (const HubException& e) {
            thrown = e.message();
        }
        // An empty expected error means start must have succeeded without throwing.
        QCOMPARE(thrown, error);
        if (!error.isEmpty()) {
            // The first negotiation plus 100 followed redirects make 101; the 101st redirect reply
            // is refused without another request.
            QCOMPARE(env.hub->negotiations().size(), 101);
            return;
        }
        // One negotiation per hop plus the first, for example 3 redirects give 4 negotiations.
        QCOMPARE(env.hub->negotiations().size(), redirects + 1);
        const auto last = env.hub->negotiations().last();
        // The query of the hub address survives every hop.
        QCOMPARE(last.query.queryItemValue("status"), QStringLiteral("online"));
        // The last negotiation carries the final hop's number, so the client followed every
        // redirect to its end.
        QCOMPARE(last.query.queryItemValue("hop"), QString::number(redirects));
        const auto info = *env.hub->connection(env.onlyConnection());
        // With a redirect token the connection belongs to the second user, so that token replaced
        // the factory's one.
        QCOMPARE(info.userId, withToken ? otherUser : env.userId);
        if (withToken) {
            QCOMPARE(last.authorization, "Bearer " + redirectToken);
            QCOMPARE(info.authorization, "Bearer " + redirectToken);
            // The factory was asked only for the first negotiation; every later hop and the
            // transport used the redirect's token.
            QCOMPARE(env.tokenCalls, 1);
        }
        runTask(connection->stop());
    }

    // The mode picks a fault in the negotiate reply; the expected status code is mode.toInt(), so
    // only "500" and "401" expect a nonzero code and the other modes expect 0.
    void negotiateReplies_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("error");
        QTest::newRow("error reply") << "error" << QStringLiteral("Hub is closed for maintenance");
        QTest::newRow("server failure")
            << "500"
            << QStringLiteral("Failed to complete negotiation with the server: status code 500");
        QTest::newRow("refused token")
            << "401"
            << QStringLiteral("Failed to complete negotiation with the server: status code 401");
        // A reply with negotiateVersion 0 must still connect, hence no error.
        QTest::newRow("version 0") << "v0" << QString();
        // The body is 2 MiB, over the 1048576-byte cap named in the message, so the client must
        // stop reading instead of buffering it all.
        QTest::newRow("endless body")
            << "huge"
            << QStringLiteral(
                   "Failed to complete negotiation with the server: the reply is "
                   "larger than 1048576 bytes");
    }
    void negotiateReplies() {
        QFETCH(QString, mode);
        QFETCH(QString, error);
        HubEnv env;
        if (mode == "error") env.hub->setNegotiateError("Hub is closed for maintenance");
        if (mode == "500") env.hub->setNegotiateStatus(500);
        if (mode == "401") env.hub->refuseTokens(1);
        if (mode == "v0") env.hub->negotiateVersion = 0;
        // The fault answers the negotiate POST with a valid JSON start followed by 2 MiB of
        // padding.
        if (mode == "huge")
            env.server.faults().add(FakeFault::status_(
                "POST", QString::fromLatin1(FakeHub::Path) + "/negotiate", 200,
                "{\"negotiateVersion\":1,\"pad\":\"" + QByteArray(2 * 1024 * 1024, 'x') + "\"}"));
        auto connection = env.build();
        QString thrown;
        int status = 0;
        try {
            runTask(connection->start());
        } catch (const HubException& e) {
            thrown = e.message();
            status = e.statusCode();
        }
        QCOMPARE(thrown, error);
        // For a success there is no exception, so status stays 0, matching "v0".toInt().
        QCOMPARE(status, mode.toInt());
        QCOMPARE(connection->state(), error.isEmpty() ? HubConnectionState::Connected
                                                      : HubConnectionState::Disconnected);
        if (error.isEmpty()) {
            // The client's connection id is the one the hub holds as its single connection.
            QCOMPARE(connection->connectionId(), std::optional<QString>(env.onlyConnection()));
            runTask(connection->stop());
        }
    }

    // What a server sends past the limits ends the connection with the client's own error,
    // before the client holds more than the limit: a WebSocket message longer than a record
    // may be (in frames that each fit), one frame that promises more (only its header
    // arrives), and a long-polling reply over its cap.
    void oversizedInputEndsTheConnection_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("error");
        QTest::newRow("WebSocket message over the limit")
            << "message" << QStringLiteral("WebSocket closed with status code: 1009");
        QTest::newRow("WebSocket frame over the limit")
            << "frame" << QStringLiteral("WebSocket closed with status code: 1009");
        // The long-polling cap is twice maxRecordBytes, and the message reports that cap.
        QTest::newRow("long-polling body over its cap")
            << "poll"
            << QStringLiteral("Long polling failed: the reply is larger than %1 bytes")
                   .arg(2 * signalr::RecordBuffer::maxRecordBytes);
    }
    // The poll case uses the fake hub over long polling; the WebSocket cases use RawHubServer,
    // whose raw frames let the test send what a conforming server would not.
    void oversizedInputEndsTheConnection() {
        QFETCH(QString, what);
        QFETCH(QString, error);
        if (what == "poll") {
            HubEnv env;
            env.hub->transports = {"LongPolling"};
            env.hub->pollHoldMs = 50;
            auto connection = env.build();
            runTask(connection->start());
            // The fault is added only after start, so negotiation and the first polls pass and a
            // later poll gets the oversized body.
            FakeFault fault =
                FakeFault::status_("GET", QString::fromLatin1(FakeHub::Path), 200,
                                   QByteArray(2 * signalr::RecordBuffer::maxRecordBytes + 1, 'x'));
            // Only one poll gets the fault; the connection must end on it anyway.
            fault.times = 1;
            env.server.faults().add(fault);
            QTRY_COMPARE(env.closed, QStringList{error});
            QCOMPARE(connection->state(), HubConnectionState::Disconnected);
            return;
        }
        VirtualClock clock;
        RawHubServer raw;
        signalr::HttpConnectionOptions options;
        options.accessTokenFactory = []() -> QCoro::Task<QString> {
            co_return QStringLiteral("token");
        };
        auto connection = signalr::HubConnectionBuilder()
                              .withUrl(raw.url(), options)
                              .withClock(std::make_shared<SignalRClock>(clock))
                              .build();
        QStringList closed;
        connection->onClosed(
            [&](const std::optional<QString>& e) { closed << e.value_or("<none>"); });
        runTask(connection->start());
        QCOMPARE(connection->state(), HubConnectionState::Connected);
        QVERIFY(raw.handshakeDone());
        const qsizetype mb = 1024 * 1024;
        // The warning is expected; if the client never logs it, QtTest fails the function at its
        // end.
        QTest::ignoreMessage(
            QtWarningMsg, qPrintable(QStringLiteral("Refused a WebSocket message of more than %1 "
                                                    "bytes; the connection ends.")
                                         .arg(signalr::RecordBuffer::maxRecordBytes)));
        if (what == "frame") {
            // A gigabyte announced; a client without the frame limit would wait to buffer it.
            raw.write(RawHubServer::frameHeader(0x1, true, quint64(1) << 30) +
                      QByteArray(1024, 'x'));
        } else {
            // 1 MB frames of one message that never ends, past the bound.
            raw.write(RawHubServer::textFrame(QByteArray(mb, 'x'), false, 0x1));
            // The first frame plus maxRecordBytes / mb more add up to at least one megabyte past
            // the limit, even when the limit is not a whole number of megabytes.
            for (int i = 0; i < signalr::RecordBuffer::maxRecordBytes / mb; ++i)
                raw.write(RawHubServer::textFrame(QByteArray(mb, 'x'), false, 0x0));
        }
        // 1009 is the WebSocket close code for a message too big.
        QTRY_COMPARE(closed, QStringList{error});
        QCOMPARE(connection->state(), HubConnectionState::Disconnected);
    }

    // A server that sends faster than a held handler lets the records be handled is held
    // back by the WebSocket itself: the client stops reading, so what waits stays bounded,
    // and once the handler goes on every record arrives in order.
    void heldHandlerHoldsTheServerBack() {
        VirtualClock clock;
        RawHubServer raw;
        signalr::HttpConnectionOptions options;
        options.accessTokenFactory = []() -> QCoro::Task<QString> {
            co_return QStringLiteral("token");
        };
        auto connection = signalr::HubConnectionBuilder()
                              .withUrl(raw.url(), options)
                              .withClock(std::make_shared<SignalRClock>(clock))
                              .build();
        // The gate's objectNameChanged signal wakes the held handler; the loop checks open after
        // each wake, so it resumes only once open is true.
        QObject gate;
        bool open = false;
        // The handler suspends, and the later "m" records stay unhandled until it returns, since
        // seen stays empty until the gate opens.
        connection->onAsync(QStringLiteral("slow"), [&](const QJsonArray&) -> QCoro::Task<void> {
            while (!open) co_await qCoro(&gate, &QObject::objectNameChanged);
        });
        QStringList seen;
        connection->on(QStringLiteral("m"),
                       [&](const QJsonArray& args) { seen << args.at(0).toString(); });
        runTask(connection->start());
        QVERIFY(raw.handshakeDone());
        // The slow invocation goes first, so every later record waits behind it.
        raw.write(RawHubServer::textFrame(
            signalr::JsonHubProtocol::writeInvocation(QStringLiteral("slow"), {})));
        QStringList sent;
        // Each record carries about 1 MiB of padding, so the 64 records are far more than the
        // waiting limit.
        const QString pad(1024 * 1024, QLatin1Char('p'));
        for (int i = 0; i < 64; ++i) {
            sent << QString::number(i);
            raw.write(RawHubServer::textFrame(signalr::JsonHubProtocol::writeInvocation(
                QStringLiteral("m"), QJsonArray{sent.last(), pad})));
        }
        // Waits up to 20 s for the client's queue to reach MaxWaitingBytes, where it should stop
        // reading.
        QTRY_VERIFY_WITH_TIMEOUT(
            connection->waitingBytes() >= signalr::HubConnection::MaxWaitingBytes, 20000);
        // Given the time to take all of it, a client that kept reading would.
        const bool tookAll = QTest::qWaitFor([&] { return raw.unwritten() == 0; }, 3000);
        // The raw server still holds bytes it could not write, so the client stopped taking them.
        QVERIFY(!tookAll);
        // The queue may pass the limit by what was already read, but must stay within three times
        // it.
        QVERIFY2(connection->waitingBytes() <= 3 * signalr::HubConnection::MaxWaitingBytes,
                 qPrintable(QString::number(connection->waitingBytes())));
        QVERIFY(seen.isEmpty());
        // open is set before the signal fires, because the handler checks it right after waking.
        open = true;
        gate.setObjectName(QStringLiteral("open"));
        // All 64 records arrive, in the order sent, once the handler returns.
        QTRY_COMPARE_WITH_TIMEOUT(seen, sent, 60000);
        QCOMPARE(connection->state(), HubConnectionState::Connected);
        // After the burst the queue is fully drained.
        QCOMPARE(connection->waitingBytes(), qsizetype(0));
    }

    void stalledServerIsDetected() {
        HubEnv env;
        // The policy allows one retry, after 0 ms.
        auto connection = env.build(std::make_shared<ScriptedRetryPolicy>(QList<qint64>{0}));
        runTask(connection->start());
        const QString first = env.onlyConnection();
        // The stalled hub stops sending to this connection, so only the client's server timeout
        // can notice.
        env.hub->stall(first);
        // At 29999 ms the client is still connected; one more millisecond reaches the timeout and
        // starts reconnecting.
        env.clock.advance(std::chrono::milliseconds(29999));
        QCOMPARE(connection->state(), HubConnectionState::Connected);
        env.clock.advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(connection->state(), HubConnectionState::Reconnecting);
        QCOMPARE(env.reconnecting,
                 QStringList{QStringLiteral(
                     "Server timeout elapsed without receiving a message from the server.")});
        // Advancing by zero lets the 0 ms retry delay run.
        env.clock.advance(std::chrono::milliseconds(0));
        QTRY_COMPARE(connection->state(), HubConnectionState::Connected);
        QCOMPARE(env.reconnected.size(), 1);
        QVERIFY(env.hub->connectionIds().contains(env.reconnected.first()));
        // The reconnection is a new connection on the hub, not the stalled one resumed.
        QVERIFY(env.reconnected.first() != first);
        runTask(connection->stop());
    }

    // A server that sends no pings: over long polling the poll replies are the keep-alive, over
    // WebSockets the silence is a server timeout.
    void idleServerWithoutPings_data() {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<bool>("staysConnected");
        QTest::newRow("long polling") << "LongPolling" << true;
        QTest::newRow("WebSockets") << "WebSockets" << false;
    }
    void idleServerWithoutPings() {
        QFETCH(QString, transport);
        QFETCH(bool, staysConnected);
        HubEnv env;
        env.hub->transports = QStringList{transport};
        // With a keep-alive interval of 0 the hub sends no pings.
        env.hub->keepAliveIntervalMs = 0;
        env.hub->pollHoldMs = 50;
        auto connection = env.build();
        runTask(connection->start());
        const QString id = env.onlyConnection();
        QVERIFY(!id.isEmpty());
        // One millisecond past the server timeout.
        env.clock.advance(std::chrono::milliseconds(signalr::HubConnection::ServerTimeoutMs + 1));
        if (staysConnected) {
            // Some empty poll replies go by.
            const QString path = QString::fromLatin1(FakeHub::Path);
            const int polls = env.server.requestCount("GET", path);
            // At least three more polls after passing the timeout show the long-polling connection
            // keeps going on empty replies.
            QTRY_VERIFY(env.server.requestCount("GET", path) >= polls + 3);
            QCOMPARE(connection->state(), signalr::HubConnectionState::Connected);
            QCOMPARE(env.hub->connectionIds(), QStringList{id});
            QVERIFY(env.closed.isEmpty());
        } else {
            // The WebSocket row ends disconnected after the same silence.
            QTRY_COMPARE(connection->state(), signalr::HubConnectionState::Disconnected);
        }
        runTask(connection->stop());
    }

    void splitAndCoalescedFrames_data() {
        QTest::addColumn<QString>("transport");
        QTest::newRow("WebSockets") << "WebSockets";
        QTest::newRow("long polling") << "LongPolling";
    }
    // Checks that records are cut out of the byte stream correctly on each transport: sent with
    // the handshake reply, split at set byte offsets, and several in one write.
    void splitAndCoalescedFrames() {
        QFETCH(QString, transport);
        HubEnv env;
        env.hub->transports = {transport};
        // A record in the same write as the handshake reply must be handled, not dropped with the
        // handshake bytes.
        env.hub->recordsWithHandshake = {
            "{\"type\":1,\"target\":\"e\",\"arguments\":[\"with the handshake\"]}"};
        auto connection = env.build();
        QList<QJsonArray> calls;
        connection->on("e", [&](const QJsonArray& args) { calls << args; });
        runTask(connection->start());
        QTRY_COMPARE(calls.size(), 1);
        const QString id = env.onlyConnection();

        // The next record is written in pieces at these byte offsets, and its non-ASCII argument
        // puts multi-byte characters in it, so reassembly must work on bytes.
        env.hub->setSplitOffsets({1, 7, 20, 21, 40});
        env.hub->invokeClient(id, "e", {"کانال عمومی", QJsonObject{{"n", 1}}});
        QTRY_COMPARE(calls.size(), 2);
        env.hub->setSplitOffsets({});

        env.hub->setCoalesce(true);
        env.hub->invokeClient(id, "e", {1});
        env.hub->invokeClient(id, "e", {2});
        // A type 6 record (ping) between invocations must not produce a call.
        env.hub->sendRecord(id, "{\"type\":6}");
        env.hub->invokeClient(id, "e", {3});
        // The hub keeps the records in this process until the flush: none is on the wire.
        drainEvents();
        QCOMPARE(calls.size(), 2);
        env.hub->flush(id);
        // Two earlier calls plus the three coalesced invocations make 5.
        QTRY_COMPARE(calls.size(), 5);
        env.hub->setCoalesce(false);
        // The calls come in the order sent, the ping leaving no trace.
        QCOMPARE(waitForText(calls),
                 (QStringList{"[\"with the handshake\"]", "[\"کانال عمومی\",{\"n\":1}]", "[1]",
                              "[2]", "[3]"}));
        runTask(connection->stop());
    }

    void serverClose_data() {
        QTest::addColumn<bool>("allowReconnect");
        QTest::newRow("allowReconnect") << true;
        QTest::newRow("no reconnect") << false;
    }
    void serverClose() {
        QFETCH(bool, allowReconnect);
        HubEnv env;
        // The policy allows one retry, after 0 ms, for the row that permits reconnecting.
        auto connection = env.build(std::make_shared<ScriptedRetryPolicy>(QList<qint64>{0}));
        runTask(connection->start());
        env.hub->closeConnection(env.onlyConnection(), QStringLiteral("Going away"),
                                 allowReconnect);
        const QString reason = QStringLiteral("Server returned an error on close: Going away");
        if (allowReconnect) {
            // A close that allows reconnecting sends the client to Reconnecting with the server's
            // reason.
            QTRY_COMPARE(connection->state(), HubConnectionState::Reconnecting);
            QCOMPARE(env.reconnecting, QStringList{reason});
            env.clock.advance(std::chrono::milliseconds(0));
            QTRY_COMPARE(connection->state(), HubConnectionState::Connected);
            // A successful reconnection raises no closed event.
            QCOMPARE(env.closed, QStringList());
            runTask(connection->stop());
        } else {
            QTRY_COMPARE(connection->state(), HubConnectionState::Disconnected);
            QCOMPARE(env.closed, QStringList{reason});
            QCOMPARE(env.reconnecting, QStringList());
            // Without permission to reconnect there is no second negotiation.
            QCOMPARE(env.hub->negotiations().size(), 1);
        }
    }

    void reconnectFollowsPolicyWithFreshTokens() {
        HubEnv env;
        // Retry delays 0, 2000, 5000 and 10000 ms; only the first three are used here.
        auto policy = std::make_shared<ScriptedRetryPolicy>(QList<qint64>{0, 2000, 5000, 10000});
        auto connection = env.build(policy);
        QList<QJsonArray> calls;
        connection->on("e", [&](const QJsonArray& args) { calls << args; });
        runTask(connection->start());
        QCOMPARE(env.tokenCalls, 2);
        // A deferred result keeps the invocation pending, so it is in flight when the connection
        // drops.
        env.hub->onMethod("Slow", [](const FakeHubCall&) { return FakeHubResult::deferred(); });
        QSignalSpy calledSlow(env.hub, &FakeHub::invocationReceived);
        auto pending = connection->invoke("Slow", {});
        QTRY_COMPARE(calledSlow.size(), 1);

        // The next two token uses are refused, so the first two reconnect attempts fail with 401.
        env.hub->refuseTokens(2);
        env.hub->drop(env.onlyConnection());
        QTRY_COMPARE(connection->state(), HubConnectionState::Reconnecting);
        // The pending invocation fails once the connection is lost rather than waiting for the
        // reconnection.
        QVERIFY_THROWS_EXCEPTION(HubException, runTask(std::move(pending)));

        env.clock.advance(std::chrono::milliseconds(0));  // attempt 1: token refused
        QTRY_COMPARE(env.hub->negotiations().size(), 2);
        // The policy was consulted once on the drop and again after the first failed attempt.
        QTRY_COMPARE(policy->contexts.size(), size_t(2));
        env.clock.advance(std::chrono::milliseconds(1999));
        // At 1999 ms no new attempt has started; the full 2000 ms delay is kept.
        QCOMPARE(env.hub->negotiations().size(), 2);
        env.clock.advance(std::chrono::milliseconds(1));  // attempt 2: refused
        QTRY_COMPARE(env.hub->negotiations().size(), 3);
        QTRY_COMPARE(policy->contexts.size(), size_t(3));
        env.clock.advance(std::chrono::milliseconds(4999));
        QCOMPARE(env.hub->negotiations().size(), 3);
        env.clock.advance(std::chrono::milliseconds(1));  // attempt 3: accepted
        QTRY_COMPARE(connection->state(), HubConnectionState::Connected);

        QCOMPARE(env.reconnected.size(), 1);
        // Every negotiation and every connection asked the factory.
        QCOMPARE(env.tokenCalls, 2 + 1 + 1 + 2);
        QCOMPARE(policy->contexts[1].retryReason.statusCode(), 401);
        QCOMPARE(policy->contexts[2].retryReason.statusCode(), 401);
        // Elapsed time counts from the start of reconnecting: the 0 ms and 2000 ms delays give
        // 2000 at the third consultation.
        QCOMPARE(policy->contexts[2].elapsedMilliseconds, 2000);
        // Handlers survive the reconnection.
        env.hub->invokeClient(env.onlyConnection(), "e", {"after"});
        QTRY_COMPARE(calls.size(), 1);
        runTask(connection->stop());
    }
};

DUNAP_TEST_MAIN(TestSignalRTransports)
#include "tst_signalr_transports.moc"

// Conformance of the JSON hub protocol as the hub connection speaks it: handshake,
// framing, message types, invalid messages and completion rules.
#include <QtTest>

#include "fake_connection.h"
#include "support/fuzz_repro.h"
#include "support/test_environment.h"

using signalr::HubConnectionState;
using signalr::HubException;

// Drives the hub connection through HubFixture's fake transport and checks what it writes and how
// it reacts to server frames under the JSON hub protocol. Each data-driven slot pairs a _data
// table of raw frames or records with a test that feeds them through current().receive() after
// start() or connect(). The tests then compare handler calls, the connection state, closedErrors
// and the results of pending invoke tasks. Handler calls are collected as compact JSON array text
// joined by '|', so the order and content of every delivered invocation are checked in one
// comparison. The metatype declaration lets QList<QByteArray> serve as a QTest data column.
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// An empty list gives an empty string, which matches rows that expect no calls; for the calls [1]
// and [2] the result is "[1]|[2]".
QString callsText(const QStringList& calls) {
    return calls.join(QLatin1Char('|'));
}

}  // namespace

class TestHubProtocol : public QObject {
    Q_OBJECT

  private slots:
    // The first bytes written on the new connection must be the handshake request, ending in the
    // 0x1E record separator, and connect() must end in the Connected state.
    void handshakeRequestIsJsonVersionOne() {
        HubFixture f;
        f.connect();
        QCOMPARE(f.current().sent.first(), QByteArray("{\"protocol\":\"json\",\"version\":1}\x1e"));
        QCOMPARE(f.hub->state(), HubConnectionState::Connected);
    }

    // Each row gives the server's frames after the handshake request. Success rows may also carry
    // invocations in the same stream, which shows that the bytes after the reply are still read as
    // records.
    void handshake_data() {
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<QString>("error");  // empty: the start succeeds
        QTest::addColumn<QString>("calls");  // invocations seen by the handler of "m"

        QTest::newRow("empty reply") << QList<QByteArray>{rec("{}")} << QString() << QString();
        QTest::newRow("unknown fields ignored")
            << QList<QByteArray>{rec("{\"minorVersion\":3}")} << QString() << QString();
        // The reply arrives in three pieces, with the 0x1E separator alone in the last frame, so
        // the reply must be buffered until the separator appears.
        QTest::newRow("reply split across frames")
            << QList<QByteArray>{QByteArray("{"), QByteArray("}"), QByteArray("\x1e")} << QString()
            << QString();
        // Both invocations follow the reply in the same frame and must reach the handler in order,
        // giving "[1]|[2]".
        QTest::newRow("records after the reply in the same frame")
            << QList<QByteArray>{rec("{}") +
                                 rec("{\"type\":1,\"target\":\"m\",\"arguments\":[1]}") +
                                 rec("{\"type\":1,\"target\":\"m\",\"arguments\":[2]}")}
            << QString() << QStringLiteral("[1]|[2]");
        // Only the start of the thrown message is compared, so the server's text must follow this
        // fixed prefix.
        QTest::newRow("server error")
            << QList<QByteArray>{rec("{\"error\":\"Requested protocol 'json' is not available.\"}")}
            << QStringLiteral(
                   "Server returned handshake error: Requested protocol 'json' is not available.")
            << QString();
        // A ping record (type 6) in place of the reply fails the start, although after the
        // handshake the same record would be ignored.
        QTest::newRow("a message instead of the reply")
            << QList<QByteArray>{rec("{\"type\":6}")}
            << QStringLiteral("Expected a handshake response from the server.") << QString();
        // Types an int cannot hold are unknown types, ignored like any other.
        QTest::newRow("type beyond the int range (fuzz repro)")
            << QList<QByteArray>{fuzzRepro("hub/huge-type.records") +
                                 rec("{\"type\":1,\"target\":\"m\",\"arguments\":[1]}")}
            << QString() << QStringLiteral("[1]");
        // 1e300 and -1e300 lie outside the int range in both directions, so both records are
        // skipped and only the invocation with [2] reaches the handler.
        QTest::newRow("type far beyond, and negative")
            << QList<QByteArray>{rec("{}") + rec("{\"type\":1e300}") + rec("{\"type\":-1e300}") +
                                 rec("{\"type\":1,\"target\":\"m\",\"arguments\":[2]}")}
            << QString() << QStringLiteral("[2]");
        // Only the message prefix is compared, so any parser detail after it is allowed.
        QTest::newRow("not json") << QList<QByteArray>{rec("hello")}
                                  << QStringLiteral("Error parsing handshake response")
                                  << QString();
    }
    // The handler is registered before start() so that records arriving right after the reply can
    // be delivered. The test waits until the handshake request has been written, then feeds the
    // row's frames and runs the start task.
    void handshake() {
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QString, error);
        QFETCH(QString, calls);
        HubFixture f;
        QStringList seen;
        f.hub->on(QStringLiteral("m"), [&](const QJsonArray& args) {
            seen << QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
        });
        auto task = f.hub->start();
        // Frames fed before the connection exists or before the request is sent would not test the
        // reply path, so the test waits for both conditions.
        QTRY_VERIFY_WITH_TIMEOUT(!f.connections.empty() && !f.current().sent.isEmpty(), kHubWaitMs);
        for (const QByteArray& frame : frames) f.current().receive(frame);
        QString thrown;
        // A HubException from the start task is captured as text, so success rows and failure rows
        // share one check path.
        try {
            runTask(std::move(task), kHubWaitMs);
        } catch (const HubException& e) {
            thrown = e.message();
        }
        if (error.isEmpty()) {
            QCOMPARE(thrown, QString());
            QCOMPARE(f.hub->state(), HubConnectionState::Connected);
        } else {
            // On failure the connection must also be Disconnected, with its transport ended.
            QVERIFY2(thrown.startsWith(error), qPrintable(thrown));
            QCOMPARE(f.hub->state(), HubConnectionState::Disconnected);
            QVERIFY(f.current().ended);
            QCOMPARE(f.closedErrors, QStringList());  // a failed start is not a close
        }
        // This comparison runs for every row, so failure rows also prove that no invocation was
        // delivered.
        QCOMPARE(callsText(seen), calls);
    }

    // The rows cut the same two records, a and b, at different byte offsets. They check that the
    // reader joins records split across frames and separates several records held in one frame.
    void framing_data() {
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<QString>("calls");

        const QByteArray a = rec("{\"type\":1,\"target\":\"m\",\"arguments\":[\"a\"]}");
        // This record targets "M" to exercise case-insensitive matching, and it carries a
        // non-ASCII UTF-8 string that must come through decoding intact in the handler's compact
        // JSON text.
        const QByteArray b =
            rec("{\"type\":1,\"target\":\"M\",\"arguments\":[{\"k\":"
                "\"\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85\"}]}");
        QTest::newRow("one record per frame")
            << QList<QByteArray>{a, b} << QStringLiteral("[\"a\"]|[{\"k\":\"سلام\"}]");
        QTest::newRow("several records in one frame")
            << QList<QByteArray>{a + b + a} << QStringLiteral("[\"a\"]|[{\"k\":\"سلام\"}]|[\"a\"]");
        // Record a is cut at bytes 5 and 25, so no single piece holds a complete record.
        QTest::newRow("a record split across three frames")
            << QList<QByteArray>{a.left(5), a.mid(5, 20), a.mid(25)} << QStringLiteral("[\"a\"]");
        // chopped(1) removes the last byte of a, which the row name treats as the separator. The
        // record is delivered only when that byte arrives in the next frame.
        QTest::newRow("the separator alone in the next frame")
            << QList<QByteArray>{a.chopped(1), QByteArray("\x1e")} << QStringLiteral("[\"a\"]");
        // The first frame holds all of a plus the first 10 bytes of b, so a is delivered at once
        // and b only after its remainder arrives.
        QTest::newRow("a frame ending inside the second record")
            << QList<QByteArray>{a + b.left(10), b.mid(10)}
            << QStringLiteral("[\"a\"]|[{\"k\":\"سلام\"}]");
        // Zero-length frames before and after the record must neither produce records nor disturb
        // the buffered bytes.
        QTest::newRow("empty frames")
            << QList<QByteArray>{QByteArray(), a, QByteArray()} << QStringLiteral("[\"a\"]");
        QTest::newRow("name matched ignoring case")
            << QList<QByteArray>{rec("{\"type\":1,\"target\":\"M\",\"arguments\":[]}")}
            << QStringLiteral("[]");
        QTest::newRow("no arguments reads as an empty list")
            << QList<QByteArray>{rec("{\"type\":1,\"target\":\"m\"}")} << QStringLiteral("[]");
        // "mm" must not reach the handler registered for "m".
        QTest::newRow("other handlers' names are not delivered")
            << QList<QByteArray>{rec("{\"type\":1,\"target\":\"mm\",\"arguments\":[1]}"), a}
            << QStringLiteral("[\"a\"]");
        // Types 6, 2, 4, 5 and 99 are all skipped without closing the connection, and only the
        // final record a is delivered.
        QTest::newRow("ping, stream and unknown types ignored")
            << QList<QByteArray>{rec("{\"type\":6}") +
                                 rec("{\"type\":2,\"invocationId\":\"1\",\"item\":1}") +
                                 rec("{\"type\":4,\"invocationId\":\"1\",\"target\":\"m\","
                                     "\"arguments\":[]}") +
                                 rec("{\"type\":5,\"invocationId\":\"1\"}") +
                                 rec("{\"type\":99,\"x\":1}") + a}
            << QStringLiteral("[\"a\"]");
    }
    // Unlike handshake(), connect() completes the handshake first, so every frame is read purely
    // as message records. The connection must stay Connected after each row.
    void framing() {
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QString, calls);
        HubFixture f;
        QStringList seen;
        f.hub->on(QStringLiteral("m"), [&](const QJsonArray& args) {
            seen << QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
        });
        f.connect();
        for (const QByteArray& frame : frames) f.current().receive(frame);
        QCOMPARE(callsText(seen), calls);
        QCOMPARE(f.hub->state(), HubConnectionState::Connected);
    }

    // One shared handler object is registered under two names that differ only in case, and again
    // under a longer name. The PRESENCESYNC invocation matches the first two names ignoring case,
    // yet the test expects one run rather than one run per registration. The longer name does not
    // match at all.
    void sameHandlerRegisteredOncePerName() {
        HubFixture f;
        int runs = 0;
        auto handler = std::make_shared<const signalr::HubConnection::MethodHandler>(
            [&](const QJsonArray&) { ++runs; });
        f.hub->on(QStringLiteral("presenceSync"), handler);
        f.hub->on(QStringLiteral("PresenceSync"), handler);
        f.hub->on(QStringLiteral("presenceSynced"), handler);
        f.connect();
        f.current().receive(rec("{\"type\":1,\"target\":\"PRESENCESYNC\",\"arguments\":[]}"));
        QCOMPARE(runs, 1);
    }

    // Each row is a single record that breaks a rule of the protocol, and any of them must close
    // the connection with an error beginning "Invalid".
    void invalidMessages_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("not json") << rec("{\"type\":1,");
        QTest::newRow("not an object") << rec("[1,2]");
        QTest::newRow("no type") << rec("{\"target\":\"m\"}");
        QTest::newRow("type as text") << rec("{\"type\":\"1\"}");
        // 1.5 is a number but not a whole one, so it is not a valid type.
        QTest::newRow("fractional type") << rec("{\"type\":1.5}");
        QTest::newRow("invocation without target") << rec("{\"type\":1,\"arguments\":[]}");
        QTest::newRow("invocation with an empty target")
            << rec("{\"type\":1,\"target\":\"\",\"arguments\":[]}");
        QTest::newRow("invocation id not a text")
            << rec("{\"type\":1,\"target\":\"m\",\"invocationId\":1}");
        QTest::newRow("arguments not a list")
            << rec("{\"type\":1,\"target\":\"m\",\"arguments\":{}}");
        QTest::newRow("completion without id") << rec("{\"type\":3,\"result\":1}");
        // A completion may carry a result or an error, never both.
        QTest::newRow("completion with result and error")
            << rec("{\"type\":3,\"invocationId\":\"1\",\"result\":1,\"error\":\"e\"}");
        QTest::newRow("completion error not a text")
            << rec("{\"type\":3,\"invocationId\":\"1\",\"error\":5}");
        QTest::newRow("close error not a text") << rec("{\"type\":7,\"error\":true}");
    }
    // An invoke is left pending before the bad record, so the test can check that closing on a
    // protocol error also fails outstanding invocations with HubException.
    void invalidMessages() {
        QFETCH(QByteArray, record);
        HubFixture f;
        int calls = 0;
        f.hub->on(QStringLiteral("m"), [&](const QJsonArray&) { ++calls; });
        f.connect();
        auto pending = f.hub->invoke(QStringLiteral("Echo"));
        // A valid record after the bad one must not be read any more.
        f.current().receive(record + rec("{\"type\":1,\"target\":\"m\",\"arguments\":[]}"));
        // The close may happen asynchronously, so the state is polled for up to kHubWaitMs.
        QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Disconnected, kHubWaitMs);
        QCOMPARE(calls, 0);
        // Exactly one close error is expected, even though a second record follows the bad one in
        // the same frame.
        QCOMPARE(f.closedErrors.size(), 1);
        QVERIFY2(f.closedErrors.first().startsWith(QStringLiteral("Invalid")),
                 qPrintable(f.closedErrors.first()));
        QVERIFY_THROWS_EXCEPTION(HubException, runTask(std::move(pending), kHubWaitMs));
    }

    // Invocation ids are decimal strings counted from "1" in call order, and send() writes the
    // same shape without an id.
    void invocationWireFormat() {
        HubFixture f;
        f.connect();
        auto first = f.hub->invoke(QStringLiteral("JoinChannel"), QJsonArray{QStringLiteral("c1")});
        auto second = f.hub->invoke(QStringLiteral("UpdateVoiceState"), QJsonArray{true, false});
        runTask(f.hub->send(QStringLiteral("Typing"), QJsonArray{1}), kHubWaitMs);
        const auto messages = f.current().sentMessages();
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages[0], (QJsonObject{{"type", 1},
                                           {"target", "JoinChannel"},
                                           {"arguments", QJsonArray{"c1"}},
                                           {"invocationId", "1"}}));
        QCOMPARE(messages[1].value("invocationId").toString(), QStringLiteral("2"));
        // A send carries no id and waits for nothing.
        QCOMPARE(messages[2],
                 (QJsonObject{{"type", 1}, {"target", "Typing"}, {"arguments", QJsonArray{1}}}));
        // The completions arrive in reverse call order, which shows that results are matched by
        // invocationId rather than by arrival order.
        f.current().receive(rec("{\"type\":3,\"invocationId\":\"2\"}") +
                            rec("{\"type\":3,\"invocationId\":\"1\",\"result\":7}"));
        QCOMPARE(runTask(std::move(first), kHubWaitMs), QJsonValue(7));
        // The completion for id "2" had no result field, so the awaited value is undefined rather
        // than null.
        QVERIFY(runTask(std::move(second), kHubWaitMs).isUndefined());
    }

    // Every row answers invocation id "1", the id taken by the single invoke in completion(). The
    // row gives the value or the error message the task must yield.
    void completion_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QJsonValue>("result");
        QTest::addColumn<QString>("error");
        QTest::newRow("number") << rec("{\"type\":3,\"invocationId\":\"1\",\"result\":42}")
                                << QJsonValue(42) << QString();
        QTest::newRow("object") << rec("{\"type\":3,\"invocationId\":\"1\",\"result\":{\"a\":[1]}}")
                                << QJsonValue(QJsonObject{{"a", QJsonArray{1}}}) << QString();
        QTest::newRow("null") << rec("{\"type\":3,\"invocationId\":\"1\",\"result\":null}")
                              << QJsonValue(QJsonValue::Null) << QString();
        // A missing result field yields Undefined, which is distinct from the explicit null in the
        // previous row.
        QTest::newRow("no result") << rec("{\"type\":3,\"invocationId\":\"1\"}")
                                   << QJsonValue(QJsonValue::Undefined) << QString();
        QTest::newRow("error")
            << rec("{\"type\":3,\"invocationId\":\"1\",\"error\":\"Not allowed\"}") << QJsonValue()
            << QStringLiteral("Not allowed");
        // The completion for an id no caller waits on is skipped, and the following completion
        // still resolves the call with 2.
        QTest::newRow("an unknown id first is ignored")
            << rec("{\"type\":3,\"invocationId\":\"99\",\"result\":1}") +
                   rec("{\"type\":3,\"invocationId\":\"1\",\"result\":2}")
            << QJsonValue(2) << QString();
        // The protocol error reaches the pending task as its exception message.
        QTest::newRow("result and error is a protocol error")
            << rec("{\"type\":3,\"invocationId\":\"1\",\"result\":1,\"error\":\"x\"}")
            << QJsonValue()
            << QStringLiteral("Invalid payload for Completion message: both result and error.");
    }
    void completion() {
        QFETCH(QByteArray, reply);
        QFETCH(QJsonValue, result);
        QFETCH(QString, error);
        HubFixture f;
        f.connect();
        auto task = f.hub->invoke(QStringLiteral("Echo"));
        f.current().receive(reply);
        QString thrown;
        QJsonValue value;
        try {
            value = runTask(std::move(task), kHubWaitMs);
        } catch (const HubException& e) {
            thrown = e.message();
        }
        QCOMPARE(thrown, error);
        if (error.isEmpty()) {
            QCOMPARE(value, result);
            QCOMPARE(value.isUndefined(), result.isUndefined());
        }
    }

    // The rows register no handler, a handler that returns, or a handler that throws for "ask". In
    // every case, a server invocation that carries an id must be answered with a completion error
    // for that id.
    void serverInvocationWithIdGetsCompletion_data() {
        QTest::addColumn<QString>("handler");  // none, ok, throws
        QTest::addColumn<QJsonObject>("completion");
        // Handlers return no value: the answer official clients give to such a handler.
        QTest::newRow("handled without a result")
            << "ok"
            << QJsonObject{{"type", 3},
                           {"invocationId", "s1"},
                           {"error", "Client didn't provide a result."}};
        QTest::newRow("no handler") << "none"
                                    << QJsonObject{{"type", 3},
                                                   {"invocationId", "s1"},
                                                   {"error", "Client didn't provide a result."}};
        // The exception's what() text becomes the completion's error.
        QTest::newRow("handler throws")
            << "throws"
            << QJsonObject{{"type", 3}, {"invocationId", "s1"}, {"error", "handler failed"}};
    }
    // The test waits for the first sent message, compares it whole with the row's completion, and
    // checks that the connection stays Connected, so even a throwing handler does not close it.
    void serverInvocationWithIdGetsCompletion() {
        QFETCH(QString, handler);
        QFETCH(QJsonObject, completion);
        HubFixture f;
        if (handler == "ok") f.hub->on("ask", [](const QJsonArray&) {});
        if (handler == "throws")
            f.hub->on("ask", [](const QJsonArray&) { throw std::runtime_error("handler failed"); });
        f.connect();
        f.current().receive(
            rec("{\"type\":1,\"target\":\"ask\",\"arguments\":[],\"invocationId\":\"s1\"}"));
        QTRY_COMPARE_WITH_TIMEOUT(f.current().sentMessages().size(), 1, kHubWaitMs);
        QCOMPARE(f.current().sentMessages().first(), completion);
        QCOMPARE(f.hub->state(), HubConnectionState::Connected);
    }

    // Without an invocationId, even an unknown target gets no reply. settle() is called before
    // counting so that a late send would still be seen.
    void invocationWithoutIdGetsNoCompletion() {
        HubFixture f;
        f.connect();
        f.current().receive(rec("{\"type\":1,\"target\":\"unknown\",\"arguments\":[]}"));
        HubFixture::settle();
        QCOMPARE(f.current().sentMessages().size(), 0);
    }
};

DUNAP_TEST_MAIN(TestHubProtocol)
#include "tst_hub_protocol.moc"

// Messages reach their handlers in the order they were received, whatever their size: large
// records are parsed on a worker and asynchronous handlers hold what comes after them.
#include <QCoroSignal>
#include <QThreadPool>
#include <QtTest>
#include <algorithm>
#include <optional>

#include "core/utils/async_event.h"
#include "fake_connection.h"
#include "support/pool_hold.h"
#include "support/property_check.h"
#include "support/test_environment.h"

using signalr::HubConnection;
using signalr::HubConnectionState;
using signalr::HubException;

Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// An invocation of "m" whose first argument is `tag`, padded to a worker's parse when large.
QByteArray tagged(const char* tag, bool large = false) {
    QJsonArray arguments{QString::fromLatin1(tag)};
    if (large) arguments.append(QString(HubConnection::WorkerParseBytes, QLatin1Char('p')));
    return signalr::JsonHubProtocol::writeInvocation(QStringLiteral("m"), arguments);
}

QString tooLargeError() {
    return QStringLiteral("A hub record is larger than %1 bytes.")
        .arg(signalr::RecordBuffer::maxRecordBytes);
}

QByteArray large(const char* tag) {
    return tagged(tag, true);
}

// Lets every worker's parse end and its result be handed over.
void finishWorkers() {
    QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    HubFixture::settle();
}

// Records what reaches "m" (its tag) and the closed callback, in one list.
struct OrderFixture : HubFixture {
    OrderFixture() {
        hub->on(QStringLiteral("m"),
                [this](const QJsonArray& args) { seen << args.at(0).toString(); });
        hub->onClosed([this](const std::optional<QString>&) { seen << QStringLiteral("closed"); });
    }
    QString seenText() const { return seen.join(QLatin1Char('|')); }
    QStringList seen;
};

// A gate an asynchronous handler waits at until the test opens it.
class Gate : public QObject {
    Q_OBJECT
  signals:
    void opened();
};

}  // namespace

class TestHubOrder : public QObject {
    Q_OBJECT

  private slots:
    void largeAndSmallRecordsKeepTheirOrder_data() {
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<QString>("atOnce");  // handled before the event loop runs again
        QTest::addColumn<QString>("calls");
        QTest::newRow("a large record between small ones in one frame")
            << QList<QByteArray>{tagged("a") + large("b") + tagged("c")} << "a"
            << "a|b|c";
        QTest::newRow("small frames after a large one wait for it")
            << QList<QByteArray>{large("a"), tagged("b"), tagged("c")} << ""
            << "a|b|c";
        QTest::newRow("two large records in a row")
            << QList<QByteArray>{large("a") + large("b"), tagged("c"), large("d")} << ""
            << "a|b|c|d";
        QTest::newRow("a large record split across frames")
            << QList<QByteArray>{tagged("a") + large("b").left(1000), large("b").mid(1000),
                                 tagged("c")}
            << "a"
            << "a|b|c";
        QTest::newRow("small records alone are handled at once")
            << QList<QByteArray>{tagged("a"), tagged("b") + tagged("c")} << "a|b|c"
            << "a|b|c";
    }
    void largeAndSmallRecordsKeepTheirOrder() {
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QString, atOnce);
        QFETCH(QString, calls);
        OrderFixture f;
        f.connect();
        for (const QByteArray& frame : frames) f.current().receive(frame);
        // At least what came before the first large record; a parse may already be done.
        const QString handled = f.seenText();
        QVERIFY2(handled.left(atOnce.size()) == atOnce && calls.left(handled.size()) == handled,
                 qPrintable(f.seenText()));
        QTRY_COMPARE_WITH_TIMEOUT(f.seenText(), calls, 10000);
        QCOMPARE(f.hub->state(), HubConnectionState::Connected);
    }

    // Any mix of sizes, cut into frames anywhere: handled in the order sent, and what has
    // been handled at any moment is a beginning of it.
    void orderHoldsForAnySizesAndFrames() {
        QVERIFY(propertyHolds(
            "hub records keep their order",
            [] {
                const int count = *rc::gen::inRange(1, 7);
                QByteArray bytes;
                QStringList sent;
                std::vector<int> kinds;
                std::vector<int> cuts;
                for (int i = 0; i < count; ++i) {
                    const bool big = *anyOf(2) == 0;
                    kinds.push_back(big);
                    const QByteArray tag = QByteArray::number(i);
                    bytes += tagged(tag.constData(), big);
                    sent << QString::fromLatin1(tag);
                    // Frames end between records or anywhere inside one.
                    if (*anyOf(2) == 0) cuts.push_back(int(bytes.size()));
                }
                for (int extra = *anyOf(3); extra > 0; --extra)
                    cuts.push_back(*rc::gen::inRange(0, int(bytes.size())));
                std::sort(cuts.begin(), cuts.end());
                cuts.push_back(int(bytes.size()));
                RC_TAG(std::count(kinds.begin(), kinds.end(), 1) > 0 ? "with large" : "small only");
                OrderFixture f;
                f.connect();
                int from = 0;
                for (int cut : cuts) {
                    f.current().receive(bytes.mid(from, cut - from));
                    from = cut;
                    RC_ASSERT(sent.mid(0, f.seen.size()) == f.seen);
                }
                const QDeadlineTimer deadline(10000);
                while (f.seen.size() < sent.size() && !deadline.hasExpired())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                RC_ASSERT(f.seen == sent);
                RC_ASSERT(f.hub->state() == HubConnectionState::Connected);
            },
            30));
    }

    // Records of any size behind handlers held any while, with the connection stopped and
    // started again at any point (a sign-out, then a sign-in): each connection's records are
    // handled in the order sent, none of a stopped one after its stop, what waits is bounded
    // by asking the transport to pause, and the transport is never left paused once drained.
    void heldHandlersAndRestartsKeepOrderAndBound() {
        QVERIFY(propertyHolds(
            "held handlers keep the order and the bound",
            [] {
                OrderFixture f;
                // Each held handler waits for the gate open when it began; opening it sets
                // that one and hangs up a new one.
                auto gateShut = std::make_shared<AsyncEvent>();
                struct {
                    std::shared_ptr<AsyncEvent>* shut;
                    void opened() {
                        (*shut)->set();
                        *shut = std::make_shared<AsyncEvent>();
                    }
                } gate{&gateShut};
                f.hub->onAsync(QStringLiteral("slow"),
                               [&gateShut](const QJsonArray&) -> QCoro::Task<void> {
                                   const std::shared_ptr<AsyncEvent> held = gateShut;
                                   co_await *held;
                               });
                f.connect();
                QStringList sent;  // of the current connection
                const QString pad(HubConnection::MaxWaitingBytes / 6, QLatin1Char('p'));
                const int steps = *rc::gen::inRange(1, 40);
                int serial = 0;
                for (int step = 0; step < steps; ++step) {
                    // Weighted so that large records often pile up behind a held handler.
                    const int what = *rc::gen::weightedElement<int>(
                        {{2, 0}, {1, 1}, {6, 2}, {3, 4}, {1, 5}, {1, 6}, {1, 7}});
                    if (what <= 3) {  // a record: small, large, or a sixth of the bound
                        const QString tag = QString::number(serial++);
                        sent << tag;
                        QJsonArray arguments{tag};
                        if (what == 1)
                            arguments.append(
                                QString(HubConnection::WorkerParseBytes, QLatin1Char('p')));
                        if (what >= 2) arguments.append(pad);
                        f.current().receive(signalr::JsonHubProtocol::writeInvocation(
                            QStringLiteral("m"), arguments));
                    } else if (what == 4) {
                        f.current().receive(
                            rec("{\"type\":1,\"target\":\"slow\",\"arguments\":[]}"));
                    } else if (what == 5) {
                        gate.opened();
                    } else if (what == 6) {
                        HubFixture::settle();
                    } else {
                        RC_TAG("restarted");
                        runTask(f.hub->stop(), 5000);
                        const QStringList before = f.seen;
                        gate.opened();
                        finishWorkers();
                        // Nothing of the stopped connection is handled after its stop.
                        RC_ASSERT(f.seen == before);
                        RC_ASSERT(!f.current().pauses.endsWith(true));
                        f.seen.clear();
                        sent.clear();
                        f.connect();
                    }
                    const QStringList handled = [&] {
                        QStringList tags = f.seen;
                        tags.removeAll(QStringLiteral("closed"));
                        return tags;
                    }();
                    RC_ASSERT(sent.mid(0, handled.size()) == handled);
                    if (f.hub->waitingBytes() >= HubConnection::MaxWaitingBytes) {
                        RC_TAG("reached the bound");
                        RC_ASSERT(f.current().pauses.endsWith(true));
                    }
                }
                // The handlers go on: everything arrives and reading goes on.
                const QDeadlineTimer deadline(20000);
                while ((f.seen.size() < sent.size() || f.hub->waitingBytes() > 0) &&
                       !deadline.hasExpired()) {
                    gate.opened();
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                }
                // A held handler still running is let go before the case ends.
                gate.opened();
                HubFixture::settle();
                RC_ASSERT(f.seen == sent);
                RC_ASSERT(f.hub->waitingBytes() == 0);
                RC_ASSERT(!f.current().pauses.endsWith(true));
                RC_ASSERT(f.hub->state() == HubConnectionState::Connected);
            },
            40));
    }

    // A large record that is invalid ends the connection as a small one does, and nothing
    // after it is handled.
    void invalidLargeRecordEndsTheConnection_data() {
        QTest::addColumn<QByteArray>("record");
        const QString pad(HubConnection::WorkerParseBytes, QLatin1Char('p'));
        QByteArray cut = large("a");
        cut.chop(3);  // the closing brackets gone
        QTest::newRow("not json") << cut + '\x1e';
        QTest::newRow("invocation without target")
            << QJsonDocument(QJsonObject{{"type", 1}, {"arguments", QJsonArray{pad}}})
                       .toJson(QJsonDocument::Compact) +
                   '\x1e';
        QTest::newRow("arguments not a list")
            << QJsonDocument(QJsonObject{{"type", 1},
                                         {"target", "m"},
                                         {"arguments", QJsonObject{{"p", pad}}}})
                       .toJson(QJsonDocument::Compact) +
                   '\x1e';
    }
    void invalidLargeRecordEndsTheConnection() {
        QFETCH(QByteArray, record);
        QVERIFY(record.size() >= HubConnection::WorkerParseBytes);
        OrderFixture f;
        f.connect();
        auto pending = f.hub->invoke(QStringLiteral("Echo"));
        f.current().receive(record + tagged("after"));
        QTRY_COMPARE_WITH_TIMEOUT(f.hub->state(), HubConnectionState::Disconnected, 10000);
        QCOMPARE(f.seen, QStringList{QStringLiteral("closed")});
        QCOMPARE(f.closedErrors.size(), 1);
        QVERIFY2(f.closedErrors.first().startsWith(QStringLiteral("Invalid")),
                 qPrintable(f.closedErrors.first()));
        QVERIFY_THROWS_EXCEPTION(HubException, runTask(std::move(pending), kHubWaitMs));
    }

    // The record size bound holds for records parsed on a worker too; a refused one is said in
    // the log with what it was.
    void sizeBound_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QString>("calls");
        QTest::newRow("as large as allowed") << signalr::RecordBuffer::maxRecordBytes << "a|b";
        QTest::newRow("one byte more") << signalr::RecordBuffer::maxRecordBytes + 1 << "closed";
    }
    void sizeBound() {
        QFETCH(qsizetype, size);
        QFETCH(QString, calls);
        // The tag's record padded with blanks before its end, which JSON allows, to exactly
        // `size` bytes.
        QByteArray record = tagged("a");
        record.chop(1);
        record.insert(record.size() - 1, QByteArray(size - record.size(), ' '));
        QCOMPARE(record.size(), size);
        OrderFixture f;
        f.connect();
        if (calls == QLatin1String("closed"))
            QTest::ignoreMessage(
                QtWarningMsg,
                qPrintable(QStringLiteral("Refused a hub record of %1 bytes (type 1, target "
                                          "\"m\"); the bound is %2 bytes, the connection ends.")
                               .arg(size)
                               .arg(signalr::RecordBuffer::maxRecordBytes)));
        f.current().receive(record + '\x1e' + tagged("b"));
        QTRY_COMPARE_WITH_TIMEOUT(f.seenText(), calls, 10000);
        if (calls == QLatin1String("closed"))
            QCOMPARE(f.closedErrors, QStringList{tooLargeError()});
    }

    // The largest real record, a presence sync, passes whole: sent as a socket brings it, in
    // pieces, and read on while nothing waits before it (the bound on what waits is for
    // records behind others, not for the one arriving); the largest a user base of 300 000
    // with the longest status makes fits the bound.
    void presenceSyncPasses_data() {
        QTest::addColumn<int>("users");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("heldBefore");
        QTest::newRow("200 000 users") << 200000 << "online" << false;
        QTest::newRow("200 000 users behind a held handler") << 200000 << "online" << true;
        QTest::newRow("300 000 users, the longest status") << 300000 << "donotdisturb" << false;
    }
    void presenceSyncPasses() {
        QFETCH(int, users);
        QFETCH(QString, status);
        QFETCH(bool, heldBefore);
        // Ids of a UUID's length, made in order so the map is built by appending.
        QJsonObject map;
        for (int i = 0; i < users; ++i)
            map.insert(
                QStringLiteral("7d3e5f1a-2b4c-4d6e-8f0a-%1").arg(i, 12, 10, QLatin1Char('0')),
                status);
        const QByteArray record = signalr::JsonHubProtocol::writeInvocation(
            QStringLiteral("presenceStatusesSync"), QJsonArray{map});
        QVERIFY2(record.size() <= signalr::RecordBuffer::maxRecordBytes,
                 qPrintable(QString::number(record.size())));
        OrderFixture f;
        Gate gate;
        f.hub->onAsync(QStringLiteral("slow"), [&](const QJsonArray&) -> QCoro::Task<void> {
            co_await qCoro(&gate, &Gate::opened);
        });
        qsizetype applied = -1;
        f.hub->on(QStringLiteral("presenceStatusesSync"),
                  [&](const QJsonArray& args) { applied = args.at(0).toObject().size(); });
        f.connect();
        if (heldBefore)
            f.current().receive(rec("{\"type\":1,\"target\":\"slow\",\"arguments\":[]}"));
        // A socket's pieces, sent only while the hub reads: a pause that never ends hangs here.
        constexpr qsizetype piece = 64 * 1024;
        qsizetype sent = 0;
        const QDeadlineTimer deadline(60000);
        while (applied < 0 && !deadline.hasExpired()) {
            const bool paused = f.current().pauses.endsWith(true);
            if (!paused && sent < record.size()) {
                f.current().receive(record.mid(sent, piece));
                sent += piece;
            } else {
                if (heldBefore && paused) emit gate.opened();
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
        }
        QCOMPARE(applied, qsizetype(users));
        QCOMPARE(f.hub->state(), HubConnectionState::Connected);
        QVERIFY(!f.current().pauses.endsWith(true));
        QCOMPARE(f.hub->waitingBytes(), qsizetype(0));
    }

    // The connection ends while a large record is still being parsed.
    void endWhileParsing_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("calls");
        QTest::newRow("stopped: nothing more is handled") << 0 << "closed";
        // What came before the drop is still handled, then the close.
        QTest::newRow("the transport drops") << 1 << "a|b|closed";
        QTest::newRow("the hub connection destroyed") << 2 << "";
    }
    void endWhileParsing() {
        QFETCH(int, how);
        QFETCH(QString, calls);
        OrderFixture f;
        f.connect();
        // The parse waits in the pool's queue until the connection has ended: a busy machine
        // could otherwise run it, and hand "a" and "b" over, before the test ends anything.
        PoolHold hold;
        f.current().receive(large("a") + tagged("b"));
        std::optional<QCoro::Task<void>> stopping;
        if (how == 0) stopping = f.hub->stop();
        if (how == 1) f.current().end(QStringLiteral("gone"));
        if (how == 2) f.hub.reset();
        hold.release();
        if (stopping) runTask(std::move(*stopping), kHubWaitMs);
        finishWorkers();
        QTRY_COMPARE_WITH_TIMEOUT(f.seenText(), calls, 10000);
        if (f.hub) QCOMPARE(f.hub->state(), HubConnectionState::Disconnected);
    }

    // A close held behind a parse belongs to its own connection, not to the next one.
    void heldCloseStaysWithItsConnection() {
        OrderFixture f;
        f.connect();
        PoolHold hold;  // the parse is still to come when the connection ends
        f.current().receive(large("a"));
        f.current().end(QStringLiteral("gone"));
        hold.release();
        runTask(f.hub->stop(), kHubWaitMs);
        f.connect();
        finishWorkers();
        f.current().receive(large("b"));
        QTRY_COMPARE_WITH_TIMEOUT(f.seenText(), QStringLiteral("closed|b"), 10000);
        QCOMPARE(f.hub->state(), HubConnectionState::Connected);
    }

    // Behind a held handler the records wait within a bound: past it the transport is asked
    // to stop reading until half are handled; nothing is lost and the order holds.
    void heldHandlerBoundsWhatWaits() {
        OrderFixture f;
        Gate gate;
        f.hub->onAsync(QStringLiteral("slow"), [&](const QJsonArray&) -> QCoro::Task<void> {
            co_await qCoro(&gate, &Gate::opened);
        });
        f.connect();
        f.current().receive(rec("{\"type\":1,\"target\":\"slow\",\"arguments\":[]}"));
        QStringList sent;
        const QString pad(1024 * 1024, QLatin1Char('p'));
        for (int i = 0; i < 64; ++i) {
            const QString tag = QString::number(i);
            sent << tag;
            f.current().receive(signalr::JsonHubProtocol::writeInvocation(QStringLiteral("m"),
                                                                          QJsonArray{tag, pad}));
            if (f.hub->waitingBytes() >= HubConnection::MaxWaitingBytes) {
                QCOMPARE(f.current().pauses, QList<bool>{true});
            }
        }
        // This transport delivers what it is sent; a real one has stopped reading.
        QCOMPARE(f.current().pauses, QList<bool>{true});
        finishWorkers();
        QCOMPARE(f.seenText(), QString());
        emit gate.opened();
        QTRY_COMPARE_WITH_TIMEOUT(f.seen, sent, 20000);
        QCOMPARE(f.current().pauses, (QList<bool>{true, false}));
        QCOMPARE(f.hub->waitingBytes(), qsizetype(0));
        QCOMPARE(f.hub->state(), HubConnectionState::Connected);
    }

    // A record over the size bound ends the connection, but what came before it and still
    // waits behind a handler is handled first.
    void tooLargeRecordAfterWaitingOnes() {
        OrderFixture f;
        Gate gate;
        f.hub->onAsync(QStringLiteral("slow"), [&](const QJsonArray&) -> QCoro::Task<void> {
            co_await qCoro(&gate, &Gate::opened);
        });
        f.connect();
        f.current().receive(rec("{\"type\":1,\"target\":\"slow\",\"arguments\":[]}") + tagged("a") +
                            large("b"));
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(QStringLiteral("Refused a hub record of %1 bytes so far, its end not "
                                      "received (type unknown); the bound is %2 bytes, the "
                                      "connection ends.")
                           .arg(signalr::RecordBuffer::maxRecordBytes + 1)
                           .arg(signalr::RecordBuffer::maxRecordBytes)));
        f.current().receive(QByteArray(signalr::RecordBuffer::maxRecordBytes + 1, ' '));
        f.current().receive(tagged("after"));
        finishWorkers();
        QCOMPARE(f.seenText(), QString());
        emit gate.opened();
        QTRY_COMPARE_WITH_TIMEOUT(f.seenText(), QStringLiteral("a|b|closed"), 10000);
        QCOMPARE(f.closedErrors, QStringList{tooLargeError()});
    }

    // An asynchronous handler holds later messages, and the server's completion waits for it.
    void asyncHandlerHoldsWhatComesAfter() {
        OrderFixture f;
        Gate gate;
        bool finished = false;
        f.hub->onAsync(QStringLiteral("slow"), [&](const QJsonArray&) -> QCoro::Task<void> {
            co_await qCoro(&gate, &Gate::opened);
            finished = true;
        });
        f.connect();
        f.current().receive(
            rec("{\"type\":1,\"target\":\"slow\",\"invocationId\":\"7\",\"arguments\":[]}") +
            tagged("after"));
        HubFixture::settle();
        QCOMPARE(f.seenText(), QString());
        QCOMPARE(f.current().sentMessages().size(), 0);
        emit gate.opened();
        QTRY_COMPARE_WITH_TIMEOUT(f.seenText(), QStringLiteral("after"), kHubWaitMs);
        QVERIFY(finished);
        QTRY_COMPARE_WITH_TIMEOUT(f.current().sentMessages().size(), 1, kHubWaitMs);
        QCOMPARE(f.current().sentMessages().first().value("invocationId"), QJsonValue("7"));
    }
};

DUNAP_TEST_MAIN(TestHubOrder)
#include "tst_hub_order.moc"

/*
 * Tests for QtMessengerPair, which joins a host and an app messenger in one process. One test
 * drives method channels on both sides and one drives a raw message handler. They check three
 * things. A send returns before any handler runs. Each queued delivery takes its own event-loop
 * turn, in send order. Deliveries still queued when the pair is destroyed are never run, so a pair
 * must outlive the event-loop turns its messages need.
 */
#include <QCoreApplication>
#include <QtTest>
#include <memory>
#include <optional>
#include <vector>

#include "dunap/engine/method_channel.h"
#include "dunap/engine_qt/qt_messenger_pair.h"
#include "support/event_loop.h"
#include "support/test_environment.h"

using namespace dunap::engine;

class TestQtMessengerPair : public QObject {
    Q_OBJECT

  private slots:
    void callsAndRepliesArriveInLaterEventLoopTurnsInSendOrder() {
        QtMessengerPair pair;
        MethodChannel host(&pair.host(), "c");
        MethodChannel app(&pair.app(), "c");
        std::vector<std::string> calls;
        std::vector<int32_t> replies;
        host.setMethodCallHandler(
            [&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
                calls.push_back(call.method);
                // Answers each call with the count of calls so far, so "one" gets 1, "two" 2 and
                // "three" 3. The replies then reading {1, 2, 3} shows they came back in call
                // order.
                result->Success(static_cast<int32_t>(calls.size()));
            });
        for (const char* name : {"one", "two", "three"}) {
            app.invokeMethod(name, {}, [&](const MethodResponse& r) {
                replies.push_back(*r.value.as<int32_t>());
            });
        }
        QVERIFY(calls.empty());  // nothing inside send

        // QTRY_COMPARE spins the event loop until all three replies have arrived or its timeout
        // passes.
        QTRY_COMPARE(replies.size(), size_t(3));
        QCOMPARE(calls, (std::vector<std::string>{"one", "two", "three"}));
        QCOMPARE(replies, (std::vector<int32_t>{1, 2, 3}));
    }

    void oneDeliveryPerEventLoopTurn() {
        QtMessengerPair pair;
        int delivered = 0;
        pair.host().setMessageHandler("c",
                                      [&](const uint8_t*, size_t, BinaryReply) { ++delivered; });
        for (int i = 0; i < 3; ++i) pair.app().send("c", nullptr, 0, nullptr);
        // An event posted after the first send runs between the first and the second delivery.
        int deliveredWhenOtherRan = -1;
        QMetaObject::invokeMethod(
            &pair, [&] { deliveredWhenOtherRan = delivered; }, Qt::QueuedConnection);
        QTRY_COMPARE(delivered, 3);
        // If one event had delivered all three messages, the posted lambda would run after it and
        // read 3. Reading 1 means every send got a delivery event of its own.
        QCOMPARE(deliveredWhenOtherRan, 1);
    }

    void pendingMessagesGoWithThePair() {
        int delivered = 0;
        {
            // The pair is destroyed at the end of this block, before any event-loop turn has run.
            QtMessengerPair pair;
            pair.host().setMessageHandler(
                "c", [&](const uint8_t*, size_t, BinaryReply) { ++delivered; });
            pair.app().send("c", nullptr, 0, nullptr);
        }
        // Deliveries are posted events: whatever was queued runs here, or never.
        drainEvents();
        QCOMPARE(delivered, 0);
    }
};

DUNAP_TEST_MAIN(TestQtMessengerPair)
#include "tst_qt_messenger_pair.moc"

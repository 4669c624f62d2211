#include <QCoroTask>
#include <QtTest>
#include <memory>

#include "core/utils/async_event.h"
#include "support/test_environment.h"

namespace {

QCoro::Task<void> waitAndLog(AsyncEvent& event, QList<int>& log, int id) {
    co_await event;
    log << id;
}

// Holds a share of the event while it waits and lets it go once woken.
QCoro::Task<void> waitHoldingShare(std::shared_ptr<AsyncEvent> event, QList<int>& log, int id) {
    co_await *event;
    event.reset();
    log << id;
}

}  // namespace

class TestAsyncEvent : public QObject {
    Q_OBJECT
  private slots:
    void waitingOnASetEventGoesStraightOn() {
        AsyncEvent event;
        event.set();
        QVERIFY(event.isSet());
        QList<int> log;
        auto task = waitAndLog(event, log, 1);
        // No step of the event loop was needed.
        QCOMPARE(log, QList<int>{1});
        QVERIFY(task.isReady());
    }

    void setWakesEveryWaiterOnceInALaterStep() {
        AsyncEvent event;
        QList<int> log;
        auto first = waitAndLog(event, log, 1);
        auto second = waitAndLog(event, log, 2);
        QCoreApplication::processEvents();
        QVERIFY(log.isEmpty());
        event.set();
        event.set();
        // Not inside set(): whoever calls it carries on first.
        QVERIFY(log.isEmpty());
        QTRY_COMPARE(log, (QList<int>{1, 2}));
        QCoreApplication::processEvents();
        QCOMPARE(log, (QList<int>{1, 2}));
        QVERIFY(first.isReady() && second.isReady());
    }

    // The wake-up must not reach back into an event that is gone (the sanitizer run shows it).
    void wakingNeedsNoEvent_data() {
        QTest::addColumn<bool>("firstWaiterHoldsLastShare");
        QTest::newRow("event destroyed right after set") << false;
        QTest::newRow("first waiter drops the last share when woken") << true;
    }
    void wakingNeedsNoEvent() {
        QFETCH(bool, firstWaiterHoldsLastShare);
        auto event = std::make_shared<AsyncEvent>();
        const std::weak_ptr<AsyncEvent> watch = event;
        QList<int> log;
        auto first = firstWaiterHoldsLastShare ? waitHoldingShare(event, log, 1)
                                               : waitAndLog(*event, log, 1);
        auto second = waitAndLog(*event, log, 2);
        if (firstWaiterHoldsLastShare) {
            AsyncEvent* raw = event.get();
            event.reset();
            raw->set();
            QVERIFY(!watch.expired());
        } else {
            event->set();
            event.reset();
            QVERIFY(watch.expired());
        }
        QVERIFY(log.isEmpty());
        QTRY_COMPARE(log, (QList<int>{1, 2}));
        QVERIFY(watch.expired());
        QVERIFY(first.isReady() && second.isReady());
    }
};

DUNAP_TEST_MAIN(TestAsyncEvent)
#include "tst_async_event.moc"

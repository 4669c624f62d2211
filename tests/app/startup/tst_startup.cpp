/*
 * Starts the application once through StartupHarness, with two arguments, over a crash log seeded
 * with an old record, then checks the result in slot order. The slots share that one running
 * application and its log: the clean-start checks come first, the error hooks measure only what
 * they add, and shutdownTearsDown must be last because after it nothing writes to the log.
 * failLater throws from a later event-loop step so the detached task's handler is exercised.
 */
#include <QCoroTimer>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "core/utils/async.h"
#include "core/utils/errors.h"
#include "startup_harness.h"
#include "support/event_loop.h"
#include "support/subtree_moves.h"
#include "support/test_environment.h"

namespace {
// Throws from the event loop; `thrown` is set just before, and the detached task's handler
// reports it in the same step.
QCoro::Task<void> failLater(QString message, bool* thrown = nullptr) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    // The timer moves the throw out of startDetached's call into the event loop.
    co_await timer;
    // Set before the throw, so a caller can wait for it even when nothing is logged.
    if (thrown) *thrown = true;
    throw AppException(message);
}
}  // namespace

// One clean start, the hooks while the application runs, and the teardown.
class TestStartup : public QObject {
    Q_OBJECT

    StartupHarness _host;
    // Made just before start so it watches the start-up; released once its result is read.
    std::unique_ptr<SubtreeMoves> _startMoves;

  private slots:
    void initTestCase() {
        // The old record must be gone after start-up, as the next slot checks that the log opens
        // with Step 1.
        StartupHarness::writeCrashLog("a record of the previous run\n");
        _startMoves = std::make_unique<SubtreeMoves>();
        _host.start({QStringLiteral("--some-flag"), QStringLiteral("file.txt")});
        // Start-up may finish in later event-loop turns, so this waits up to ten seconds for the
        // last step.
        QTRY_VERIFY_WITH_TIMEOUT(StartupHarness::crashLog().contains(QLatin1String("Step 6")),
                                 10000);
    }

    void cleanStartWritesExactlyTheSixSteps() {
        const QString log = StartupHarness::crashLog();
        QVERIFY2(StartupHarness::isCleanLog(log), qPrintable(log));
        // The record of the previous run went; the first and last steps say what they are.
        QVERIFY(log.startsWith(QLatin1String("Step 1: start main\n")));
        QVERIFY(log.endsWith(QLatin1String("\nStep 6: runApp executed\n")));
        // A clean start requests no exit.
        QVERIFY(_host.exitCodes.isEmpty());
    }

    void theSignedOutScreenIsBuiltInItsWindow() {
        QVERIFY(_host.window.findChild<QWidget*>(QStringLiteral("login_page")));
        const QStringList moved = _startMoves->moved();
        _startMoves.reset();
        QVERIFY2(moved.isEmpty(), qPrintable(moved.join(QStringLiteral(", "))));
    }

    void signedOutRootInTheShapedWindow() {
        QVERIFY(_host.window.findChild<QWidget*>(QStringLiteral("LoginScreen")));
        QVERIFY(!_host.window.findChild<QWidget*>(QStringLiteral("AppShell")));
        // Polled, since the size may be applied in a later event-loop turn.
        QTRY_COMPARE(_host.window.size(), QSize(820, 560));
        QVERIFY(_host.window.isVisible());
        QVERIFY(_host.window.windowFlags().testFlag(Qt::FramelessWindowHint));
    }

    void uncaughtErrorInADetachedTask() {
        startDetached(failLater(QStringLiteral("boom after start")));
        const QString record =
            QStringLiteral("ZONED UNCAUGHT ERROR: Exception: boom after start\n");
        QTRY_VERIFY(StartupHarness::crashLog().contains(record));
        // The record follows the steps of the start-up.
        const QString log = StartupHarness::crashLog();
        const qsizetype steps = StartupHarness::stepsLength(log);
        QVERIFY2(steps > 0, qPrintable(log));
        // The record must sit right after the step lines, with nothing between.
        QVERIFY2(log.mid(steps).startsWith(record), qPrintable(log));
        // The stack trace (or "null") and a newline close the record.
        const QString rest = log.mid(steps + record.size());
        QVERIFY(!rest.isEmpty());
        QVERIFY(rest.endsWith(QLatin1Char('\n')));
        // No step lines after the record, so no second start-up wrote to the log.
        QVERIFY(!rest.contains(QLatin1String("Step")));
    }

    void toolkitAndPlatformErrorHooks() {
        // Measured from the current size so records from earlier slots do not count.
        const int before = StartupHarness::crashLog().size();
        qCritical("a critical toolkit message");
        dunap_app_report_platform_error("an exception reached the event loop");
        const QString added = StartupHarness::crashLog().mid(before);
        QVERIFY2(added.startsWith(QLatin1String("QT ERROR: a critical toolkit message\n")),
                 qPrintable(added));
        const qsizetype platform = added.indexOf(QLatin1String("PLATFORM ERROR: "));
        // Greater than zero: the toolkit record comes first, and other lines may sit between the
        // two.
        QVERIFY(platform > 0);
        QVERIFY(added.mid(platform).startsWith(
            QLatin1String("PLATFORM ERROR: an exception reached the event loop\n")));
        QVERIFY(added.endsWith(QLatin1Char('\n')));
    }

    void shutdownTearsDown() {
        // QPointer goes null when the widget is deleted, which is how the check after shutdown
        // proves the teardown.
        QPointer<QWidget> root = _host.window.findChild<QWidget*>(QStringLiteral("DunapApp"));
        QVERIFY(root);
        dunap_app_shutdown();
        QVERIFY(!root);
        const QString log = StartupHarness::crashLog();
        // Nothing of the application writes to the crash log any more.
        qCritical("after shutdown");
        bool thrown = false;
        startDetached(failLater(QStringLiteral("after shutdown"), &thrown));
        // Waits until the throw really happened, then drains so any handler had its turn before
        // the log is compared.
        QTRY_VERIFY(thrown);
        drainEvents();
        QCOMPARE(StartupHarness::crashLog(), log);
        QVERIFY(_host.exitCodes.isEmpty());
    }
};

DUNAP_TEST_MAIN(TestStartup)
#include "tst_startup.moc"

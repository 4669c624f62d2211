/*
 * Tests UpdateService against a FakeUpdater and a VirtualClock, so timers fire only when the test
 * advances the clock, and checks, downloads and applies finish only when the fake is told to. Each
 * test gets a fresh clock, updater and service from init. cleanup destroys the service first, then
 * releases any held download or check and drains events, so no pending work outlives the fake. The
 * cases cover the schedule, refusing checks while busy, progress and ready state, kept and cleared
 * errors, dispose, the outcomes of library set-up, apply failure and the feed address taken from
 * DUNAP_UPDATE_URL.
 */
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "core/services/update_service.h"
#include "core/utils/async.h"
#include "dunap/updater/updater.h"
#include "dunap_build_config.h"
#include "support/async_test.h"
#include "support/fake_updater.h"
#include "support/log_capture.h"
#include "support/test_environment.h"
#include "support/virtual_clock.h"

using namespace std::chrono_literals;

namespace {

// Runs a fixed five rounds of queued events so that completions posted by the fake, and the
// service's reactions to them, arrive before the test inspects state. It does not wait for any
// condition.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace

class TestUpdateService : public QObject {
    Q_OBJECT

    std::unique_ptr<VirtualClock> clock;
    // Shared because the service receives it in makeService, while the test keeps its own handle
    // to steer and inspect the fake.
    std::shared_ptr<FakeUpdater> updater;
    std::unique_ptr<UpdateService> service;

    // Uses the current updater and clock. feedAddressFromTheEnvironment calls it again after
    // setting the variable, because updateUrl is already settled right after construction.
    void makeService() { service = std::make_unique<UpdateService>(updater, *clock); }

    // Runs the first scheduled check and leaves the service downloading.
    void startDownload() {
        // With an update on offer, the check at the five-second mark moves the service into
        // downloading instead of ending idle.
        updater->nextUpdate = QStringLiteral("1.2.0");
        service->initialize();
        clock->advance(5s);
        settle();
        QVERIFY(updater->downloading());
    }

  private slots:
    void init() {
        // Cleared so that a value set by a feed-address row cannot leak into later tests.
        qunsetenv("DUNAP_UPDATE_URL");
        clock = std::make_unique<VirtualClock>();
        updater = std::make_shared<FakeUpdater>();
        makeService();
    }

    // The service goes first so it cannot react to the completions that follow. Only then are a
    // held download or check let go and their events drained, and the fake and clock are freed
    // last.
    void cleanup() {
        service.reset();
        if (updater->downloading()) updater->finishDownload();
        if (updater->holdChecks) updater->releaseCheck();
        settle();
        updater.reset();
        clock.reset();
    }

    void firstCheckAtFiveSecondsThenEveryFourHours() {
        service->initialize();
        // 4999 ms is one millisecond short of the first check, so no call has been made yet. The
        // next millisecond reaches exactly 5 s.
        clock->advance(4999ms);
        QCOMPARE(updater->checkCalls, 0);
        clock->advance(1ms);
        QCOMPARE(updater->checkCalls, 1);
        // The elapsed time is now 5 s + 4 h − 5 s − 1 ms = 4 h − 1 ms, still with one call. So the
        // periodic timer counts from initialize, not from the first check, and the next
        // millisecond brings the second call.
        clock->advance(4h - 5s - 1ms);
        QCOMPARE(updater->checkCalls, 1);
        clock->advance(1ms);
        QCOMPARE(updater->checkCalls, 2);
        clock->advance(4h);
        QCOMPARE(updater->checkCalls, 3);
        // Each scheduled check finished at once, so none is still running.
        QCOMPARE(service->isChecking(), false);
    }

    void initializeAgainRestartsTheTimers() {
        service->initialize();
        clock->advance(3s);
        // Restarts both timers at t = 3 s. At t = 5 s nothing has run. The first check comes at 8
        // s, which is 5 s after the restart, and the second at 3 s + 4 h. Only the periodic timer
        // is left pending.
        service->initialize();
        clock->advance(2s);
        QCOMPARE(updater->checkCalls, 0);  // the first timer was replaced, not added to
        clock->advance(3s);
        QCOMPARE(updater->checkCalls, 1);
        clock->advance(4h - 5s);
        QCOMPARE(updater->checkCalls, 2);
        QCOMPARE(clock->pendingTimers(), 1);
    }

    void noCheckWhileBusy_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("checking") << "checking";
        QTest::newRow("downloading") << "downloading";
        QTest::newRow("ready") << "ready";
    }

    // Reaches each busy state with exactly one check behind it, then shows that neither a manual
    // check nor the periodic timer calls the updater again. downloadCalls is 1 only in the two
    // rows that started a download.
    void noCheckWhileBusy() {
        QFETCH(QString, state);
        if (state == QLatin1String("checking")) {
            // Held checks never complete, so the five-second check leaves the service in checking.
            updater->holdChecks = true;
            service->initialize();
            clock->advance(5s);
            QVERIFY(service->isChecking());
        } else {
            startDownload();
            if (state == QLatin1String("ready")) {
                updater->finishDownload();
                settle();
                QVERIFY(service->isUpdateReady());
            } else {
                QVERIFY(service->isDownloading());
            }
        }
        QCOMPARE(updater->checkCalls, 1);

        runTask(service->checkForUpdates());  // returns at once
        clock->advance(4h);                   // the periodic timer fires and returns at once
        QCOMPARE(updater->checkCalls, 1);
        QCOMPARE(updater->downloadCalls, state == QLatin1String("checking") ? 0 : 1);
    }

    void progressZeroZeroThirtySevenThenReadyAtHundred() {
        LogCapture log;
        startDownload();
        QCOMPARE(service->newVersion(), std::optional<QString>(QStringLiteral("1.2.0")));
        QVERIFY(log.contains(
            QStringLiteral("UpdateService: New version available: 1.2.0. Downloading...")));

        QList<int> seen;
        // Records progress only while downloading, so the change signalled on completion, with
        // progress at 100, is not in the list.
        connect(service.get(), &UpdateService::changed, this, [&] {
            if (service->isDownloading()) seen << service->downloadProgress();
        });
        // emitProgress reports whether a listener received the value. Each repeated zero still
        // produces its own changed signal.
        for (int p : {0, 0, 37}) QVERIFY(updater->emitProgress(p));
        QCOMPARE(seen, (QList<int>{0, 0, 37}));
        QVERIFY(!service->isUpdateReady());

        // The last reported value was 37. Completion by itself sets progress to 100 and the ready
        // state.
        updater->finishDownload();
        settle();
        QVERIFY(service->isUpdateReady());
        QCOMPARE(service->downloadProgress(), 100);
        QVERIFY(!service->isDownloading());
        QVERIFY(!service->isChecking());
        QCOMPARE(service->errorMessage(), std::nullopt);
        QVERIFY(log.contains(QStringLiteral(
            "UpdateService: Update downloaded and ready to apply. Target version: 1.2.0")));
    }

    void failuresAreKeptAndClearedByTheNextCheck_data() {
        QTest::addColumn<bool>("duringDownload");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("check") << false << "UpdateService: checkForUpdates error: feed unreachable";
        QTest::newRow("download") << true
                                  << "UpdateService: Error downloading update: feed unreachable";
    }

    // In both rows the failure text ends up in errorMessage with the service idle. The second half
    // shows that a new check clears the error as soon as it starts, while still checking, not only
    // when it ends.
    void failuresAreKeptAndClearedByTheNextCheck() {
        QFETCH(bool, duringDownload);
        QFETCH(QString, logLine);
        LogCapture log;
        if (duringDownload) {
            startDownload();
            QVERIFY(updater->emitProgress(12));
            updater->failDownload(QStringLiteral("feed unreachable"));
        } else {
            updater->checkError = QStringLiteral("feed unreachable");
            service->initialize();
            clock->advance(5s);
        }
        settle();
        QVERIFY(log.contains(logLine));
        QCOMPARE(service->errorMessage(),
                 std::optional<QString>(QStringLiteral("feed unreachable")));
        QVERIFY(!service->isChecking());
        QVERIFY(!service->isDownloading());
        QVERIFY(!service->isUpdateReady());

        // The next check starts clean and may succeed.
        updater->checkError.reset();
        // No update is on offer and checks are held, so the new check stays in checking until it
        // is released, then ends without a download.
        updater->nextUpdate.reset();
        updater->holdChecks = true;
        startDetached(service->checkForUpdates());
        QVERIFY(service->isChecking());
        QCOMPARE(service->errorMessage(), std::nullopt);
        updater->releaseCheck();
        settle();
        QVERIFY(!service->isChecking());
        QCOMPARE(service->errorMessage(), std::nullopt);
    }

    // After dispose the updater's listener is stopped and later progress reaches no one. Finishing
    // the download and eight hours of clock change nothing: no changed signal, no ready state, and
    // progress stays at 10, the last value before dispose.
    void disposeDuringDownloadSilencesEverything() {
        startDownload();
        QVERIFY(updater->emitProgress(10));
        QSignalSpy changes(service.get(), &UpdateService::changed);
        service->dispose();

        QVERIFY(!updater->emitProgress(50));  // nobody listens any more
        QVERIFY(updater->listenerStopped);
        updater->finishDownload();
        settle();
        // Eight hours would cover two periodic checks. The call count stays at the one initial
        // check, and no timer is left.
        clock->advance(8h);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(service->downloadProgress(), 10);
        QVERIFY(!service->isUpdateReady());
        QCOMPARE(updater->checkCalls, 1);
        QCOMPARE(clock->pendingTimers(), 0);
    }

    // InitMode chooses whether the library starts fresh, was already started, or fails.
    // setFeedCalls expects an explicit feed call only in the already-started row. An unreadable
    // version leaves currentVersion empty and writes one log line.
    void setUp_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("versionReadable");
        QTest::addColumn<int>("setFeedCalls");
        QTest::addColumn<QString>("expectedVersion");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("fresh library")
            << int(FakeUpdater::InitMode::Fresh) << true << 0 << "1.1.14+8"
            << "";
        QTest::newRow("started by the hook")
            << int(FakeUpdater::InitMode::AlreadyInitialized) << true << 1 << "1.1.14+8"
            << "";
        QTest::newRow("version unreadable")
            << int(FakeUpdater::InitMode::Fresh) << false << 0 << ""
            << "UpdateService: Could not read current version (likely dev mode): no version";
        QTest::newRow("library fails")
            << int(FakeUpdater::InitMode::Fails) << true << 0 << ""
            << "UpdateService: initializeVelopack error: library missing";
    }

    void setUp() {
        QFETCH(int, mode);
        QFETCH(bool, versionReadable);
        QFETCH(int, setFeedCalls);
        QFETCH(QString, expectedVersion);
        QFETCH(QString, logLine);
        LogCapture log;
        updater->initMode = FakeUpdater::InitMode(mode);
        if (!versionReadable) updater->versionError = QStringLiteral("no version");
        QSignalSpy changes(service.get(), &UpdateService::changed);
        service->initialize();
        settle();

        // Whether or not setFeed was needed, every non-failing row ends with feedUrl at the
        // built-in address.
        QCOMPARE(updater->setFeedCalls, setFeedCalls);
        QCOMPARE(service->currentVersion().value_or(QString()), expectedVersion);
        if (!logLine.isEmpty()) QVERIFY(log.contains(logLine));
        const bool failed = updater->initMode == FakeUpdater::InitMode::Fails;
        // A failed set-up emits no changed signal, and every other row emits exactly one.
        QCOMPARE(changes.count(), failed ? 0 : 1);
        if (!failed) QCOMPARE(updater->feedUrl, QStringLiteral(DUNAP_UPDATE_FEED_URL));

        // A failed set-up is tried again by the next check.
        clock->advance(5s);
        // The five-second check repeats initialization only after a failure, giving two calls. A
        // successful set-up is not repeated.
        QCOMPARE(updater->initializeCalls, failed ? 2 : 1);
    }

    // A failing apply logs a line before and a line after, stores the failure text in
    // errorMessage, signals once and calls the updater's apply once.
    void applyFailureIsKept() {
        LogCapture log;
        updater->applyError = QStringLiteral("disk full");
        QSignalSpy changes(service.get(), &UpdateService::changed);
        runTask(service->applyUpdatesAndRestart());
        QVERIFY(log.contains(QStringLiteral("UpdateService: Applying updates and restarting...")));
        QVERIFY(log.contains(
            QStringLiteral("UpdateService: Failed to apply updates and restart: disk full")));
        QCOMPARE(service->errorMessage(), std::optional<QString>(QStringLiteral("disk full")));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(updater->applyCalls, 1);
    }

    // Unset or blank falls back to the built-in feed without a log line. https is trimmed and
    // used. http is used only when the host is exactly one of the loopback hosts in the rows, so a
    // name that merely starts with one is refused. Other schemes and non-addresses are refused
    // too, and each refusal logs one line naming the variable and keeps the built-in feed.
    void feedAddressFromTheEnvironment_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("ignored");
        const QString builtIn = QStringLiteral(DUNAP_UPDATE_FEED_URL);
        QTest::newRow("unset") << QByteArray() << builtIn << false;
        QTest::newRow("blank") << QByteArray("   ") << builtIn << false;
        QTest::newRow("https, trimmed") << QByteArray("  https://updates.example.test/linux \t")
                                        << "https://updates.example.test/linux" << false;
        QTest::newRow("http to 127.0.0.1")
            << QByteArray("http://127.0.0.1:8123/feed") << "http://127.0.0.1:8123/feed" << false;
        QTest::newRow("http to ::1")
            << QByteArray("http://[::1]:8123/feed") << "http://[::1]:8123/feed" << false;
        QTest::newRow("http to localhost")
            << QByteArray("http://localhost:8123/feed") << "http://localhost:8123/feed" << false;
        QTest::newRow("http elsewhere")
            << QByteArray("http://updates.example.test/feed") << builtIn << true;
        QTest::newRow("http to a look-alike")
            << QByteArray("http://127.0.0.1.example.test/feed") << builtIn << true;
        QTest::newRow("other scheme") << QByteArray("file:///tmp/feed") << builtIn << true;
        QTest::newRow("not an address") << QByteArray("releases") << builtIn << true;
    }

    void feedAddressFromTheEnvironment() {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        QFETCH(bool, ignored);
        // A null value is the unset row, and init has already removed the variable.
        if (!value.isNull()) qputenv("DUNAP_UPDATE_URL", value);
        LogCapture log;
        makeService();
        QCOMPARE(service->updateUrl(), expected);
        // Expects exactly one mention of the variable for an ignored value and none otherwise.
        int lines = 0;
        for (const QString& line : log.lines())
            if (line.contains(QStringLiteral("DUNAP_UPDATE_URL"))) ++lines;
        QCOMPARE(lines, ignored ? 1 : 0);
    }
};

DUNAP_TEST_MAIN(TestUpdateService)
#include "tst_update_service.moc"

/*
 * Drives start-up with installer-hook argument lists through StartupHarness, one data row per
 * case, and checks whether the host is asked to exit. A row exits only when some argument equals a
 * hook name exactly; a suffix, a longer name, other letter case or an empty list lead to a normal
 * start-up instead. cleanup shuts the app down after every row so the next row starts fresh.
 */
#include <QtTest>

#include "startup_harness.h"
#include "support/event_loop.h"
#include "support/test_environment.h"

// Installer-hook arguments end the process through the host before anything else runs.
class TestStartupHooks : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() { dunap_app_shutdown(); }

    void arguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("exits");
        QTest::newRow("install") << QStringList{"--veloapp-install"} << true;
        QTest::newRow("updated, not first") << QStringList{"a", "--veloapp-updated", "b"} << true;
        QTest::newRow("obsolete last") << QStringList{"x", "--veloapp-obsolete"} << true;
        QTest::newRow("uninstall") << QStringList{"--veloapp-uninstall", "1.1.14"} << true;
        QTest::newRow("prefix with more text") << QStringList{"--veloapp-updated=1.1.15"} << false;
        QTest::newRow("longer name") << QStringList{"--veloapp-installer"} << false;
        QTest::newRow("case differs") << QStringList{"--VELOAPP-INSTALL"} << false;
        QTest::newRow("no arguments") << QStringList{} << false;
    }

    void arguments() {
        QFETCH(QStringList, args);
        QFETCH(bool, exits);
        StartupHarness host;
        StartupHarness::writeCrashLog("left by the previous run\n");
        host.start(args);
        if (exits) {
            QCOMPARE(host.exitCodes, QList<int>{0});
            // Give a start-up that should not exist the chance to show itself: it would be
            // queued by start().
            drainEvents();
            // The crash log still holds only what was written before start(), so no start-up step
            // wrote to it.
            QCOMPARE(StartupHarness::crashLog(), QStringLiteral("left by the previous run\n"));
            QVERIFY(!host.window.isVisible());
            QVERIFY(!host.window.findChild<QWidget*>(QStringLiteral("DunapApp")));
            // Checked again after draining, so no second exit request was queued behind the first.
            QCOMPARE(host.exitCodes, QList<int>{0});
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(StartupHarness::isCleanLog(StartupHarness::crashLog()), 10000);
            QVERIFY(host.exitCodes.isEmpty());
        }
    }
};

DUNAP_TEST_MAIN(TestStartupHooks)
#include "tst_startup_hooks.moc"

#include <QDir>
#include <QtTest>

#include "startup_harness.h"
#include "support/test_environment.h"

// A step that fails ends the start-up there: the error goes to the crash log and the host is
// asked to end the process with a non-zero code.
class TestStartupFailure : public QObject {
    Q_OBJECT
  private slots:
    void unopenableSettingsStore() {
        StartupHarness host;
        StartupHarness::writeCrashLog("left by the previous run\n");
        // A folder where the settings file should be: SQLite cannot open it.
        QVERIFY(QDir().mkpath(StartupHarness::dataDir() + QStringLiteral("/settings.sqlite3")));
        host.start({});
        QTRY_COMPARE_WITH_TIMEOUT(host.exitCodes, QList<int>{1}, 10000);
        const QString log = StartupHarness::crashLog();
        const QString expected =
            QStringLiteral("Step 1: start main\nZONED UNCAUGHT ERROR: Exception: ");
        QVERIFY2(log.startsWith(expected), qPrintable(log));
        QVERIFY(!log.contains(QLatin1String("Step 2")));
        QVERIFY(!log.contains(QLatin1String("previous run")));
        QVERIFY(log.endsWith(QLatin1Char('\n')));
        QVERIFY(!host.window.findChild<QWidget*>(QStringLiteral("DunapApp")));
        dunap_app_shutdown();
    }
};

DUNAP_TEST_MAIN(TestStartupFailure)
#include "tst_startup_failure.moc"

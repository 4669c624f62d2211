/*
 * Checks that DesktopWindowService initializes its window control only once and reshapes the
 * window only when the sign-in state changes. It does this by comparing the calls a
 * RecordingWindowControl logs against the two fixed sequences below.
 */
#include <QtTest>

#include "core/services/desktop_window_service.h"
#include "support/async_test.h"
#include "support/recording_window_control.h"
#include "support/test_environment.h"

using States = QList<bool>;

namespace {
// A signed-in window gets a normal title bar, can be resized and opens at 1280x720, centred.
const QStringList signedIn = {"titleBar normal buttons shown",
                              "resizable",
                              "minimum 900x600",
                              "size 1280x720",
                              "center",
                              "show",
                              "focus"};
// A signed-out window starts with readyToShow and gets a fixed 820x560 size, with no title bar, no
// buttons and no resizing.
const QStringList signedOut = {"readyToShow",   "titleBar hidden buttons hidden",
                               "not resizable", "minimum 820x560",
                               "size 820x560",  "center",
                               "show",          "focus"};
}  // namespace

class TestDesktopWindowService : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingWindowControl> _control;

  private slots:
    void init() {
        // The service is a singleton, so each test resets it and hands it a fresh recorder;
        // cleanup resets it again afterwards.
        DesktopWindowService::resetForTesting();
        _control = std::make_shared<RecordingWindowControl>();
        DesktopWindowService::instance().setWindowControl(_control);
    }

    void cleanup() { DesktopWindowService::resetForTesting(); }

    void initializeOnce() {
        runTask(DesktopWindowService::instance().initialize());
        runTask(DesktopWindowService::instance().initialize());
        QCOMPARE(_control->calls, QStringList{"initialize"});
    }

    void syncForAuthState_data() {
        QTest::addColumn<States>("states");
        QTest::addColumn<QStringList>("calls");
        // The first sync also initializes the control. A repeated state adds nothing, so the seven
        // frames in the last row give only three reshapes.
        QTest::newRow("signed out first") << States{false} << QStringList{"initialize"} + signedOut;
        QTest::newRow("signed in first") << States{true} << QStringList{"initialize"} + signedIn;
        QTest::newRow("same state twice reshapes once")
            << States{false, false} << QStringList{"initialize"} + signedOut;
        QTest::newRow("sign in") << States{false, true}
                                 << QStringList{"initialize"} + signedOut + signedIn;
        QTest::newRow("sign out") << States{true, false}
                                  << QStringList{"initialize"} + signedIn + signedOut;
        QTest::newRow("frames in between")
            << States{false, false, true, true, true, false, false}
            << QStringList{"initialize"} + signedOut + signedIn + signedOut;
    }

    void syncForAuthState() {
        QFETCH(States, states);
        QFETCH(QStringList, calls);
        for (bool state : states) runTask(DesktopWindowService::instance().syncForAuthState(state));
        QCOMPARE(_control->calls, calls);
    }
};

DUNAP_TEST_MAIN(TestDesktopWindowService)
#include "tst_desktop_window_service.moc"

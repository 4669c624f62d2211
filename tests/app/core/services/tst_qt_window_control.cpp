#include <QScreen>
#include <QWidget>
#include <QtTest>

#include "core/services/desktop_window_service.h"
#include "core/services/qt_window_control.h"
#include "support/async_test.h"
#include "support/test_environment.h"

// The shapes on a real top-level widget.
class TestQtWindowControl : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() { DesktopWindowService::resetForTesting(); }

    void shapesOfARealWindow() {
        QWidget window;
        auto& service = DesktopWindowService::instance();
        service.attachWindow(&window);
        runTask(service.syncForAuthState(true));
        QVERIFY(window.isVisible());
        QCOMPARE(window.size(), QSize(1280, 720));
        QCOMPARE(window.minimumSize(), QSize(900, 600));
        QVERIFY(!window.windowFlags().testFlag(Qt::FramelessWindowHint));

        // A maximised, resized window goes back to the small fixed shape, centred.
        window.showMaximized();
        window.resize(1500, 900);
        runTask(service.syncForAuthState(false));
        QVERIFY(window.isVisible());
        QVERIFY(!window.isMaximized());
        QCOMPARE(window.size(), QSize(820, 560));
        QCOMPARE(window.minimumSize(), QSize(820, 560));
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(window.property("dunapResizable").toBool(), false);
        const QPoint screenCentre = window.screen()->availableGeometry().center();
        QVERIFY2((window.frameGeometry().center() - screenCentre).manhattanLength() <= 2,
                 "not centred");

        // Pinned while signed out: a resize from outside is undone, maximising still works
        // and gives the pinned size back when it ends.
        window.resize(700, 500);
        QTRY_COMPARE(window.size(), QSize(820, 560));
        window.showMaximized();
        QTRY_VERIFY(window.isMaximized());
        QCOMPARE(window.maximumSize(),
                 QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));  // not a fixed size
        window.showNormal();
        QTRY_COMPARE(window.size(), QSize(820, 560));

        runTask(service.syncForAuthState(true));
        QCOMPARE(window.size(), QSize(1280, 720));
        QCOMPARE(window.minimumSize(), QSize(900, 600));
        QCOMPARE(window.property("dunapResizable").toBool(), true);
        QVERIFY(!window.windowFlags().testFlag(Qt::FramelessWindowHint));
    }
};

DUNAP_TEST_MAIN(TestQtWindowControl)
#include "tst_qt_window_control.moc"

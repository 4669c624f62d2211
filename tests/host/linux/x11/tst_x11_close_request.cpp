#include <QCloseEvent>
#include <QDialog>
#include <QTimer>
#include <QWindow>

#include "app/features/user/state/scope_fixture.h"
#include "features/settings/screens/settings_dialog.h"
#include "support/test_environment.h"
#include "x11_close_request.h"
#include "x11_test_client.h"

using dunap::host::X11CloseRequest;

namespace {
// A dialog that asks before it goes: its close is refused.
class AskingDialog : public QDialog {
  public:
    using QDialog::QDialog;
    int asked = 0;

  protected:
    void closeEvent(QCloseEvent* event) override {
        ++asked;
        event->ignore();
    }
};
}  // namespace

// The window manager's close button on the main window, sent over the display as a window
// manager sends it, with and without our dialogs open over the window.
class TestX11CloseRequest : public QObject {
    Q_OBJECT

  private:
    X11TestClient x;

    static xcb_window_t idOf(QWidget* window) { return xcb_window_t(window->winId()); }

  private slots:
    void initTestCase() {
        QVERIFY2(x.isConnected(), "the test display is not running");
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        // The test's own loop must survive the window it closes.
        qApp->setQuitOnLastWindowClosed(false);
    }

    void closesTheDialogsAndThenTheWindow_data() {
        QTest::addColumn<int>("dialogs");
        QTest::newRow("no dialog") << 0;
        QTest::newRow("settings dialog") << 1;
        QTest::newRow("a dialog over the settings dialog") << 2;
    }
    void closesTheDialogsAndThenTheWindow() {
        QFETCH(int, dialogs);
        ScopeFixture f;
        X11CloseRequest closeRequest(f.window.get());
        QVERIFY(closeRequest.isAvailable());
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QList<QPointer<QDialog>> open;
        if (dialogs >= 1) {
            auto* settings = new SettingsDialog(*f.scope, f.window.get());
            settings->setAttribute(Qt::WA_DeleteOnClose);
            settings->open();
            open << settings;
        }
        if (dialogs >= 2) {
            auto* inner = new QDialog(open.first());
            inner->setAttribute(Qt::WA_DeleteOnClose);
            inner->open();
            open << inner;
        }
        for (const auto& dialog : open) QVERIFY(QTest::qWaitForWindowExposed(dialog));

        x.closeWindow(idOf(f.window.get()));
        QTRY_VERIFY(!f.window->isVisible());
        for (const auto& dialog : open) QVERIFY(!dialog || !dialog->isVisible());
        QVERIFY(!QApplication::activeModalWidget());
    }

    // A dialog run in a loop of its own (exec) ends, and the window closes after it.
    void closesADialogRunInItsOwnLoop() {
        ScopeFixture f;
        X11CloseRequest closeRequest(f.window.get());
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QDialog dialog(f.window.get());
        const xcb_window_t window = idOf(f.window.get());
        QTimer::singleShot(0, &dialog, [&] {
            if (QTest::qWaitForWindowExposed(&dialog)) x.closeWindow(window);
        });
        // Ends only a hang: the close request should have ended the dialog long before.
        QTimer::singleShot(20000, &dialog, [&] { dialog.done(2); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QTRY_VERIFY(!f.window->isVisible());
    }

    // A dialog that asks before it closes keeps itself and the window open.
    void aRefusingDialogKeepsTheWindowOpen() {
        ScopeFixture f;
        X11CloseRequest closeRequest(f.window.get());
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        auto* asking = new AskingDialog(f.window.get());
        asking->open();
        QVERIFY(QTest::qWaitForWindowExposed(asking));
        x.closeWindow(idOf(f.window.get()));
        QTRY_COMPARE(asking->asked, 1);
        ScopeFixture::settle();
        QVERIFY(asking->isVisible());
        QVERIFY(f.window->isVisible());
        QCOMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(asking));
        asking->done(0);
    }
};

int main(int argc, char** argv) {
    TestEnvironment::isolate();
    // This test needs the real X11 platform on the test display.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", qgetenv("DUNAP_X11_DISPLAY"));
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestX11CloseRequest tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_x11_close_request.moc"

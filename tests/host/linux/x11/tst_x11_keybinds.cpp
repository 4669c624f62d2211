#include <X11/keysym.h>

#include <QAbstractButton>
#include <QLabel>
#include <QWindow>

#include "app/features/user/state/scope_fixture.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "dunap/engine_qt/qt_messenger_pair.h"
#include "dunap/host/windows_hotkeys_channel.h"
#include "features/settings/screens/keybinds_settings_tab.h"
#include "features/settings/screens/settings_dialog.h"
#include "features/settings/state/keybinds_provider.h"
#include "support/test_environment.h"
#include "x11_hotkey_backend.h"
#include "x11_test_client.h"

using dunap::engine::QtMessengerPair;
using dunap::host::WindowsHotkeysChannel;
using dunap::host::X11HotkeyBackend;

namespace {
const QString defaultId = QString::fromLatin1(KeybindEntry::defaultId);

// The Linux host's hotkey side in this process, on Qt's own X connection, as the host
// program sets it up: the X11 backend behind the hotkey channel, over a messenger pair.
struct LinuxHostSide {
    QtMessengerPair messenger;
    X11HotkeyBackend backend;
    WindowsHotkeysChannel channel;
    LinuxHostSide() {
        channel.Initialize(&backend, &messenger.host());
        backend.setPressHandler([this](int32_t id) { channel.OnHotKey(id); });
    }
    ~LinuxHostSide() { backend.setPressHandler(nullptr); }
};
}  // namespace

class TestX11Keybinds : public QObject {
    Q_OBJECT

  private:
    X11TestClient x;

  private slots:
    void initTestCase() {
        QVERIFY2(x.isConnected(), "the test display is not running");
        QCOMPARE(QGuiApplication::platformName(), QString("xcb"));
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }

    // Recorded in the editor by typing on the display, then pressed while another program's
    // window has the focus.
    void recordedBindingMutesFromAnotherWindow() {
        LinuxHostSide host;
        QVERIFY(host.backend.isAvailable());
        {
            ScopeFixture f(true, {}, {}, &host.messenger.app());
            KeybindsProvider& keybinds = f.scope->keybindsProvider();
            auto* dialog = new SettingsDialog(*f.scope, f.window.get());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            dialog->selectTab(SettingsDialog::keybindsTab);
            auto* tab =
                static_cast<KeybindsSettingsTab*>(dialog->tabContent(SettingsDialog::keybindsTab));
            QWidget* card = tab->cardFor(defaultId);
            QVERIFY(card);
            QTest::mouseClick(card->findChild<QWidget*>("keybind_shortcut_box"), Qt::LeftButton);
            QTRY_COMPARE(dialog->focusWidget(), static_cast<QWidget*>(tab));

            // The user types Ctrl+Shift+M into the dialog.
            x.focus(dialog->windowHandle()->winId());
            const xcb_keycode_t m = x.keycode(XK_m);
            x.tap({XK_Control_L, XK_Shift_L}, m);
            QTRY_VERIFY(!tab->recordingId());
            QTRY_COMPARE(card->findChild<QLabel*>("keybind_shortcut_text")->text(),
                         QString("Ctrl + Shift + M"));
            QTRY_COMPARE(host.channel.registeredIds().size(), size_t(1));
            QVERIFY(!keybinds.errorFor(defaultId));
            // Held through an X grab: no other client can take the combination now.
            const uint16_t controlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
            QVERIFY(!x.grabKey(controlShift, m));

            const xcb_window_t other = x.createFocusedWindow();
            QCOMPARE(x.focusedWindow(), other);
            x.takeKeyPresses(other, m);
            x.tap({XK_Control_L, XK_Shift_L}, m);
            QTRY_VERIFY(f.voice().isMuted());
            QCOMPARE(x.takeKeyPresses(other, m), 0);  // the hotkey is not typed anywhere

            // Switched off, the same press is an ordinary key of the focused window.
            QTest::mouseClick(card->findChild<QWidget*>("keybind_enabled_switch"), Qt::LeftButton);
            QTRY_VERIFY(host.channel.registeredIds().empty());
            QTRY_VERIFY(x.grabKey(controlShift, m));
            x.ungrabKey(controlShift, m);
            x.focus(other);  // back to the other window after the click in the dialog
            QCOMPARE(x.focusedWindow(), other);
            x.takeKeyPresses(other, m);
            x.tap({XK_Control_L, XK_Shift_L}, m);
            int typed = 0;
            QTRY_VERIFY((typed += x.takeKeyPresses(other, m)) > 0);
            QCOMPARE(typed, 1);
            ScopeFixture::settle();
            QVERIFY(f.voice().isMuted());
            dialog->reject();
        }
        ScopeFixture::settle();  // the last unregistering reaches the host before it goes
    }
};

int main(int argc, char** argv) {
    TestEnvironment::isolate();
    // This test needs the real X11 platform on the test display.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", qgetenv("DUNAP_X11_DISPLAY"));
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestX11Keybinds tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_x11_keybinds.moc"

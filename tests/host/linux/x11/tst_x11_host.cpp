#include <X11/keysym.h>

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <memory>

#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "host_process.h"
#include "support/test_environment.h"
#include "test_definitions.h"
#include "x11_test_client.h"

namespace {

// Windows modifier bits and virtual-key codes, as the application sends them.
constexpr int modAlt = 1, modControl = 2, modShift = 4;
constexpr int vkEnter = 13, vkK = 75, vkM = 77, vkF5 = 116;

QString chord(int id, int modifiers, int vk) {
    return QStringLiteral("--chord=%1:%2:%3").arg(id).arg(modifiers).arg(vk);
}

std::unique_ptr<HostProcess> probe(const QStringList& arguments) {
    return std::make_unique<HostProcess>(QString::fromUtf8(DUNAP_PROBE_HOST), arguments);
}

QString crashLogPath(HostProcess& host) {
    return host.dataHome() + QStringLiteral("/dunap/dunap_crash.log");
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString settingsPath(HostProcess& host) {
    return host.dataHome() + QStringLiteral("/dunap/settings.sqlite3");
}

// An X server of the test's own, for a test that ends it under a running program (the shared
// display must outlive every test).
class OwnXvfb {
  public:
    bool start() {
        _server.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!_server.waitForStarted(5000)) return false;
        // The number is written once the server takes connections.
        while (!_server.canReadLine()) {
            if (!_server.waitForReadyRead(10000)) return false;
        }
        _display = QLatin1Char(':') + QString::fromLatin1(_server.readLine().trimmed());
        return _display.size() > 1;
    }
    QString display() const { return _display; }
    void end(int signal) {
        ::kill(static_cast<pid_t>(_server.processId()), signal);
        _server.waitForFinished(10000);
    }
    ~OwnXvfb() {
        if (_server.state() == QProcess::NotRunning) return;
        _server.kill();
        _server.waitForFinished(5000);
    }

  private:
    QProcess _server;
    QString _display;
};

}  // namespace

class TestX11Host : public QObject {
    Q_OBJECT

  private:
    X11TestClient x;

    // Starts the host, waits for the registrations to be answered, and checks their answers.
    bool startAndRegister(HostProcess& host, const QStringList& expectedAnswers) {
        if (!host.start()) return false;
        for (const QString& answer : expectedAnswers) {
            if (!host.waitForLine(answer)) {
                qWarning().noquote() << "missing" << answer << host.transcript();
                return false;
            }
        }
        return true;
    }

    // Closes the host's window as a window manager would and waits for a normal end.
    bool closeNormally(HostProcess& host) {
        const xcb_window_t window = x.findWindow(QStringLiteral("Dunap"), host.pid(), 30000);
        if (!window) {
            qWarning().noquote() << "no window to close" << host.transcript();
            return false;
        }
        x.closeWindow(window);
        // The sanitized program's exit ends with the leak checker's scan, which takes long
        // on a loaded machine; a hang still fails here.
        const bool exited = host.waitForExit(60000);
        if (exited && host.exitStatus() == QProcess::NormalExit && host.exitCode() == 0)
            return true;
        qWarning().noquote() << (exited ? "the program ended with"
                                        : "the program did not end; so far")
                             << host.exitStatus() << host.exitCode() << host.transcript();
        return false;
    }

  private slots:
    void initTestCase() { QVERIFY2(x.isConnected(), "the test display is not running"); }

    void startsTheWindowAndPassesEveryArgument() {
        auto host = probe({QStringLiteral("plain"), QStringLiteral("with space"),
                           QStringLiteral("\u00fcn\u00ef"), QStringLiteral("")});
        QVERIFY(host->start());
        QVERIFY2(host->waitForLine(QStringLiteral("args: plain|with space|\u00fcn\u00ef|")),
                 qPrintable(host->transcript()));
        // The host leaves the window hidden: showing it is the application's (the probe's).
        QVERIFY(host->waitForLine(QStringLiteral("window: Dunap visible=0")));
        QVERIFY(host->waitForLine(QStringLiteral("ducking: false")));
        const xcb_window_t window = x.findWindow(QStringLiteral("Dunap"), host->pid(), 30000);
        QVERIFY(window);
        QCOMPARE(x.geometry(window), QRect(10, 10, 1280, 720));
        QVERIFY(closeNormally(*host));
        QCOMPARE(host->count(QStringLiteral("shutdown: window alive")), 1);
    }

    // The close button while the application has a modal dialog open over the window (Qt on
    // its own ignores it then): the dialog ends, then the program, as a normal close.
    void closeWhileADialogIsOpenEndsTheDialogAndTheProgram() {
        auto host = probe({QStringLiteral("--dialog")});
        QVERIFY(host->start());
        QVERIFY2(host->waitForLine(QStringLiteral("dialog shown")), qPrintable(host->transcript()));
        QVERIFY(closeNormally(*host));
        QCOMPARE(host->count(QStringLiteral("dialog closed")), 1);
    }

    void chordReachesTheApplicationWhileAnotherWindowHasTheFocus() {
        auto host = probe({chord(1, modControl | modShift, vkM)});
        QVERIFY(startAndRegister(*host, {QStringLiteral("registered 1 true")}));
        const xcb_window_t other = x.createFocusedWindow();
        QCOMPARE(x.focusedWindow(), other);
        const xcb_keycode_t m = x.keycode(XK_m);
        x.takeKeyPresses(other, m);

        x.tap({XK_Control_L, XK_Shift_L}, m);

        QVERIFY2(host->waitForLine(QStringLiteral("pressed 1")), qPrintable(host->transcript()));
        QCOMPARE(x.takeKeyPresses(other, m), 0);  // the hotkey is not typed into the focused window
        QVERIFY(closeNormally(*host));
        // The application shut down while the hotkey channel still served it (the channel
        // frees the chord after).
        QCOMPARE(host->count(QStringLiteral("shutdown: chord 1 held")), 1);
        QCOMPARE(host->count(QStringLiteral("pressed 1")), 1);
    }

    void lockKeysDoNotMatter_data() {
        QTest::addColumn<bool>("numLock");
        QTest::addColumn<bool>("capsLock");
        QTest::newRow("no lock") << false << false;
        QTest::newRow("NumLock") << true << false;
        QTest::newRow("CapsLock") << false << true;
        QTest::newRow("both") << true << true;
    }

    void lockKeysDoNotMatter() {
        QFETCH(bool, numLock);
        QFETCH(bool, capsLock);
        auto host = probe({chord(1, modControl, vkM)});
        QVERIFY(startAndRegister(*host, {QStringLiteral("registered 1 true")}));
        struct Locks {
            X11TestClient& x;
            std::vector<xcb_keycode_t> keys;
            // Tapped again at the end, so the next test starts unlocked.
            ~Locks() {
                for (xcb_keycode_t key : keys) x.tap({}, key);
            }
        } locks{x, {}};
        if (numLock) locks.keys.push_back(x.keycode(XK_Num_Lock));
        if (capsLock) locks.keys.push_back(x.keycode(XK_Caps_Lock));
        for (xcb_keycode_t key : locks.keys) x.tap({}, key);
        const uint16_t state = x.modifierState();
        QCOMPARE(bool(state & XCB_MOD_MASK_LOCK), capsLock);
        QCOMPARE(bool(state & XCB_MOD_MASK_2),
                 numLock);  // NumLock sits on Mod2 in the server's keymap

        x.tap({XK_Control_L}, x.keycode(XK_m));

        QVERIFY2(host->waitForLine(QStringLiteral("pressed 1")), qPrintable(host->transcript()));
    }

    void enterGrabsBothEnterKeys_data() {
        QTest::addColumn<uint>("keysym");
        QTest::newRow("Return") << uint(XK_Return);
        QTest::newRow("keypad Enter") << uint(XK_KP_Enter);
    }

    void enterGrabsBothEnterKeys() {
        QFETCH(uint, keysym);
        auto host = probe({chord(4, modControl, vkEnter)});
        QVERIFY(startAndRegister(*host, {QStringLiteral("registered 4 true")}));
        x.tap({XK_Control_L}, x.keycode(keysym));
        QVERIFY2(host->waitForLine(QStringLiteral("pressed 4")), qPrintable(host->transcript()));
    }

    void heldChordGivesOnePress() {
        // Without repeats of held keys this test would show nothing.
        const xcb_window_t other = x.createFocusedWindow();
        const xcb_keycode_t j = x.keycode(XK_j);
        x.takeKeyPresses(other, j);
        x.press(j);
        // Held until the display has repeated it (a busy display repeats late, not less).
        int presses = 0;
        QElapsedTimer held;
        held.start();
        while (presses < 3 && held.elapsed() < 30000) {
            QThread::msleep(20);
            presses += x.takeKeyPresses(other, j);
        }
        x.release(j);
        QVERIFY2(presses >= 3, "the display does not repeat held keys");

        // Chord 2 marks the end: the host reads the display's events in order, so once it
        // reports chord 2, every repeat of chord 1 sent before would have been reported.
        auto host = probe({chord(1, modControl | modShift, vkM), chord(2, modControl, vkEnter)});
        QVERIFY(startAndRegister(
            *host, {QStringLiteral("registered 1 true"), QStringLiteral("registered 2 true")}));
        const xcb_keycode_t control = x.keycode(XK_Control_L), shift = x.keycode(XK_Shift_L),
                            m = x.keycode(XK_m);
        x.press(control);
        x.press(shift);
        x.press(m);
        QThread::msleep(500);  // held: long enough for the display to repeat it
        x.release(m);
        x.release(shift);
        x.release(control);
        QVERIFY(host->waitForLine(QStringLiteral("pressed 1")));
        x.tap({XK_Control_L}, x.keycode(XK_Return));
        QVERIFY2(host->waitForLine(QStringLiteral("pressed 2")), qPrintable(host->transcript()));
        QCOMPARE(host->count(QStringLiteral("pressed 1")), 1);

        x.tap({XK_Control_L, XK_Shift_L}, m);  // a new press after the release counts again
        QVERIFY2(host->waitForLine(QStringLiteral("pressed 1"), 30000, 2),
                 qPrintable(host->transcript()));
    }

    void chordHeldByAnotherProgramIsRefused() {
        const xcb_keycode_t k = x.keycode(XK_k);
        const uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
        QVERIFY(x.grabKey(mods, k));
        auto host =
            probe({chord(1, modControl | modAlt, vkK), chord(2, modControl | modShift, vkM)});
        const bool answered = startAndRegister(
            *host, {QStringLiteral("registered 1 false"), QStringLiteral("registered 2 true")});
        x.ungrabKey(mods, k);
        QVERIFY(answered);
        QVERIFY(host->errorOutput().indexOf(QStringLiteral("BadAccess")) <
                0);  // no error noise from the toolkit
    }

    void sameChordUnderAnotherIdIsRefused() {
        auto host =
            probe({chord(1, modControl | modShift, vkM), chord(2, modControl | modShift, vkM)});
        QVERIFY(startAndRegister(
            *host, {QStringLiteral("registered 1 true"), QStringLiteral("registered 2 false")}));
    }

    // A Wayland session has no global hotkeys at all: the answer says so instead of "taken".
    void waylandSessionAnswersUnavailable() {
        auto host = probe({chord(1, modControl, vkM)});
        host->environment().insert(QStringLiteral("WAYLAND_DISPLAY"),
                                   QStringLiteral("wayland-dunap-test"));
        QVERIFY(startAndRegister(*host, {QStringLiteral("registered 1 error UNAVAILABLE")}));
    }

    void grabsAgainAfterAKeyboardMappingChange() {
        const xcb_keycode_t spare = x.unusedKeycode();
        QVERIFY(spare);
        auto host = probe({chord(1, modControl, vkF5)});
        QVERIFY(startAndRegister(*host, {QStringLiteral("registered 1 true")}));

        x.setKeysym(spare, XK_F5);  // F5 now also sits on a second key
        struct Restore {
            X11TestClient& x;
            xcb_keycode_t code;
            ~Restore() { x.setKeysym(code, 0); }
        } restore{x, spare};
        // Once the host holds the new key, this client can no longer grab it.
        QTRY_VERIFY_WITH_TIMEOUT(!x.grabKey(XCB_MOD_MASK_CONTROL, spare) ||
                                     (x.ungrabKey(XCB_MOD_MASK_CONTROL, spare), false),
                                 5000);
        x.tap({XK_Control_L}, spare);
        QVERIFY2(host->waitForLine(QStringLiteral("pressed 1")), qPrintable(host->transcript()));
    }

    // A single layout of another script (Russian here, Persian alike) puts no Latin letter
    // on any key: the binding holds the key at the letter's place, as the recorder names it.
    void letterOfANonLatinLayoutIsGrabbedByItsPlace() {
        const xcb_keycode_t m = x.keycode(XK_m);
        QVERIFY(m);
        struct Restore {
            X11TestClient& x;
            xcb_keycode_t code;
            std::vector<uint32_t> keysyms;
            ~Restore() { x.setKeysyms(code, keysyms); }
        } restore{x, m, x.keysyms(m)};
        constexpr uint32_t softSign = 0x6d8, capitalSoftSign = 0x6f8;  // Cyrillic ь, Ь
        x.setKeysyms(m, {softSign, capitalSoftSign});
        QCOMPARE(x.keycode(XK_m), xcb_keycode_t(0));
        auto host = probe({chord(1, modControl, vkM)});
        QVERIFY(startAndRegister(*host, {QStringLiteral("registered 1 true")}));
        x.tap({XK_Control_L}, m);
        QVERIFY2(host->waitForLine(QStringLiteral("pressed 1")), qPrintable(host->transcript()));
        QVERIFY(closeNormally(*host));
    }

    // A key that no key of this keyboard carries is said to be missing, not taken.
    void keyTheKeyboardLacksIsUnavailable() {
        const xcb_keycode_t pause = x.keycode(XK_Pause);
        QVERIFY(pause);
        struct Restore {
            X11TestClient& x;
            xcb_keycode_t code;
            std::vector<uint32_t> keysyms;
            ~Restore() { x.setKeysyms(code, keysyms); }
        } restore{x, pause, x.keysyms(pause)};
        x.setKeysyms(pause, {0});
        constexpr int vkPause = 19;
        auto host = probe({chord(1, modControl, vkPause), chord(2, modControl, vkM)});
        QVERIFY(startAndRegister(*host, {QStringLiteral("registered 1 error KEY_UNAVAILABLE"),
                                         QStringLiteral("registered 2 true")}));
        QVERIFY(closeNormally(*host));
    }

    void exitCodes_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("code");
        QTest::newRow("asked inside the entry point") << QStringLiteral("--exit=0") << 0;
        QTest::newRow("failure inside the entry point") << QStringLiteral("--exit=1") << 1;
        QTest::newRow("asked from the event loop") << QStringLiteral("--exit-later=3") << 3;
    }

    void exitCodes() {
        QFETCH(QString, argument);
        QFETCH(int, code);
        auto host = probe({argument});
        QVERIFY(host->start());
        QVERIFY2(host->waitForExit(60000), qPrintable(host->transcript()));
        // The leak checker's report at exit turns the code into 1: the transcript shows it.
        QVERIFY2(
            host->exitStatus() == QProcess::NormalExit && host->exitCode() == code,
            qPrintable(QStringLiteral("exit %1: ").arg(host->exitCode()) + host->transcript()));
        // The window existed before the entry point ran, and the teardown still ran.
        QCOMPARE(host->count(QStringLiteral("window: Dunap visible=0")), 1);
        QCOMPARE(host->count(QStringLiteral("shutdown: window alive")), 1);
    }

    void exceptionFromAnEventHandlerIsReported() {
        auto host = probe({QStringLiteral("--throw")});
        QVERIFY(host->start());
        QVERIFY2(host->waitForLine(QStringLiteral("platform error: probe failure")),
                 qPrintable(host->transcript()));
        QVERIFY(closeNormally(*host));
    }

    void applicationLibraryComesOnlyFromTheProgramsFolder() {
        QTemporaryDir programDir, workingDir;
        QVERIFY(QFile::copy(QString::fromUtf8(DUNAP_PROBE_HOST),
                            programDir.filePath(QStringLiteral("dunap_app"))));
        QVERIFY(QDir(workingDir.path()).mkpath(QStringLiteral("data")));
        const QString probeLibrary = QFileInfo(QString::fromUtf8(DUNAP_PROBE_HOST)).absolutePath() +
                                     QStringLiteral("/data/app.so");
        QVERIFY(QFile::copy(probeLibrary, workingDir.filePath(QStringLiteral("data/app.so"))));

        HostProcess host(programDir.filePath(QStringLiteral("dunap_app")));
        host.setWorkingDirectory(workingDir.path());
        host.environment().insert(QStringLiteral("LD_LIBRARY_PATH"),
                                  workingDir.filePath(QStringLiteral("data")));
        QVERIFY(host.start());
        QVERIFY(host.waitForExit(60000));
        QCOMPARE(host.exitCode(), 1);
        QVERIFY2(host.lines().isEmpty(), qPrintable(host.transcript()));  // the probe never ran
    }

    void noDisplayEndsWithOne() {
        auto host = probe({chord(1, modControl, vkM)});
        host->environment().remove(QStringLiteral("DISPLAY"));
        QVERIFY(host->start());
        QVERIFY(host->waitForExit(60000));
        QCOMPARE(host->exitStatus(), QProcess::NormalExit);
        QCOMPARE(host->exitCode(), 1);
        QVERIFY(host->lines().isEmpty());
    }

    void realApplicationWritesTheSixStepLines() {
        HostProcess host(QString::fromUtf8(DUNAP_REAL_HOST));
        QVERIFY(host.start());
        const QString log = crashLogPath(host);
        // The sanitized program starts slowly on a loaded machine.
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(log).contains("Step 6: runApp executed"),
                                  qPrintable(host.transcript()), 90000);
        const QByteArray expected =
            "Step 1: start main\nStep 2: StorageService initialized\nStep 3: AppLocalizations "
            "initialized\n"
            "Step 4: Services initialized\nStep 5: APIs initialized\nStep 6: runApp executed\n";
        QCOMPARE(readFile(log), expected);
        QVERIFY2(closeNormally(host), qPrintable(host.transcript()));
    }

    // A desktop without a session bus (the profile's bus address leads nowhere): the keychain
    // cannot answer, the run keeps its tokens in memory, the sign-in page is drawn (the window
    // takes its signed-out shape) and the program quits without a word from its key bindings.
    void realApplicationWithoutSecretServiceReachesTheSignInPage() {
        HostProcess host(QString::fromUtf8(DUNAP_REAL_HOST));
        host.environment().remove(QStringLiteral("DUNAP_SECRET_STORE"));
        QVERIFY(host.start());
        const xcb_window_t window = x.findWindow(QStringLiteral("Dunap"), host.pid(), 90000);
        QVERIFY2(window, qPrintable(host.transcript()));
        QTRY_VERIFY2_WITH_TIMEOUT(x.geometry(window).size() == QSize(820, 560),
                                  qPrintable(host.transcript()), 90000);
        // The store has given up on the keychain (its time limit or its refusal, whichever
        // came first) before the program is closed.
        QTRY_VERIFY2_WITH_TIMEOUT(
            host.errorOutput().contains(QStringLiteral(
                "StorageService: keychain unavailable, tokens are kept for this run only")),
            qPrintable(host.transcript()), 30000);
        QVERIFY2(closeNormally(host), qPrintable(host.transcript()));
        const QString said = host.transcript();
        QVERIFY2(!said.contains(QStringLiteral("Failed to unregister all Windows hotkeys")),
                 qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("ERROR: AddressSanitizer")), qPrintable(said));
    }

    // The window appears once, in its signed-out shape: never first at the host's size.
    void realApplicationShowsItsWindowOnlyInTheSignedOutShape() {
        X11MapRecorder maps;
        QVERIFY(maps.isConnected());
        HostProcess host(QString::fromUtf8(DUNAP_REAL_HOST));
        QVERIFY(host.start());
        const xcb_window_t window = x.findWindow(QStringLiteral("Dunap"), host.pid(), 90000);
        QVERIFY2(window, qPrintable(host.transcript()));
        QTRY_VERIFY2_WITH_TIMEOUT(x.geometry(window).size() == QSize(820, 560),
                                  qPrintable(host.transcript()), 90000);
        const std::vector<QSize> sizes = maps.mappedSizes(host.pid());
        QVERIFY(!sizes.empty());
        for (const QSize& size : sizes) QCOMPARE(size, QSize(820, 560));
        QVERIFY2(closeNormally(host), qPrintable(host.transcript()));
    }

    void realApplicationEndsCleanlyWhenItsDisplayGoes_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("server killed") << int(SIGKILL);
        QTest::newRow("server ended (logout)") << int(SIGTERM);
    }

    // Qt's X11 platform ends the process with exit() from inside the event loop: no crash, no
    // sanitizer report, a status that is not 0, and the settings stay as they were written.
    void realApplicationEndsCleanlyWhenItsDisplayGoes() {
        QFETCH(int, signal);
        OwnXvfb server;
        QVERIFY(server.start());
        HostProcess host(QString::fromUtf8(DUNAP_REAL_HOST));
        host.environment().insert(QStringLiteral("DISPLAY"), server.display());
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath(host)).absolutePath()));
        QVERIFY(SettingsStore::open(settingsPath(host))
                    ->setString(StorageKeys::locale, QStringLiteral("en")));
        QVERIFY(host.start());
        QTRY_VERIFY2_WITH_TIMEOUT(readFile(crashLogPath(host)).contains("Step 6: runApp executed"),
                                  qPrintable(host.transcript()), 90000);

        server.end(signal);

        QVERIFY2(host.waitForExit(60000), qPrintable(host.transcript()));
        const QString said = host.transcript();
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QVERIFY2(host.exitCode() != 0, qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("Sanitizer")), qPrintable(said));
        QVERIFY2(host.errorOutput().contains(QStringLiteral(
                     "Exit during the run: pending settings written, shutdown skipped")),
                 qPrintable(said));
        const auto settings = SettingsStore::open(settingsPath(host));
        QCOMPARE(settings->getString(StorageKeys::locale), std::optional(QStringLiteral("en")));
    }

    void installerHookEndsWithZeroWithoutTouchingTheCrashLog() {
        HostProcess host(QString::fromUtf8(DUNAP_REAL_HOST), {QStringLiteral("--veloapp-install")});
        const QString log = crashLogPath(host);
        QVERIFY(QDir().mkpath(QFileInfo(log).absolutePath()));
        {
            QFile file(log);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Step 1: start main\n(an earlier run)\n");
        }
        QVERIFY(host.start());
        QVERIFY2(host.waitForExit(60000), qPrintable(host.transcript()));
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
        QCOMPARE(readFile(log), QByteArray("Step 1: start main\n(an earlier run)\n"));
    }
};

DUNAP_TEST_MAIN(TestX11Host)
#include "tst_x11_host.moc"

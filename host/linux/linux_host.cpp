#include "linux_host.h"

#include <xcb/xcb.h>

#include <QDir>
#include <QWidget>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app_library.h"
#include "dunap/engine_qt/qt_messenger_pair.h"
#include "dunap/host/windows_audio_channel.h"
#include "dunap/host/windows_hotkeys_channel.h"
#include "font_configuration.h"
#include "host_application.h"
#include "linux_ducking_backend.h"
#include "x11_close_request.h"
#include "x11_hotkey_backend.h"

namespace dunap::host {

namespace {

struct ExitRequest {
    bool requested = false;
    int code = 0;
    bool loopRunning = false;
};

void requestExit(void* host, int exitCode) {
    auto* request = static_cast<ExitRequest*>(host);
    if (!request || request->requested) return;
    request->requested = true;
    request->code = exitCode;
    // Asked during the entry point, before the loop runs: the host skips the loop.
    if (request->loopRunning) QCoreApplication::exit(exitCode);
}

// Qt ends the process when its display cannot be opened; the host ends with 1 instead.
bool displayReachable() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && platform != "xcb") return true;
    if (platform.isEmpty() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return true;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool ok = connection && !xcb_connection_has_error(connection);
    if (connection) xcb_disconnect(connection);
    return ok;
}

void fail(const std::string& reason) {
    std::fprintf(stderr, "dunap_app: %s\n", reason.c_str());
}

}  // namespace

int runLinuxHost(int argc, char** argv) {
    // Every argument after the program path is the application's; none is the toolkit's.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

    if (!displayReachable()) {
        fail("cannot open the display");
        return 1;
    }
    struct Joined {
        std::thread thread;
        void join() {
            if (thread.joinable()) thread.join();
        }
        ~Joined() { join(); }
    } fonts{warmFontConfiguration()};
    int engineArgc = 1;
    char* engineArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("dunap_app"), nullptr};
    HostApplication engine(engineArgc, engineArgv);
    // The font thread ends before the toolkit, on every way out: the toolkit frees the current
    // font configuration at its end, and one made current after that would never be freed.
    struct JoinedFirst {
        Joined& fonts;
        ~JoinedFirst() { fonts.join(); }
    } fontsEndFirst{fonts};
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("dunap"));

    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Dunap"));
    window->move(10, 10);
    window->resize(1280, 720);
    window->winId();
    if (!window->windowHandle()) {
        fail("cannot create the main window");
        return 1;
    }
    X11CloseRequest closeRequest(window.get());

    // The program's own folder (symbolic links resolved), never the working folder.
    const QString libraryPath = QDir(QCoreApplication::applicationDirPath())
                                    .absoluteFilePath(QStringLiteral("data/app.so"));
    AppLibrary library;
    if (!library.load(libraryPath.toStdString())) {
        fail(library.error());
        return 1;
    }
    engine.setErrorReporter(library.reportPlatformError);

    auto messenger = std::make_unique<engine::QtMessengerPair>();
    auto hotkeyBackend = std::make_unique<X11HotkeyBackend>();
    LinuxDuckingBackend duckingBackend;
    auto audioChannel = std::make_unique<WindowsAudioChannel>();
    audioChannel->Initialize(&messenger->host(), &duckingBackend);
    auto hotkeysChannel = std::make_unique<WindowsHotkeysChannel>();
    hotkeysChannel->Initialize(hotkeyBackend.get(), &messenger->host());
    hotkeyBackend->setPressHandler(
        [channel = hotkeysChannel.get()](int32_t id) { channel->OnHotKey(id); });

    // Not shown here: the application shows the window once it has given it its shape, so
    // it never appears first at this size.

    std::vector<const char*> argvUtf8;
    for (const std::string& a : arguments) argvUtf8.push_back(a.c_str());
    argvUtf8.push_back(nullptr);
    ExitRequest exitRequest;
    DunapHostContext context{};
    context.argc = static_cast<int>(arguments.size());
    context.argv = argvUtf8.data();
    context.messenger = &messenger->app();
    context.window = window.get();
    context.host = &exitRequest;
    context.requestExit = requestExit;
    library.main(&context);

    int exitCode = 0;
    if (exitRequest.requested) {
        exitCode = exitRequest.code;
    } else {
        exitRequest.loopRunning = true;
        exitCode = QCoreApplication::exec();
        exitRequest.loopRunning = false;
        if (exitRequest.requested) exitCode = exitRequest.code;
    }

    // No press reaches the application any more; the application then shuts down while the
    // channels still answer (its key bindings unregister on the hotkey channel as it goes);
    // then the channels, whose hotkeys none outlives the window.
    hotkeyBackend->setPressHandler(nullptr);
    library.shutdown();
    hotkeysChannel.reset();
    audioChannel.reset();
    window.reset();
    hotkeyBackend.reset();
    messenger.reset();
    return exitCode;
}

}  // namespace dunap::host

#include <QApplication>
#include <QCoroTimer>
#include <QDebug>
#include <QMessageBox>
#include <QPointer>
#include <QSslSocket>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/network/api_client.h"
#include "core/network/file_url_service.h"
#include "core/network/signalr_service.h"
#include "core/services/crash_log.h"
#include "core/services/desktop_window_service.h"
#include "core/services/host_messenger.h"
#include "core/services/media_download_service.h"
#include "core/services/update_service.h"
#include "core/sound/sound_service.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_service.h"
#include "core/utils/app_paths.h"
#include "core/utils/assets.h"
#include "core/utils/async.h"
#include "core/utils/errors.h"
#include "core/utils/guarded_scope.h"
#include "core/utils/stack_trace.h"
#include "core/widgets/floating_note_notice.h"
#include "dunap/app_entry.h"
#include "dunap/updater/updater_library.h"
#include "dunap/updater/velopack_app.h"
#include "dunap_app.h"
#include "features/auth/data/auth_api.h"
#include "features/chat/data/chat_api.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "features/server/data/server_api.h"
#include "features/user/data/user_api.h"
#include "livekit/media_library.h"

namespace {

constexpr QLatin1StringView installerHookArguments[] = {
    QLatin1StringView("--veloapp-install"), QLatin1StringView("--veloapp-updated"),
    QLatin1StringView("--veloapp-obsolete"), QLatin1StringView("--veloapp-uninstall")};

struct AppState {
    DunapHostContext host{};
    std::unique_ptr<CrashLog> crashLog;
    std::unique_ptr<AppScope> scope;
    QPointer<DunapApp> root;
    QtMessageHandler previousMessageHandler = nullptr;
    std::terminate_handler previousTerminate = nullptr;
    bool hooksInstalled = false;
    bool exitHandlerInstalled = false;
    FloatingNoteNotice notice;
};

AppState& state() {
    static AppState s;
    return s;
}

void log(const QString& message) {
    qDebug().noquote() << message;
    if (state().crashLog) state().crashLog->append(message + QLatin1Char('\n'));
}

void messageHook(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        log(QStringLiteral("QT ERROR: ") + message + QLatin1Char('\n') + currentStackTrace());
        return;
    }
    if (state().previousMessageHandler) state().previousMessageHandler(type, context, message);
}

void platformError(const QString& error) {
    log(QStringLiteral("PLATFORM ERROR: ") + error + QLatin1Char('\n') + currentStackTrace());
}

void terminateHook() {
    QString error = QStringLiteral("terminate called");
    if (std::current_exception()) error = currentExceptionText();
    platformError(error);
    std::abort();
}

void installHooks() {
    auto& s = state();
    if (s.hooksInstalled) return;
    s.hooksInstalled = true;
    s.previousMessageHandler = qInstallMessageHandler(messageHook);
    s.previousTerminate = std::set_terminate(terminateHook);
}

// Qt's X11 platform ends the process with exit() when the display goes away (logout, a killed
// server, a dropped ssh -X): the event loop, the windows and the workers are still alive then,
// and the libraries' globals (the database connections among them) go before the state would.
// So nothing is torn down there: the settings' queued writes land, without their callbacks
// (the code they resume is not to run now), and the process ends at once with the status Qt
// gives on that path. Registered after the storage is open, this runs before those globals
// go; after the normal shutdown it does nothing.
void endWithoutShutdown() {
    auto& s = state();
    if (!s.scope) return;
    s.scope->storageService().settings().stopWriter();
    log(QStringLiteral("Exit during the run: pending settings written, shutdown skipped"));
    std::fflush(nullptr);
    std::_Exit(1);
}

void writeGuardedRecord(const QString& error, const QString& stackTrace) {
    // Not echoed to the console.
    if (state().crashLog)
        state().crashLog->append(QStringLiteral("ZONED UNCAUGHT ERROR: ") + error +
                                 QLatin1Char('\n') + stackTrace + QLatin1Char('\n'));
}

bool mayShowDialogs() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal") &&
           qEnvironmentVariable("CI").isEmpty();
}

void failStartup(const QString& error, const QString& stackTrace) {
    writeGuardedRecord(error, stackTrace);
    if (mayShowDialogs()) {
        // The error may quote a server's words: shown as text, never as markup.
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Dunap"),
                        QStringLiteral("Dunap could not start.\n\n") + error, QMessageBox::Ok,
                        state().host.window);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    if (state().host.requestExit) state().host.requestExit(state().host.host, 1);
}

void placeRoot(QWidget* window, QWidget* root) {
    if (!window) {
        root->show();
        return;
    }
    auto* layout = window->layout();
    if (!layout) {
        layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    layout->addWidget(root);
}

// The TLS library is loaded and set up on a worker while the first screen is built: the
// sign-in page's first request (the captcha) would otherwise do it on the UI thread, before
// the page is shown. The network stack guards that set-up, so the request waits for the rest.
// The worker is joined before the application object goes (a start-up that fails at once
// must not unload the TLS plug-ins under it), and at the latest when the process ends.
struct TlsWarming {
    std::thread thread;
    void join() {
        if (thread.joinable()) thread.join();
    }
    ~TlsWarming() { join(); }
};

TlsWarming& tlsWarming() {
    static TlsWarming warming;
    return warming;
}

void warmTls() {
    if (tlsWarming().thread.joinable()) return;
    tlsWarming().thread = std::thread([] { QSslSocket::supportsSsl(); });
    qAddPostRoutine([] { tlsWarming().join(); });
}

QCoro::Task<void> startup() {
    auto& s = state();
    // 4. The toolkit must be up before anything touches a widget.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw AppException(QStringLiteral("No QApplication"));
    warmTls();
    // 5.
    DesktopWindowService::instance().attachWindow(s.host.window);
    co_await DesktopWindowService::instance().initialize();
    // 6.
    const QString dataDir = AppPaths::dataDir();
    if (!dataDir.isEmpty()) {
        s.crashLog = std::make_unique<CrashLog>(dataDir + QLatin1Char('/') + CrashLog::fileName);
        s.crashLog->deleteExisting();
    }
    // 7.
    installHooks();
    log(QStringLiteral("Step 1: start main"));
    auto storage = co_await StorageService::init();
    log(QStringLiteral("Step 2: StorageService initialized"));
    // 8.
    auto localizations = std::make_unique<AppLocalizations>(storage.get());
    co_await localizations->initialize();
    log(QStringLiteral("Step 3: AppLocalizations initialized"));
    // 9.
    auto apiClient = std::make_unique<ApiClient>(*storage);
    FileUrlService::instance().setApiClient(apiClient.get());
    ApiClient* tokenSource = apiClient.get();
    auto signalRService = std::make_unique<SignalRService>(
        storage.get(), [tokenSource](std::chrono::seconds validFor) {
            return tokenSource->ensureValidAccessToken(validFor);
        });
    MediaDownloadService::instance().setNotice(&s.notice);
    auto soundService = std::make_unique<SoundService>();
    auto updateService = std::make_unique<UpdateService>();
    updateService->initialize();
    log(QStringLiteral("Step 4: Services initialized"));
    // 10.
    auto authApi = std::make_unique<AuthApi>(*apiClient);
    auto serverApi = std::make_unique<ServerApi>(*apiClient);
    auto chatApi = std::make_unique<ChatApi>(*apiClient);
    auto directMessagesApi = std::make_unique<DirectMessagesApi>(*apiClient);
    auto userApi = std::make_unique<UserApi>(*apiClient);
    log(QStringLiteral("Step 5: APIs initialized"));
    // 11.
    AppScope::Given given;
    given.storage = std::move(storage);
    given.localizations = std::move(localizations);
    given.apiClient = std::move(apiClient);
    given.signalRService = std::move(signalRService);
    given.soundService = std::move(soundService);
    given.updateService = std::move(updateService);
    given.authApi = std::move(authApi);
    given.serverApi = std::move(serverApi);
    given.chatApi = std::move(chatApi);
    given.directMessagesApi = std::move(directMessagesApi);
    given.userApi = std::move(userApi);
    // Loaded on first use: GStreamer and its WebRTC stack are not needed before a call.
    given.mediaClient = livekit::libraryMediaClient(Assets::path(QStringLiteral("media.so")));
    s.scope = std::make_unique<AppScope>(std::move(given));
    if (!s.exitHandlerInstalled) {
        s.exitHandlerInstalled = true;
        std::atexit(endWithoutShutdown);
    }
    s.scope->build();
    // Made inside the window it goes in, not moved there once built (that restyles it all).
    s.root = new DunapApp(*s.scope, s.host.window);
    placeRoot(s.host.window, s.root);
    // 12.
    log(QStringLiteral("Step 6: runApp executed"));
}

QCoro::Task<void> guardedStartup() {
    try {
        co_await startup();
    } catch (...) {
        failStartup(currentExceptionText(), currentStackTrace());
    }
}

}  // namespace

extern "C" void dunap_app_main(const DunapHostContext* context) {
    auto& s = state();
    s.host = context ? *context : DunapHostContext{};
    QStringList args;
    for (int i = 0; i < s.host.argc; ++i) args << QString::fromUtf8(s.host.argv[i]);
    s.host.argc = 0;  // the host's array is not ours to keep
    s.host.argv = nullptr;
    HostMessenger::setMessenger(s.host.messenger);

    try {
        for (const QString& arg : args) {
            if (std::find(std::begin(installerHookArguments), std::end(installerHookArguments),
                          arg) != std::end(installerHookArguments)) {
                if (s.host.requestExit) s.host.requestExit(s.host.host, 0);
                return;
            }
        }
        VelopackApp::run();
        // A restart into an update ends the process through the host, like any other exit.
        dunap::updater::UpdaterLibrary::setExitHandler([] {
            if (state().host.requestExit)
                state().host.requestExit(state().host.host, 0);
            else
                QCoreApplication::exit(0);
        });
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Velopack hook error: ") + currentExceptionText();
    }

    if (QCoreApplication::applicationName() != QLatin1String("dunap")) {
        QCoreApplication::setOrganizationName(QString());
        QCoreApplication::setApplicationName(QStringLiteral("dunap"));
    }
    GuardedScope::setHandler(writeGuardedRecord);
    startDetached(guardedStartup());
}

extern "C" void dunap_app_shutdown() {
    auto& s = state();
    delete s.root.data();
    s.scope.reset();
    // The event loop has ended: what the scope's services failed or woke as they went
    // (requests in flight, calls waiting for the host) finishes here, while the library is
    // still loaded, instead of staying suspended.
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    if (s.hooksInstalled) {
        qInstallMessageHandler(s.previousMessageHandler);
        std::set_terminate(s.previousTerminate);
        s.hooksInstalled = false;
    }
    GuardedScope::setHandler(nullptr);
    dunap::updater::UpdaterLibrary::setExitHandler(nullptr);
    s.crashLog.reset();
    DesktopWindowService::resetForTesting();
    HostMessenger::setMessenger(nullptr);
}

extern "C" void dunap_app_report_platform_error(const char* error) {
    platformError(QString::fromUtf8(error ? error : "unknown error"));
}

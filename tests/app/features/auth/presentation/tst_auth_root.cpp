/*
 * Drives the application root widget through sign-in and sign-out against an in-process fake
 * back-end, checking which screen it shows, how the host window is sized and framed, and that
 * every kind of per-user state is gone after sign-out. RootFixture starts the server with one user
 * and builds storage, localizations, the API client, the SignalR service and the feature APIs into
 * an AppScope. It then places a DunapApp in a host window that is registered with the desktop
 * window service. Each test makes its own fixture, so every case starts on a fresh temporary
 * database and a fresh scripted hub factory.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include "app_scope.h"
#include "core/localization/app_localizations.h"
#include "core/network/api_client.h"
#include "core/network/file_url_service.h"
#include "core/network/signalr_service.h"
#include "core/services/desktop_window_service.h"
#include "core/services/update_service.h"
#include "core/sound/sound_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_service.h"
#include "core/widgets/network_image_cache.h"
#include "dunap_app.h"
#include "fake_backend/fake_backend_server.h"
#include "features/auth/data/auth_api.h"
#include "features/auth/presentation/auth_provider.h"
#include "features/auth/presentation/captcha_input_field.h"
#include "features/auth/presentation/captcha_loader.h"
#include "features/auth/presentation/login_screen.h"
#include "features/chat/data/chat_api.h"
#include "features/chat/presentation/chat_provider.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "features/direct_messages/presentation/direct_message_provider.h"
#include "features/server/data/server_api.h"
#include "features/server/presentation/server_provider.h"
#include "features/user/data/user_api.h"
#include "support/async_test.h"
#include "support/fake_audio_player.h"
#include "support/scripted_hub_connection.h"
#include "support/test_environment.h"

namespace {
// The root in a host window of its own, over the application scope and an in-process back-end.
struct RootFixture {
    // Holds the settings database. Members are destroyed in reverse order, so this folder outlives
    // every member built on its files.
    QTemporaryDir dir;
    // Started in the constructor. Its base URL goes into settings so the API client talks to it.
    FakeBackendServer server;
    // Shared with the SignalR service. The tests read its last connection to count how many times
    // it was stopped.
    std::shared_ptr<ScriptedHubConnectionFactory> hubs =
        std::make_shared<ScriptedHubConnectionFactory>();
    // Built inside the constructor from the Given bundle, and owns the storage, the API client and
    // the services moved into it.
    std::unique_ptr<AppScope> scope;
    QWidget window;
    // The layout makes the window this widget's parent. The guarded pointer turns null if the root
    // is destroyed elsewhere, so the destructor's delete never touches a dangling pointer.
    QPointer<DunapApp> root;

    // Order matters here: the server runs and holds alice before anything signs in, the window is
    // attached before the root exists, and the API client is handed to FileUrlService before the
    // scope is built.
    RootFixture() {
        server.start();
        server.model().addUser(QStringLiteral("alice"), QStringLiteral("secret1"),
                               QStringLiteral("09120000001"), QStringLiteral("alice@example.com"));
        // Resets the singleton so a window attached by an earlier test does not carry over.
        DesktopWindowService::resetForTesting();
        DesktopWindowService::instance().attachWindow(&window);

        StorageService::Options options;
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = std::make_shared<MemorySecretStore>();
        // runTask waits for the asynchronous init, so storage is ready before the settings below
        // are written.
        auto storage = runTask(StorageService::init(options));
        // The fake server's address is only known once it has started, so it is written at run
        // time.
        storage->settings().setString(QStringLiteral("dunap.base_url"),
                                      server.baseUrl().toString());
        auto localizations = std::make_unique<AppLocalizations>(storage.get());
        runTask(localizations->initialize());
        // English is fixed so the screens' texts do not depend on the machine's locale.
        runTask(localizations->setLocale(QLocale(QLocale::English)));
        auto api = std::make_unique<ApiClient>(*storage);
        FileUrlService::resetForTesting();
        FileUrlService::instance().setApiClient(api.get());
        // Captured by the token callback below. Moving the unique_ptr into the scope keeps the
        // same ApiClient object, so this pointer stays valid as long as the scope lives.
        ApiClient* tokens = api.get();
        AppScope::Given given;
        // The service obtains tokens by asking the API client for one valid for the span it
        // passes, and it opens its connections through the scripted hubs.
        given.signalRService = std::make_unique<SignalRService>(
            storage.get(),
            [tokens](std::chrono::seconds validFor) {
                return tokens->ensureValidAccessToken(validFor);
            },
            hubs);
        // The voice holder the start-up makes (for the key bindings) plays through this.
        given.soundService = std::make_unique<SoundService>(std::make_unique<FakeAudioPlayer>());
        // Every feature API takes the one ApiClient by reference, and all of them end up owned by
        // the scope together with it.
        given.authApi = std::make_unique<AuthApi>(*api);
        given.serverApi = std::make_unique<ServerApi>(*api);
        given.chatApi = std::make_unique<ChatApi>(*api);
        given.directMessagesApi = std::make_unique<DirectMessagesApi>(*api);
        // These moves come after every use of storage, localizations and api above, because those
        // locals are empty afterwards.
        given.storage = std::move(storage);
        given.localizations = std::move(localizations);
        given.apiClient = std::move(api);
        scope = std::make_unique<AppScope>(std::move(given));
        // Built before the root is created, since the root takes the scope by reference.
        scope->build();
        root = new DunapApp(*scope);
        // The layout reparents the root into the window, and zero margins let it fill the window.
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(root);
    }

    // Deletes the root first, then flushes deferred deletions so widgets queued with deleteLater
    // are gone. Only then are the singletons reset; the scope member is destroyed after this body.
    ~RootFixture() {
        delete root;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FileUrlService::resetForTesting();
        DesktopWindowService::resetForTesting();
    }

    // Tests compare this with "LoginScreen" or "AppShell".
    QString screenName() const { return root->currentScreen()->objectName(); }
    // Null whenever the current screen is not a LoginScreen.
    LoginScreen* loginScreen() const { return qobject_cast<LoginScreen*>(root->currentScreen()); }

    // Signs in as alice through the visible widgets, answering the captcha with the server's own
    // answer for its id, and waits for the shell. A failing QVERIFY here only returns from this
    // helper, so callers check QTest::currentTestFailed afterwards.
    void signInThroughTheScreen() {
        LoginScreen* screen = loginScreen();
        QVERIFY(screen);
        // Without a loaded captcha, captchaId would be empty and dereferencing it below would
        // fail.
        QTRY_VERIFY(screen->captchaLoader()->captcha().has_value());
        screen->findChild<QLineEdit*>("login_identity_field")->setText("alice");
        screen->findChild<QLineEdit*>("login_password_field")->setText("secret1");
        screen->findChild<CaptchaInputField*>()->answerField()->setText(
            server.model().captchaAnswer(*screen->captchaLoader()->captchaId()));
        screen->findChild<QPushButton*>("login_button")->click();
        QTRY_COMPARE(screenName(), QString("AppShell"));
    }
};
}  // namespace

// Each slot builds its own RootFixture, so the slots share no state.
class TestAuthRoot : public QObject {
    Q_OBJECT
  private slots:
    void signInSwapsToTheShellAndReshapesTheWindow() {
        RootFixture f;
        QCOMPARE(f.screenName(), QString("LoginScreen"));
        QTRY_COMPARE(f.window.size(), QSize(820, 560));
        QVERIFY(f.window.windowFlags().testFlag(Qt::FramelessWindowHint));
        // Becomes null once the login screen is deleted, which the last check waits for.
        QPointer<QWidget> login = f.root->currentScreen();
        f.signInThroughTheScreen();
        // A failed check inside the helper only left the helper, so the test stops here.
        if (QTest::currentTestFailed()) return;
        QTRY_COMPARE(f.window.size(), QSize(1280, 720));
        QVERIFY(!f.window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(f.window.minimumSize() == QSize(900, 600));
        QTRY_VERIFY(!login);  // the sign-in pages are gone with their state
    }

    // Two ways to sign out: an explicit logout, and the API client dropping the session.
    void signOutBackToTheLoginScreen_data() {
        QTest::addColumn<bool>("refusedRefresh");
        QTest::newRow("logout") << false;
        QTest::newRow("session refused by the back-end") << true;
    }
    // Plants a development code, a live hub connection, a cached avatar file, an unread count and
    // a mute, a chat message, a pending attachment and a DM unread count. It then signs out by the
    // row's path and checks that each of these is cleared and the window is back in its signed-out
    // shape.
    void signOutBackToTheLoginScreen() {
        QFETCH(bool, refusedRefresh);
        RootFixture f;
        // A development code of this user's sign-in must not greet the next person.
        AuthProvider& auth = f.scope->authProvider();
        QPointer<LoginScreen> first = f.loginScreen();
        // Asks for a login code through the provider, outside the screen, so the provider holds a
        // development code before sign-in.
        const CaptchaResponse captcha = runTask(f.scope->authApi().getCaptcha());
        runTask(auth.sendOtp("09120000001", "Login", captcha.captchaId,
                             f.server.model().captchaAnswer(captcha.captchaId)));
        QVERIFY(auth.devCode());
        f.signInThroughTheScreen();
        if (QTest::currentTestFailed()) return;
        QTRY_COMPARE(f.window.size(), QSize(1280, 720));
        runTask(f.scope->signalRService().connect());
        QVERIFY(f.scope->signalRService().isConnected());
        // Writes a file where the shared image cache keeps this avatar. The file must be deleted
        // on sign-out.
        QFile picture(NetworkImageCache::shared().filePathFor("avatar-1"));
        QVERIFY(QDir().mkpath(QFileInfo(picture).absolutePath()));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write("previous user's picture");
        picture.close();
        ServerProvider& servers = f.scope->serverProvider();
        servers.incrementUnread("c1");
        runTask(servers.toggleChannelMute("c1"));
        // Messages, a draft and unread counts of this user, held in memory.
        ChatProvider& chat = f.scope->chatProvider();
        DirectMessageProvider& dms = f.scope->directMessageProvider();
        // The task is kept and awaited later, so the message and attachment below reach the chat
        // while its channel is opening.
        auto opening = chat.setChannel("s1", "c1");
        emit f.scope->signalRService().messageReceived(
            {{"id", "m1"}, {"channelId", "c1"}, {"text", "for alice only"}});
        chat.addPendingAttachment({"p1", "notes.txt", "text/plain", 1, "x"});
        emit f.scope->signalRService().dmReceived({{"conversationId", "d1"}, {"senderId", "u9"}});
        QCOMPARE(chat.messages().size(), 1);
        QCOMPARE(dms.getUnreadCount("d1"), 1);
        runTask(std::move(opening));

        // In the refused row, the API client's sessionCleared signal is emitted directly instead
        // of calling logout.
        if (refusedRefresh) {
            emit f.scope->apiClient().sessionCleared();
        } else {
            runTask(auth.logout());
        }
        QTRY_COMPARE(f.screenName(), QString("LoginScreen"));
        QVERIFY(!first);  // a fresh screen, not the one of the previous session
        QTRY_COMPARE(f.window.size(), QSize(820, 560));
        QVERIFY(f.window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QTRY_VERIFY(!f.scope->signalRService().isConnected());
        // A single stop on the last scripted connection shows the hub was closed exactly once.
        QCOMPARE(f.hubs->last()->stops, 1);
        QVERIFY(!QFile::exists(picture.fileName()));
        QCOMPARE(servers.getUnreadCount("c1"), 0);
        QVERIFY(!servers.isChannelMuted("c1"));
        QVERIFY(chat.messages().isEmpty() && !chat.channelId());
        QVERIFY(chat.pendingAttachments().isEmpty());
        QVERIFY(dms.unreadCounts().isEmpty() && dms.conversations().isEmpty());
        // The development code is only checked after an explicit logout.
        if (!refusedRefresh) {
            QVERIFY(!auth.devCode());
            QVERIFY(f.root->currentScreen()->findChild<QWidget*>("auth_dev_code_box")->isHidden());
        }
    }
};

DUNAP_TEST_MAIN(TestAuthRoot)
#include "tst_auth_root.moc"

/*
 * Drives the application root through sign-in, sign-out and a session refused mid-use, over the
 * shared ScopeFixture's signed-out scope, host window and in-process back-end. RootFixture binds
 * to the scope fixture's server, hubs, scope and window by reference and only adds the root widget
 * inside that window, which it registers with the desktop window service. Tests act through the
 * login screen's widgets, then check the current screen's name, the window's size and frame, the
 * hub connection, the stored tokens, and the per-user state left in providers and caches. The
 * refused-session test passes hub connections through to a real SignalR factory so that the fake
 * hub can drop them.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include "app/features/user/state/scope_fixture.h"
#include "core/network/signalr_hub_connection.h"
#include "core/services/desktop_window_service.h"
#include "core/widgets/network_image_cache.h"
#include "dunap_app.h"
#include "fake_backend/fake_community_state.h"
#include "fake_backend/hub/fake_dunap_hub.h"
#include "features/auth/screens/auth_form_widgets.h"
#include "features/auth/screens/captcha_input_field.h"
#include "features/auth/screens/captcha_loader.h"
#include "features/auth/screens/login_screen.h"
#include "features/chat/screens/composer_text_field.h"
#include "features/chat/screens/message_input_bar.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "features/server/state/server_provider.h"
#include "support/test_environment.h"

namespace {
// The root in the scope fixture's host window, signed out, over an in-process back-end.
struct RootFixture {
    // Declared first, because the reference members below bind to its parts during initialization.
    // It is destroyed only after the destructor body has deleted the root.
    ScopeFixture scopeFixture{false};
    FakeBackendServer& server = scopeFixture.server;
    std::shared_ptr<ScriptedHubConnectionFactory>& hubs = scopeFixture.hubs;
    std::unique_ptr<AppScope>& scope = scopeFixture.scope;
    // The scope fixture holds its window through a pointer; the root is laid out inside that
    // window.
    QWidget& window = *scopeFixture.window;
    // Guarded, so the destructor's delete does nothing if the root was already destroyed.
    QPointer<DunapApp> root;

    // The window is attached to the desktop window service before the root exists, so the root's
    // size and frame changes land on this window. The root is built over the scope the fixture has
    // already made.
    RootFixture() {
        DesktopWindowService::resetForTesting();
        DesktopWindowService::instance().attachWindow(&window);
        root = new DunapApp(*scope);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(root);
    }

    // Deletes the root and flushes deferred deletions before resetting the window service. The
    // scope fixture goes afterwards as a member, so no queued widget outlives the scope.
    ~RootFixture() {
        delete root;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DesktopWindowService::resetForTesting();
    }

    QString screenName() const { return root->currentScreen()->objectName(); }
    LoginScreen* loginScreen() const { return qobject_cast<LoginScreen*>(root->currentScreen()); }

    // Signs in through the screen's widgets as the given user. The password is always secret1, so
    // only users created with it can sign in. Callers check QTest::currentTestFailed afterwards,
    // because a failed check only returns from this helper.
    void signInThroughTheScreen(const QString& username = QStringLiteral("alice")) {
        LoginScreen* screen = loginScreen();
        QVERIFY(screen);
        QTRY_VERIFY(screen->captchaLoader()->captcha().has_value());
        screen->findChild<QLineEdit*>("login_identity_field")->setText(username);
        screen->findChild<QLineEdit*>("login_password_field")->setText("secret1");
        screen->findChild<CaptchaInputField*>()->answerField()->setText(
            server.model().captchaAnswer(*screen->captchaLoader()->captchaId()));
        screen->findChild<QPushButton*>("login_button")->click();
        QTRY_COMPARE(screenName(), QString("AppShell"));
    }
};
}  // namespace

class TestAuthRoot : public QObject {
    Q_OBJECT
  private slots:
    // Each state sets its own window size and frame. The login screen's QPointer turning null
    // shows the sign-in pages were destroyed, not merely hidden.
    void signInSwapsToTheShellAndReshapesTheWindow() {
        RootFixture f;
        QCOMPARE(f.screenName(), QString("LoginScreen"));
        QTRY_COMPARE(f.window.size(), QSize(820, 560));
        QVERIFY(f.window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QPointer<QWidget> login = f.root->currentScreen();
        f.signInThroughTheScreen();
        if (QTest::currentTestFailed()) return;
        QTRY_COMPARE(f.window.size(), QSize(1280, 720));
        QVERIFY(!f.window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(f.window.minimumSize() == QSize(900, 600));
        QTRY_VERIFY(!login);  // the sign-in pages are gone with their state
    }

    // Crosses the sign-out cause with a keychain whose removals fail. The refused-session row
    // keeps the keychain working.
    void signOutBackToTheLoginScreen_data() {
        QTest::addColumn<bool>("refusedRefresh");
        QTest::addColumn<bool>("keychainRefusesRemovals");
        QTest::newRow("logout") << false << false;
        QTest::newRow("logout, the keychain refusing to forget") << false << true;
        QTest::newRow("session refused by the back-end") << true << false;
    }
    // Sets up per-user state of every kind and signs out by the row's path. It then checks that
    // the tokens, the screen, the window, the hub, the image cache and the providers are all
    // reset, including when the keychain cannot delete.
    void signOutBackToTheLoginScreen() {
        QFETCH(bool, refusedRefresh);
        QFETCH(bool, keychainRefusesRemovals);
        RootFixture f;
        // A development code of this user's sign-in must not greet the next person.
        AuthProvider& auth = f.scope->authProvider();
        QPointer<LoginScreen> first = f.loginScreen();
        // Requests a code directly through the provider, so a development code exists before the
        // on-screen sign-in.
        const CaptchaResponse captcha = runTask(f.scope->authApi().getCaptcha());
        runTask(auth.sendOtp("09120000001", "Login", captcha.captchaId,
                             f.server.model().captchaAnswer(captcha.captchaId)));
        QVERIFY(auth.devCode());
        f.signInThroughTheScreen();
        if (QTest::currentTestFailed()) return;
        QTRY_COMPARE(f.window.size(), QSize(1280, 720));
        // Connects the hub so that sign-out has a live connection to stop.
        runTask(f.scope->signalRService().connect());
        QVERIFY(f.scope->signalRService().isConnected());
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
        // The returned task is awaited after the hub events below, so they reach the chat while
        // its channel is still opening.
        auto opening = chat.setChannel("s1", "c1");
        emit f.scope->signalRService().messageReceived(
            {{"id", "m1"}, {"channelId", "c1"}, {"text", "for alice only"}});
        chat.addPendingAttachment({"p1", "notes.txt", "text/plain", 1, "x"});
        emit f.scope->signalRService().dmReceived({{"conversationId", "d1"}, {"senderId", "u9"}});
        QCOMPARE(chat.messages().size(), 1);
        QCOMPARE(dms.getUnreadCount("d1"), 1);
        runTask(std::move(opening));

        // Set only now, so sign-in and the setup above store and remove secrets normally. From
        // this point, in the second row, the memory keychain fails every removal.
        f.scopeFixture.secrets->failRemovals = keychainRefusesRemovals;
        if (refusedRefresh) {
            emit f.scope->apiClient().sessionCleared();
        } else {
            runTask(auth.logout());
        }
        // The user must be signed out even when the keychain failed to forget the tokens.
        QVERIFY(!auth.isAuthenticated());
        // After a logout, both tokens must read back as absent even if the keychain refused to
        // remove them. The refused-session row does not check this.
        if (!refusedRefresh) {
            QVERIFY(!f.scope->storageService().getAccessToken());
            QVERIFY(!f.scope->storageService().getRefreshToken());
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
        if (!refusedRefresh) {
            QVERIFY(!auth.devCode());
            QVERIFY(f.root->currentScreen()->findChild<QWidget*>("auth_dev_code_box")->isHidden());
        }
    }

    // The back-end restarts with fresh data while the user writes: its hub refuses the token,
    // the refresh is refused too. The user is signed out at once and told why, in their
    // language, and the half-written text is back after they sign in again.
    void refusedSessionSaysSoAndKeepsTheDraft_data() {
        // Each row sets the language of the notice and who signs in after the refusal. Only when
        // the same account returns is the draft expected back.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("next");  // who signs in next
        QTest::newRow("English") << "en"
                                 << "alice";
        QTest::newRow("Persian") << "fa"
                                 << "alice";
        QTest::newRow("another account signs in") << "en"
                                                  << "bob";
    }
    // Gives the fixture's user a server with bob as a member, lets hub connections reach the fake
    // hub for real, signs in and types a draft. It then waits for the start-up loads to settle and
    // makes the back-end forget every session and drop its hub connections.
    void refusedSessionSaysSoAndKeepsTheDraft() {
        QFETCH(QString, language);
        QFETCH(QString, next);
        RootFixture f;
        // Set before sign-in, so the session-ended notice is looked up in this language.
        f.scopeFixture.setLanguage(language);
        FakeCommunityState& community = f.server.model().community();
        FakeServer& atlas = community.addServer(f.scopeFixture.userId, QStringLiteral("Atlas"));
        community.addMember(
            atlas, f.server.model().addUser("bob", "secret1", "09120000002", "bob@example.com").id);
        // Real connections are needed here: the fake hub can only drop connections that actually
        // reached it.
        f.hubs->passThrough = std::make_shared<SignalRHubConnectionFactory>();
        f.signInThroughTheScreen();
        if (QTest::currentTestFailed()) return;
        FakeDunapHub* hub = FakeDunapHub::of(f.server);
        // Real hub connections and the start-up loads run over the event loop, hence the
        // ten-second waits.
        QTRY_VERIFY_WITH_TIMEOUT(!hub->connectionsOfUser(f.scopeFixture.userId).isEmpty(), 10000);
        MessageInputBar* composer = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (composer = f.root->currentScreen()->findChild<MessageInputBar*>()) != nullptr, 10000);
        const QString draft = QStringLiteral("half a thought");
        composer->textField()->setPlainText(draft);
        QTRY_VERIFY_WITH_TIMEOUT(composer->canSend(), 10000);  // its chat is the open one

        // Every load of the start has come back: what meets the restart is the hub alone.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                ServerProvider& s = f.scope->serverProvider();
                return !f.scope->chatProvider().isRefreshing() &&
                       !f.scope->chatProvider().isLoading() &&
                       !f.scope->directMessageProvider().isLoading() && !s.isLoadingServers() &&
                       !s.isLoadingServer();
            }(),
            10000);
        // Sessions are forgotten before the drop, so both the reconnecting hub's token and the
        // refresh that follows are refused.
        f.server.model().forgetSessions();
        hub->dropAll();
        // The longer wait covers the reconnect, the refused refresh and the switch back to the
        // login screen.
        QTRY_COMPARE_WITH_TIMEOUT(f.screenName(), QString("LoginScreen"), 15000);
        QVERIFY(!f.scope->authProvider().isAuthenticated());
        auto* notice = static_cast<AuthForm::ErrorBox*>(
            f.root->currentScreen()->findChild<QWidget*>(QStringLiteral("auth_error_box")));
        QVERIFY(notice);
        const QString expected = f.scope->appLocalizations().t(QStringLiteral("auth.sessionEnded"));
        // Guards against a missing translation: if t() returned the key itself, the comparison
        // below would pass without proving anything.
        QVERIFY(expected != QLatin1String("auth.sessionEnded"));
        QCOMPARE(notice->text(), expected);
        // Checks the notice is shown on the screen, not just given its text.
        QVERIFY(notice->isVisibleTo(f.root->currentScreen()));
        QTRY_VERIFY(!f.scope->signalRService().isConnected());

        // bob was added above with password secret1, so either row's user can sign in.
        f.signInThroughTheScreen(next);
        if (QTest::currentTestFailed()) return;
        QTRY_VERIFY_WITH_TIMEOUT(
            (composer = f.root->currentScreen()->findChild<MessageInputBar*>()) != nullptr, 10000);
        // The draft belongs to a channel, so the composer is read only once a channel is open.
        QTRY_VERIFY_WITH_TIMEOUT(f.scope->chatProvider().channelId().has_value(), 10000);
        if (next == QLatin1String("alice")) {
            QTRY_COMPARE_WITH_TIMEOUT(composer->textField()->toPlainText(), draft, 10000);
        } else {
            // Never shown to someone else at the same computer, nor kept for later.
            QCOMPARE(composer->textField()->toPlainText(), QString());
            // takeKeptText must also find nothing for this channel, so the draft is not held for a
            // later sign-in either.
            const QString channel = *f.scope->chatProvider().channelId();
            QCOMPARE(f.scope->chatProvider().takeKeptText(false, channel),
                     std::optional<QString>());
        }
    }
};

DUNAP_TEST_MAIN(TestAuthRoot)
#include "tst_auth_root.moc"

/*
 * Drives the signed-in AppShell against ShellFixture's fake back-end. The tests cover the start
 * sequence: the hub connection comes before the servers, conversations and profile loads, and all
 * of them run once. They check what foregrounding and a time without the hub send and reload, and
 * how the rail, sidebar and member list move between side by side and drawers as the width
 * changes. They also cover the drawer widths, the direct-message view, a fresh shell after signing
 * out and in, and screenshots in both languages. EventLog records hub connections and requests in
 * arrival order, from the moment it is made, so a test can check their order and counts.
 */
#include <QListView>

#include "core/widgets/dunap_image.h"
#include "dunap_app.h"
#include "features/auth/state/auth_provider.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/screens/direct_messages_chat_view.h"
#include "features/direct_messages/screens/direct_messages_sidebar.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "features/shell/screens/channel_sidebar.h"
#include "features/shell/screens/community_chat_view.h"
#include "features/shell/screens/member_list_panel.h"
#include "features/shell/screens/shell_drawer.h"
#include "features/shell/screens/side_rail.h"
#include "shell_fixture.h"
#include "support/animations.h"

namespace {
// Keys as EventLog writes requests: the method, a space, then the path. count() matches whole
// entries, so a server's detail request is not counted under kServers.
const QString kServers = QStringLiteral("GET /api/servers");
const QString kConversations = QStringLiteral("GET /api/direct-messages/conversations");
const QString kProfile = QStringLiteral("GET /api/users/me");

// Hub connections and start-up requests, in the order they happened.
struct EventLog {
    // Entries in arrival order: "hub" for each connection the fixture's hub hook configures, and
    // "METHOD path" for each request the fake server receives.
    QStringList events;
    explicit EventLog(ShellFixture& f) {
        // Replaces any configure hook the fixture held. A test that wants failing starts must set
        // its own hook after making the log, as loadsRunWhenTheHubCannotBeReached does, and in
        // aTimeWithoutTheHubReloadsEverything this replacement is what lets later connections
        // start.
        f.hubs->configure = [this](ScriptedHubConnection&) {
            events << QStringLiteral("hub");
        };
        // Only requests made after the log exists are recorded, so a log made after start-up sees
        // no start-up loads.
        QObject::connect(&f.server, &FakeBackendServer::requestReceived, &f.server,
                         [this](const QByteArray& method, const QString& path) {
                             events << QString::fromLatin1(method) + u' ' + path;
                         });
    }
    int count(const QString& event) const { return int(events.count(event)); }
    // True once each of the three start-up loads has arrived at least once; tests wait on it
    // before checking the order.
    bool hasStartLoads() const {
        return count(kServers) >= 1 && count(kConversations) >= 1 && count(kProfile) >= 1;
    }
};

// Walks up the parent chain, so a widget counts as inside the drawer at any depth, and so does the
// drawer itself.
bool isDrawerChild(QWidget* widget, ShellDrawer* drawer) {
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (w == drawer) return true;
    return false;
}
}  // namespace

class TestAppShell : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { ShellFixture::prepareApplication(); }
    // Resets the direction before each test, so a test that switched language does not carry right
    // to left into the next.
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    void connectsTheHubBeforeTheThreeLoadsOnce() {
        ShellFixture f;
        EventLog log(f);
        AppShell* shell = f.makeShell();
        QVERIFY(QTest::qWaitFor([&] { return log.hasStartLoads(); }, 10000));
        QVERIFY(f.waitForServer());
        // The hub hook ran before any request was recorded, so the connection came first.
        QCOMPARE(log.events.first(), QString("hub"));
        QCOMPARE(log.count("hub"), 1);
        QCOMPARE(f.hub()->starts, 1);
        QVERIFY(shell->servicesStarted());
        // Run again: the sequence belongs to the shell's first frame only.
        const int servers = log.count(kServers);
        // Calling the sequence directly must add no hub and no servers or profile load.
        runTask(shell->_initServices());
        f.settle();
        QCOMPARE(log.count("hub"), 1);
        // Compared with the count taken before the rerun rather than with 1, since hasStartLoads
        // only requires at least one servers request during start-up.
        QCOMPARE(log.count(kServers), servers);
        QCOMPARE(log.count(kProfile), 1);
    }

    void loadsRunWhenTheHubCannotBeReached() {
        ShellFixture f;
        EventLog log(f);
        // Set after the log so it overrides the log's hook; it still records the connection, but
        // makes every start fail.
        f.hubs->configure = [&log](ScriptedHubConnection& c) {
            log.events << QStringLiteral("hub");
            c.failStart = true;
        };
        f.makeShell();
        QVERIFY(QTest::qWaitFor([&] { return log.hasStartLoads(); }, 10000));
        QVERIFY(f.waitForServer());
        // The loads ran without the hub: Atlas is selected and the profile arrived.
        QCOMPARE(f.scope->serverProvider().currentServer()->server.name, QString("Atlas"));
        QVERIFY(f.scope->userProvider().profile().has_value());
    }

    void foregroundChecksTheHubOnceAndReloadsNothing() {
        ShellFixture f;
        AppShell* shell = f.makeShell();
        QVERIFY(f.waitForServer());
        QTRY_VERIFY(f.scope->userProvider().profile().has_value());
        f.settle();
        // Made after start-up has settled, so any servers, conversations or profile request below
        // can only come from the lifecycle changes.
        EventLog log(f);
        // What one check sends: the health probe and the group re-join.
        const auto calls = [&] {
            return f.hub()->invocations.size();
        };
        // One direct ensureConnected gives the number of hub invocations a single check sends; the
        // lifecycle check below is measured in that unit.
        qsizetype before = calls();
        runTask(f.scope->signalRService().ensureConnected());
        const qsizetype perCheck = calls() - before;
        QVERIFY(perCheck > 0);

        before = calls();
        // Going inactive and then hidden must send nothing to the hub.
        shell->didChangeAppLifecycleState(Qt::ApplicationInactive);
        shell->didChangeAppLifecycleState(Qt::ApplicationHidden);
        f.settle();
        QCOMPARE(calls(), before);
        shell->didChangeAppLifecycleState(Qt::ApplicationActive);
        // Becoming active again sends exactly one check's worth; the settle and the second compare
        // catch a late duplicate check.
        QTRY_COMPARE(calls(), before + perCheck);
        f.settle();
        QCOMPARE(calls(), before + perCheck);
        // Still the one connection made at start-up: the check reused it instead of creating
        // another.
        QCOMPARE(f.hubs->created.size(), 1);
        QCOMPARE(log.count(kServers), 0);
        QCOMPARE(log.count(kConversations), 0);
        QCOMPARE(log.count(kProfile), 0);
    }

    // After a time without the hub, everything that may have changed is loaded again: after
    // a lost connection comes back, and after a first connection that came only later.
    void aTimeWithoutTheHubReloadsEverything_data() {
        QTest::addColumn<bool>("lateFirst");
        QTest::newRow("a reconnect") << false;
        QTest::newRow("a late first connection") << true;
    }
    void aTimeWithoutTheHubReloadsEverything() {
        QFETCH(bool, lateFirst);
        ShellFixture f;
        // For a late first connection every start fails, so the shell starts without the hub and
        // must pick it up later.
        if (lateFirst)
            f.hubs->configure = [](ScriptedHubConnection& c) {
                c.failStart = true;
            };
        f.makeShell();
        QVERIFY(f.waitForServer());
        const QString general = f.atlas->defaultChannelId;
        // Waits until the default channel is selected and its first refresh is done, so only the
        // reload below can bring in "missed".
        QTRY_COMPARE(f.scope->chatProvider().channelId(), std::optional<QString>(general));
        QTRY_VERIFY(!f.scope->chatProvider().isRefreshing());
        f.settle();
        // Sent and changed while the client had no hub.
        f.community().addMessage(general, false, f.bob, QStringLiteral("missed"));
        f.community().addChannel(*f.atlas, QStringLiteral("added"), 1);
        EventLog log(f);  // its hook lets connections start
        if (lateFirst) {
            // Connecting by hand plays the late first connection; the log's hook no longer makes
            // starts fail.
            runTask(f.scope->signalRService().connect());
            QVERIFY(f.scope->signalRService().isConnected());
        } else {
            // Clears the invocations so the GetServerVoiceStates checked below can only have come
            // from the reconnect.
            f.hub()->invocations.clear();
            f.hub()->dropAndReconnect();
        }
        // The selected server's detail, counted apart from the list because count() matches whole
        // entries.
        const QString detail = "GET /api/servers/" + f.atlas->id;
        // Each reload must happen exactly once, not once per event of the reconnection.
        QTRY_VERIFY(log.count(kServers) == 1 && log.count(kConversations) == 1 &&
                    log.count(detail) == 1);
        // The selected server's channels and who sits in its voice channels.
        QTRY_VERIFY(f.hub()->invokedMethods().contains("GetServerVoiceStates"));
        const auto hasAdded = [&] {
            const QList<ServerChannelDto> channels = f.scope->serverProvider().textChannels();
            return std::any_of(channels.begin(), channels.end(), [](const ServerChannelDto& c) {
                return c.name == QLatin1String("added");
            });
        };
        QTRY_VERIFY(hasAdded());
        // The missed message heads the chat's list once the channel's messages reload.
        QTRY_VERIFY(!f.scope->chatProvider().messages().isEmpty() &&
                    f.scope->chatProvider().messages().first()->text == QString("missed"));
    }

    // Side by side from 768; the member list gives way first, opening over the chat from the
    // end edge wherever beside it would leave the chat narrower than a readable column (the
    // window's smallest, 900, included).
    void layoutFollowsTheWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("mobile");
        QTest::addColumn<bool>("beside");  // the member list beside the chat
        // 768 is the narrowest side-by-side width and 767 the widest with drawers.
        QTest::newRow("768 desktop") << 768 << false << false;
        QTest::newRow("767 drawers") << 767 << true << false;
        QTest::newRow("900 desktop, the window's smallest") << 900 << false << false;
        // The narrowest width with the list beside the chat: rail, sidebar, list and a readable
        // chat column in a row. One pixel less puts the list over the chat.
        const int fits = SideRail::railWidth + ChannelSidebar::sidebarWidth +
                         MemberListPanel::panelWidth + AppShell::readableChatWidth;
        QTest::newRow("just too narrow for the list beside") << fits - 1 << false << false;
        QTest::newRow("the list fits beside") << fits << false << true;
        QTest::newRow("1280 desktop") << 1280 << false << true;
    }
    void layoutFollowsTheWidth() {
        QFETCH(int, width);
        QFETCH(bool, mobile);
        QFETCH(bool, beside);
        ShellFixture f;
        // Built at 1280 and then resized, so each row tests the move between layouts, not a shell
        // first made at that width.
        AppShell* shell = f.makeShell(1280);
        QVERIFY(f.waitForServer());
        auto* rail = shell->findChild<SideRail*>();
        auto* sidebar = shell->findChild<ChannelSidebar*>();
        auto* members = shell->findChild<MemberListPanel*>();
        auto* start = shell->findChild<ShellDrawer*>("start_drawer");
        auto* end = shell->findChild<ShellDrawer*>("end_drawer");
        f.resize(width);
        QCOMPARE(shell->width(), width);
        QCOMPARE(shell->isMobileLayout(), mobile);
        QCOMPARE(shell->hasDrawers(), mobile);
        // Counts as over the chat only in the desktop layout; with drawers the list lives in the
        // end drawer but this stays false.
        QCOMPARE(shell->isMemberListOverChat(), !mobile && !beside);
        // The same rail and sidebar move between the layouts.
        QCOMPARE(shell->findChild<SideRail*>(), rail);
        QCOMPARE(isDrawerChild(rail, start), mobile);
        QCOMPARE(isDrawerChild(sidebar, start), mobile);
        // Whenever the list is not beside the chat, in either layout, it is parented to the end
        // drawer.
        QCOMPARE(isDrawerChild(members, end), !beside);
        QCOMPARE(rail->isVisible(), !mobile);
        QCOMPARE(members->isVisible(), beside);
        auto* view = shell->findChild<CommunityChatView*>();
        QVERIFY(view->isVisible());
        QCOMPARE(view->isCompact(), mobile);
        // Where the rail and the sidebar leave room for it, the chat stays readable.
        const int room = width - SideRail::railWidth - ChannelSidebar::sidebarWidth;
        if (!mobile)
            QVERIFY2(view->width() >= std::min(room, int(AppShell::readableChatWidth)),
                     qPrintable(QString::number(view->width())));
        if (mobile) {
            // With drawers the rail and sidebar show only once the start drawer opens; QTRY waits
            // out its slide.
            shell->openStartDrawer();
            QVERIFY(shell->isStartDrawerOpen());
            QTRY_VERIFY(rail->isVisible() && sidebar->isVisible());
            shell->closeStartDrawer();
            shell->openEndDrawer();
            QVERIFY(shell->isEndDrawerOpen());
            QTRY_VERIFY(members->isVisible());
        } else {
            // Side by side there is no start drawer, so opening one does nothing.
            shell->openStartDrawer();
            QVERIFY(!shell->isStartDrawerOpen());
            // The members button shows the list: beside, or over the chat; again, it hides it.
            // The button is lit while the list is on screen, however it went.
            auto* button = view->findChild<QAbstractButton*>("community_members_button");
            QVERIFY(button);
            const auto lit = [button] {
                return button->property("lit").toBool();
            };
            QCOMPARE(lit(), beside);
            // First click: beside, it hides the list; over the chat, it opens the end drawer with
            // the list in it.
            button->click();
            finishAnimations(shell);
            QCOMPARE(shell->isEndDrawerOpen(), !beside);
            QCOMPARE(members->isVisible(), !beside);
            QCOMPARE(lit(), !beside);
            // Second click undoes the first: the drawer closes, and a list that sat beside the
            // chat shows again.
            button->click();
            finishAnimations(shell);
            QVERIFY(!shell->isEndDrawerOpen());
            QTRY_COMPARE(members->isVisible(), beside);
            QCOMPARE(lit(), beside);
            QVERIFY(view->width() >= std::min(room, int(AppShell::readableChatWidth)));
            if (!beside) {
                // Closed over the chat without the button (Escape, a click beside it).
                shell->openEndDrawer();
                QVERIFY(lit());
                shell->closeEndDrawer();
                finishAnimations(shell);
                QVERIFY(!lit());
            }
        }
    }

    void drawerWidths_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<qreal>("startWidth");
        QTest::addColumn<qreal>("endWidth");
        // The rows imply a share of the width held between bounds. 350 gives 297.5 and 262.5, that
        // is 0.85 and 0.75 of it; 300 is raised to 280 and 240, and 400 lowered to 320 and 280.
        QTest::newRow("300 raised to the minimum") << 300 << 280.0 << 240.0;
        QTest::newRow("350 in range") << 350 << 297.5 << 262.5;
        QTest::newRow("400 lowered to the maximum") << 400 << 320.0 << 280.0;
    }
    void drawerWidths() {
        QFETCH(int, width);
        QFETCH(qreal, startWidth);
        QFETCH(qreal, endWidth);
        // The static width functions are checked first, then the drawers the shell actually sizes
        // from them.
        QCOMPARE(AppShell::startDrawerWidth(width), startWidth);
        QCOMPARE(AppShell::endDrawerWidth(width), endWidth);
        ShellFixture f;
        AppShell* shell = f.makeShell(width);
        QVERIFY(f.waitForServer());
        shell->openStartDrawer();
        shell->openEndDrawer();
        auto* start = shell->findChild<ShellDrawer*>("start_drawer");
        auto* end = shell->findChild<ShellDrawer*>("end_drawer");
        // Panel widths are whole pixels: 297.5 rounds to 298 and 262.5 to 263.
        QCOMPARE(start->panelWidth(), qRound(startWidth));
        QCOMPARE(end->panelWidth(), qRound(endWidth));
        // QTRY because the panel reaches its width while the slide animation runs.
        QTRY_COMPARE(start->panel()->width(), qRound(startWidth));
        QTRY_COMPARE(end->panel()->width(), qRound(endWidth));
    }

    void directMessagesHaveNoMemberListAndTheListComesBack() {
        ShellFixture f;
        AppShell* shell = f.makeShell(1280);
        QVERIFY(f.waitForServer());
        auto* members = shell->findChild<MemberListPanel*>();
        QVERIFY(members->isVisible());
        // Direct messages replace the community chat view: it is removed, not only hidden.
        shell->setViewKind(AppViewKind::directMessages);
        f.settle();
        QVERIFY(!members->isVisible());
        QVERIFY(!shell->findChild<CommunityChatView*>());
        QVERIFY(shell->findChild<DirectMessagesChatView*>()->isVisible());
        QVERIFY(shell->findChild<DirectMessagesSidebar*>()->isVisible());
        QVERIFY(!shell->findChild<ChannelSidebar*>()->isVisible());
        QVERIFY(shell->showMemberList());  // kept for the way back
        shell->setViewKind(AppViewKind::community);
        f.settle();
        QVERIFY(members->isVisible());
        QVERIFY(shell->findChild<CommunityChatView*>()->isVisible());

        // Closed before the switch: still closed after it.
        shell->toggleMemberList();
        QVERIFY(!members->isVisible());
        shell->setViewKind(AppViewKind::directMessages);
        shell->setViewKind(AppViewKind::community);
        f.settle();
        QVERIFY(!members->isVisible());

        // The narrow layout offers no end drawer for direct messages.
        f.resize(700);
        shell->setViewKind(AppViewKind::directMessages);
        // With drawers, only the start drawer opens for direct messages, holding the conversation
        // list.
        shell->openEndDrawer();
        QVERIFY(!shell->isEndDrawerOpen());
        shell->openStartDrawer();
        QVERIFY(shell->isStartDrawerOpen());
        QTRY_VERIFY(shell->findChild<DirectMessagesSidebar*>()->isVisible());
    }

    // The direct-message panes work the start drawer as the community panes do: the menu
    // button opens it, picking a conversation in it closes it; side by side a pick only selects.
    void directMessagePanesWorkTheStartDrawer_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("drawers") << 700;
        QTest::newRow("desktop") << 1280;
    }
    void directMessagePanesWorkTheStartDrawer() {
        QFETCH(int, width);
        ShellFixture f;
        // A message in the conversation with bob gives the sidebar exactly one tile before the
        // shell is made.
        const QString withBob = f.community().conversationBetween(f.userId, f.bob).id;
        f.community().addMessage(withBob, true, f.bob, QStringLiteral("hi"));
        AppShell* shell = f.makeShell(width);
        QVERIFY(f.waitForServer());
        shell->setViewKind(AppViewKind::directMessages);
        f.settle();
        auto* menu = shell->findChild<QAbstractButton*>("dm_menu_button");
        QVERIFY(menu);
        // The menu button belongs in the header only in the drawers layout.
        QCOMPARE(menu->isVisibleTo(shell), shell->isMobileLayout());
        if (shell->isMobileLayout()) {
            QTest::mouseClick(menu, Qt::LeftButton);
            QVERIFY(shell->isStartDrawerOpen());
            finishAnimations(shell);  // the drawer's slide
        }
        auto* sidebar = shell->findChild<DirectMessagesSidebar*>();
        // QTRY waits for the conversations load; its only conversation is the one with bob.
        QTRY_COMPARE(sidebar->tiles().size(), 1);
        _ConversationTile* tile = sidebar->tiles().first();
        QVERIFY(tile->isVisible());
        // One click selects the conversation and, with drawers, closes the drawer; side by side
        // the drawer was never open.
        QTest::mouseClick(tile, Qt::LeftButton);
        QCOMPARE(f.scope->directMessageProvider().selectedConversation()->id, withBob);
        QVERIFY(!shell->isStartDrawerOpen());
        QTRY_VERIFY(shell->findChild<DirectMessagesChatView*>()->showsConversation());
        // With a conversation shown, the header's menu button still opens the drawer.
        if (shell->isMobileLayout()) {
            QTest::mouseClick(menu, Qt::LeftButton);
            QVERIFY(shell->isStartDrawerOpen());
        }
    }

    void signingOutAndInGivesAFreshShell() {
        ShellFixture f;
        // Lets the sign-in below through without a captcha.
        f.server.model().captchaRequired = false;
        // The app root switches screens with the sign-in state, so the shell is taken from it
        // rather than from makeShell.
        auto* root = new DunapApp(*f.scope, f.window.get());
        auto* layout = new QHBoxLayout(f.window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(root);
        f.settle();
        // QPointer turns null once the shell is deleted, which is how the sign-out shows up below.
        QPointer<AppShell> first = qobject_cast<AppShell*>(root->currentScreen());
        QVERIFY(first);
        QVERIFY(f.waitForServer());
        // Leaves the first shell in direct messages with the member list hidden, state the new
        // shell must not inherit.
        first->setViewKind(AppViewKind::directMessages);
        first->toggleMemberList();

        runTask(f.scope->authProvider().logout());
        QTRY_VERIFY(!first);
        // Made after the sign-out, so only the second sign-in's events are in it.
        EventLog log(f);
        QVERIFY(
            runTask(f.scope->authProvider().login("alice", "secret1", std::nullopt, QString())));
        QTRY_VERIFY(qobject_cast<AppShell*>(root->currentScreen()));
        auto* second = qobject_cast<AppShell*>(root->currentScreen());
        QCOMPARE(second->viewKind(), AppViewKind::community);
        QVERIFY(second->showMemberList());
        QVERIFY(QTest::qWaitFor([&] { return log.hasStartLoads(); }, 10000));
        // Connect first, then the loads, as at the first sign-in.
        const qsizetype hub = log.events.indexOf("hub");
        QVERIFY(hub >= 0);
        QVERIFY(hub < log.events.indexOf(kServers));
        QVERIFY(hub < log.events.indexOf(kProfile));
        QVERIFY(second->servicesStarted());
        delete root;
    }

    // Pictures of the signed-in window for a person to look at, in both languages.
    void rendersTheShell_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("drawer");
        // Each language gets four rows: desktop, narrow, and narrow with either drawer open.
        for (const QString language : {"en", "fa"}) {
            QTest::addRow("%s desktop", qPrintable(language)) << language << 1280 << QString();
            QTest::addRow("%s narrow", qPrintable(language)) << language << 700 << QString();
            QTest::addRow("%s narrow start drawer", qPrintable(language))
                << language << 700 << "start";
            QTest::addRow("%s narrow end drawer", qPrintable(language)) << language << 700 << "end";
        }
    }
    void rendersTheShell() {
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(QString, drawer);
        // Demo data signed in as demo, so the pictures show a filled community rather than the
        // small test one.
        ShellFixture f(ShellFixture::Data::demo);
        f.setLanguage(language);
        // Set before the shell is made, so the first hub connection already answers with the
        // demo's voice states.
        f.answerDemoVoiceStates();
        AppShell* shell = f.makeShell(width, 720);
        QVERIFY(f.waitForServer());
        // Sent after the start sequence, so presence and arrivals reach a shell already listening
        // on the hub.
        f.sendDemoPresenceAndArrivals();
        QTRY_VERIFY(!f.scope->chatProvider().isRefreshing());
        // What a newcomer sees: the servers, unread messages, people in voice, presence.
        QCOMPARE(f.scope->serverProvider().servers().size(), 3);
        QVERIFY(f.scope->serverProvider().getServerUnreadCount(
                    f.scope->serverProvider().currentServer()->server.id) > 0);
        QTRY_VERIFY(!shell->findChildren<VoiceParticipantLine*>().isEmpty());
        // The servers' icons (the rail's, the header's) arrive from the back-end and are shown.
        const auto notShown = [shell](DunapImage::View view) {
            QStringList names;
            for (const DunapImage* image : shell->findChildren<DunapImage*>())
                if (image->view() == view) names << image->objectName();
            return names;
        };
        QVERIFY(!shell->findChildren<DunapImage*>().isEmpty());
        // QTRY because icons arrive asynchronously; none may still be a placeholder, and none may
        // have failed.
        QTRY_VERIFY2(notShown(DunapImage::View::placeholder).isEmpty(),
                     qPrintable(notShown(DunapImage::View::placeholder).join(u' ')));
        QVERIFY2(notShown(DunapImage::View::error).isEmpty(),
                 qPrintable(notShown(DunapImage::View::error).join(u' ')));
        QCOMPARE(shell->layoutDirection(), language == "fa" ? Qt::RightToLeft : Qt::LeftToRight);
        if (drawer == "start") shell->openStartDrawer();
        if (drawer == "end") shell->openEndDrawer();
        finishAnimations(shell);  // the drawer's slide
        // The file name comes from the row: fa at 700 with the end drawer gives shell_fa_700_end,
        // while a desktop row has no suffix, as in shell_en_1280.
        ScopeFixture::saveShot(f.window.get(),
                               QStringLiteral("shell_%1_%2%3")
                                   .arg(language)
                                   .arg(width)
                                   .arg(drawer.isEmpty() ? QString() : u'_' + drawer));
    }
};

QTEST_MAIN(TestAppShell)
#include "tst_app_shell.moc"

// The signed-in window as a user works it: clicks that switch views, panels the user closed,
// the drawers of the narrow layout, and what the user is doing kept across the notifications
// that arrive meanwhile.
#include <QLabel>

#include "core/utils/outside_text.h"
#include "core/widgets/dunap_dialog.h"
#include "core/widgets/dunap_popup_menu.h"
#include "features/chat/screens/chat_feed.h"
#include "features/chat/screens/composer_text_field.h"
#include "features/chat/screens/message_input_bar.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/screens/direct_messages_chat_view.h"
#include "features/shell/screens/channel_sidebar.h"
#include "features/shell/screens/community_chat_view.h"
#include "features/shell/screens/member_list_panel.h"
#include "features/shell/screens/shell_drawer.h"
#include "features/shell/screens/side_rail.h"
#include "features/voice/screens/voice_call_view.h"
#include "features/voice/state/voice_provider.h"
#include "shell_fixture.h"
#include "support/animations.h"
#include "support/plain_text_probe.h"

namespace {
DunapPopupMenu* openMenu() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<DunapPopupMenu*>(w); menu && menu->isVisible()) return menu;
    return nullptr;
}

// The sidebar's tile of a channel, by the channel's name.
ChannelTile* tileOf(AppShell* shell, const QString& channelId) {
    return shell->findChild<ChannelTile*>("channel_tile_" + channelId);
}

// Atlas in a shell, its general channel shown with enough history to scroll.
struct State : ShellFixture {
    FakeChannel* general = nullptr;
    FakeChannel* design = nullptr;
    FakeChannel* studio = nullptr;

    State() {
        for (FakeChannel& c : atlas->channels) {
            if (c.name == "general") general = &c;
            if (c.name == "design") design = &c;
            if (c.name == "Studio") studio = &c;
        }
        for (int i = 0; i < 60; ++i)
            community().addMessage(general->id, false, i % 2 ? bob : carol,
                                   QStringLiteral("line %1 of the history").arg(i));
    }
    bool open(int width) {
        makeShell(width, 720);
        if (!waitForServer()) return false;
        if (!QTest::qWaitFor(
                [&] {
                    return scope->chatProvider().channelId() ==
                               std::optional<QString>(general->id) &&
                           !scope->chatProvider().isRefreshing() && feed();
                },
                10000))
            return false;
        settle();
        return true;
    }
    ChatFeed* feed() const { return shell->findChild<ChatFeed*>(); }
    MessageInputBar* composer() const { return shell->findChild<MessageInputBar*>(); }
    MemberListPanel* members() const { return shell->findChild<MemberListPanel*>(); }
    void sendChannel(const FakeChannel& channel) {
        hub()->emitEvent("serverChannelUpdated",
                         {community().channelJson(*atlas, channel, userId)});
        settle();
    }
};
}  // namespace

class TestShellState : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { ShellFixture::prepareApplication(); }
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
    void cleanup() { ShellFixture::closeDialogs(); }

    // Clicks on the rail switch between the direct messages and each server, side by side and
    // from the start drawer; a tap that switches the view never frees the handler it runs.
    void railClicksSwitchViews_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("desktop") << 1280;
        QTest::newRow("drawer") << 700;
    }
    void railClicksSwitchViews() {
        QFETCH(int, width);
        State f;
        QVERIFY(f.open(width));
        auto* rail = f.shell->findChild<SideRail*>();
        const auto click = [&](const QString& item) {
            if (f.shell->isMobileLayout() && !f.shell->isStartDrawerOpen())
                f.shell->openStartDrawer();
            RailItem* target = rail->findChild<RailItem*>(item);
            QVERIFY(target);
            QTest::mouseClick(target, Qt::LeftButton);
            f.settle();
        };
        const QString dm = "rail_direct_messages";
        click(dm);
        QCOMPARE(f.shell->viewKind(), AppViewKind::directMessages);
        QVERIFY(f.shell->findChild<DirectMessagesChatView*>());
        QVERIFY(rail->findChild<RailItem*>(dm)->spec().isSelected);

        click("rail_server_" + f.borealis->id);
        QCOMPARE(f.shell->viewKind(), AppViewKind::community);
        QTRY_COMPARE(f.scope->serverProvider().currentServer()->server.id, f.borealis->id);
        QVERIFY(f.waitForServer());
        QTRY_VERIFY(rail->findChild<RailItem*>("rail_server_" + f.borealis->id)->spec().isSelected);
        QVERIFY(!rail->findChild<RailItem*>(dm)->spec().isSelected);

        click(dm);
        click("rail_server_" + f.atlas->id);
        QCOMPARE(f.shell->viewKind(), AppViewKind::community);
        QTRY_COMPARE(f.scope->serverProvider().currentServer()->server.id, f.atlas->id);
        QVERIFY(f.waitForServer());
        QTRY_VERIFY(rail->findChild<RailItem*>("rail_server_" + f.atlas->id)->spec().isSelected);
    }

    // Closed by the user, the member list stays closed whatever presence or messages arrive;
    // it never lies over the main pane.
    void aClosedMemberListStaysClosed() {
        State f;
        QVERIFY(f.open(1280));
        QVERIFY(f.members()->isVisible());
        QTest::mouseClick(f.shell->findChild<QAbstractButton*>("community_members_button"),
                          Qt::LeftButton);
        f.settle();
        QVERIFY(!f.members()->isVisible());
        f.hub()->emitEvent("presenceSync", {QJsonArray{f.userId, f.bob}});
        f.hub()->emitEvent("presenceStatusesSync", {QJsonObject{{f.bob, "idle"}}});
        const FakeMessage& m = f.community().addMessage(f.design->id, false, f.bob, "elsewhere");
        f.hub()->emitEvent("messageReceived", {f.community().messageJson(m)});
        f.settle();
        QVERIFY(!f.members()->isVisible());
        QVERIFY(!f.shell->showMemberList());
        // Opened again it shows in the row, beside the main pane.
        QTest::mouseClick(f.shell->findChild<QAbstractButton*>("community_members_button"),
                          Qt::LeftButton);
        f.settle();
        QVERIFY(f.members()->isVisible());
        auto* view = f.shell->findChild<CommunityChatView*>();
        QVERIFY(f.members()->geometry().left() >= view->geometry().right());
    }

    // At every width below 768 pixels a voice channel's top bar opens both drawers; the wide
    // layout has no drawers and no menu button.
    void aNarrowCallViewOpensTheStartDrawer_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("480") << 480;
        QTest::newRow("600") << 600;
        QTest::newRow("767") << 767;
    }
    void aNarrowCallViewOpensTheStartDrawer() {
        QFETCH(int, width);
        State f;
        QVERIFY(f.open(width));
        f.scope->serverProvider().selectChannel(f.studio->id);
        f.settle();
        auto* call = f.shell->findChild<VoiceCallView*>();
        QVERIFY(call);
        QVERIFY(call->onOpenDrawer);
        auto* menu = call->findChild<QWidget*>("voice_call_menu_button");
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton);
        QVERIFY(f.shell->isStartDrawerOpen());
        f.shell->closeStartDrawer();
        finishAnimations(f.shell);  // the drawer's slide
        auto* members = call->findChild<QWidget*>("voice_call_members_button");
        QVERIFY(members && members->isVisible());
        QTest::mouseClick(members, Qt::LeftButton);
        QVERIFY(f.shell->isEndDrawerOpen());
        f.shell->closeEndDrawer();
        f.resize(1280);
        QCOMPARE(f.shell->findChild<VoiceCallView*>(), call);  // the same view, not a new one
        QVERIFY(!call->onOpenDrawer);
        QVERIFY(!menu->isVisible());
    }

    // "Join voice" from a channel's menu in the start drawer closes the drawer, as a click on
    // the channel does, so the call shows.
    void joinVoiceFromTheMenuClosesTheDrawer() {
        State f;
        QVERIFY(f.open(700));
        f.shell->openStartDrawer();
        finishAnimations(f.shell);  // the drawer's slide
        ChannelTile* tile = tileOf(f.shell, f.studio->id);
        QVERIFY(tile && tile->isVisible());
        QTest::mouseClick(tile, Qt::RightButton);
        QTRY_VERIFY(openMenu());
        openMenu()->choose("joinVoice");
        f.settle();
        QTRY_VERIFY(!f.shell->isStartDrawerOpen());
        QCOMPARE(f.scope->serverProvider().activeChannelId(), std::optional<QString>(f.studio->id));
        QVERIFY(f.shell->findChild<VoiceCallView*>());
        // The join ends before the scope does.
        VoiceProvider& voice = f.scope->voiceProvider();
        QTRY_COMPARE(f.server.requestCount("POST", "/api/livekit/token"), 1);
        QTRY_VERIFY_WITH_TIMEOUT(voice.isConnected() || !voice.isConnecting(), 10000);
        if (voice.isConnected()) runTask(voice.leaveVoice(true));
        f.settle();
    }

    // A server name too long for the sidebar's header is cut with an ellipsis, in both
    // languages, and the cut text fits the label.
    void aLongServerNameElides_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void aLongServerNameElides() {
        QFETCH(QString, language);
        State f;
        f.setLanguage(language);
        f.atlas->name = QString("Atlas of the northern observatories ").repeated(3).trimmed();
        QVERIFY(f.open(1280));
        auto* name = f.shell->findChild<QLabel*>("channel_sidebar_server_name");
        QVERIFY(name && name->isVisible());
        QVERIFY2(name->text().endsWith(QChar(0x2026)), qPrintable(name->text()));
        QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <= name->width());
        QCOMPARE(shownToolTip(name->toolTip()), f.atlas->name);
    }

    // For each notification the text channel listens to: the draft, the reply, the picked
    // file, the feed's scroll, the closed member list and a dialog opened from a channel's
    // menu are all still there afterwards.
    void stateSurvives_data() {
        QTest::addColumn<QString>("event");
        for (const char* e : {"presence", "message in another channel", "rename", "topic",
                              "language", "resize to narrow", "resize to wide", "channel deleted"})
            QTest::newRow(e) << QString(e);
    }
    void stateSurvives() {
        QFETCH(QString, event);
        State f;
        QVERIFY(f.open(event == "resize to wide" ? 700 : 1280));
        ChatProvider& chat = f.scope->chatProvider();
        QPointer<MessageInputBar> composer = f.composer();
        QPointer<ChatFeed> feed = f.feed();
        QVERIFY(composer && feed);

        // The user at work: a draft, a reply, a file, the history scrolled up, the list closed.
        ComposerTextField* field = composer->textField();
        field->setFocus();
        QTest::keyClicks(field, "half a thought");
        chat.setReplyingTo(chat.messages().first());
        PendingAttachment file;
        file.id = "1";
        file.name = "notes.txt";
        file.mimeType = "text/plain";
        file.bytes = "notes";
        file.size = file.bytes.size();
        chat.addPendingAttachment(file);
        QTRY_VERIFY(feed->maxScrollOffset() > 300);
        feed->setScrollOffset(300);
        const qreal scrolled = feed->scrollOffset();
        // Side by side the user closes the member list (in the narrow layout it is a drawer).
        const bool listClosed = !f.shell->isMobileLayout();
        if (listClosed)
            QTest::mouseClick(f.shell->findChild<QAbstractButton*>("community_members_button"),
                              Qt::LeftButton);
        f.settle();
        // A dialog from the last channel's menu: its row is the one a shorter list gives up.
        ChannelTile* tile = tileOf(f.shell, f.studio->id);
        if (f.shell->isMobileLayout()) {
            f.shell->openStartDrawer();
            finishAnimations(f.shell);  // the drawer's slide
        }
        QTest::mouseClick(tile, Qt::RightButton);
        QTRY_VERIFY(openMenu());
        openMenu()->choose("edit");
        QPointer<QWidget> dialog;
        QTRY_VERIFY((dialog = f.shell->window()->findChild<QWidget*>("EditChannelDialog")) &&
                    dialog->isVisible());
        auto* dialogName = dialog->findChild<QLineEdit*>();
        QVERIFY(dialogName);
        dialogName->setText("Studio B");

        if (event == "presence") {
            f.hub()->emitEvent("presenceSync", {QJsonArray{f.userId, f.bob, f.carol}});
            f.hub()->emitEvent("presenceStatusesSync", {QJsonObject{{f.bob, "idle"}}});
        } else if (event == "message in another channel") {
            const FakeMessage& m =
                f.community().addMessage(f.design->id, false, f.bob, "elsewhere");
            f.hub()->emitEvent("messageReceived", {f.community().messageJson(m)});
        } else if (event == "rename") {
            f.general->name = "lobby";
            f.sendChannel(*f.general);
            QTRY_COMPARE(f.shell->findChild<QLabel*>("community_channel_name")->text(),
                         QString("lobby"));
        } else if (event == "topic") {
            f.general->topic = "What we talk about";
            f.sendChannel(*f.general);
            QTRY_VERIFY(f.shell->findChild<QWidget*>("community_topic_block")->isVisible());
        } else if (event == "language") {
            f.setLanguage("fa");
        } else if (event == "resize to narrow") {
            f.resize(700);
            QVERIFY(f.shell->isMobileLayout());
        } else if (event == "resize to wide") {
            f.resize(1280);
            QVERIFY(!f.shell->isMobileLayout());
        } else if (event == "channel deleted") {
            f.hub()->emitEvent("serverChannelDeleted", {QJsonObject{{"serverId", f.atlas->id},
                                                                    {"channelId", f.design->id}}});
            QTRY_VERIFY(!tileOf(f.shell, f.design->id));
        }
        // What the event set off and queued (the screens' coalesced refreshes) has run.
        drainEvents();

        QVERIFY2(composer && f.composer() == composer, "the composer was built anew");
        QCOMPARE(composer->textField()->toPlainText(), QString("half a thought"));
        QVERIFY(chat.replyingTo());
        QCOMPARE(chat.pendingAttachments().size(), 1);
        QVERIFY2(feed && f.feed() == feed, "the feed was built anew");
        QCOMPARE(feed->scrollOffset(), scrolled);
        QCOMPARE(f.shell->showMemberList(), !listClosed);
        if (!f.shell->isMobileLayout()) QCOMPARE(f.members()->isVisible(), !listClosed);
        QVERIFY2(dialog && dialog->isVisible(), "the open dialog was closed");
        QCOMPARE(dialogName->text(), QString("Studio B"));
        if (event == "language") {
            QCOMPARE(composer->hintText(),
                     f.scope->appLocalizations().t("chat.messagePlaceholder",
                                                   {{"name", OutsideText::isolated("general")}}));
        }
        if (event == "rename")
            QCOMPARE(composer->hintText(), "Message " + OutsideText::isolated("lobby"));
        if (event == "resize to narrow")
            QVERIFY(f.shell->findChild<QAbstractButton*>("community_menu_button")->isVisible());
    }
};

QTEST_MAIN(TestShellState)
#include "tst_shell_state.moc"

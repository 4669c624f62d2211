/*
 * Drives the direct-message sidebar and chat view side by side over the in-process back-end,
 * signed in as alice with conversations with sara and bob. PanesFixture lays out both panes in the
 * fixture window, and tests then connect the hub, load conversations, select one through the
 * provider and inject hub events or back-end faults that hold or replace a reply. Checks look up
 * child widgets by object name, counting only those visible within their parent, and poll with
 * QTRY where the change arrives later. The renderings test saves screenshots of the panes in
 * English and Persian.
 */
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/features/direct_messages/screens/dm_screens_fixture.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/syncing_indicator_dot.h"
#include "features/chat/screens/chat_feed.h"
#include "features/chat/screens/composer_text_field.h"
#include "features/chat/screens/message_input_bar.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/screens/direct_messages_chat_view.h"
#include "features/direct_messages/screens/direct_messages_sidebar.h"
#include "features/direct_messages/screens/new_direct_message_dialog.h"
#include "support/ink.h"

namespace {
// Path of the messages endpoint for one conversation, used both to count message loads and to
// target a held reply.
QString messagesRoute(const QString& conversation) {
    return "/api/direct-messages/conversations/" + conversation + "/messages";
}
}  // namespace

// The two direct-message panes side by side in the fixture's window, over the back-end with
// conversations with sara (newest) and bob.
struct PanesFixture : DmScreensFixture {
    // Created after bob's conversation and given the latest message, so it sorts first in the
    // list.
    QString saraConversation;
    DirectMessagesSidebar* sidebar = nullptr;
    DirectMessagesChatView* view = nullptr;

    PanesFixture() {
        FakeCommunityState& community = server.model().community();
        saraConversation = community.conversationBetween(userId, saraId).id;
        community.addMessage(saraConversation, true, saraId, QStringLiteral("سلام! see you"));
    }
    // The sidebar keeps its own width and the view takes the remaining space; 1000 is wide and 600
    // is narrow enough for the view to show its own header. Settling lets the layout and the first
    // paints finish before checks run.
    void place(int width = 1000) {
        window->resize(width, 640);
        auto* row = new QHBoxLayout(window.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        sidebar = new DirectMessagesSidebar(*scope, window.get());
        view = new DirectMessagesChatView(*scope, window.get());
        row->addWidget(sidebar);
        row->addWidget(view, 1);
        window->show();
        settle();
    }
    // Searches the sidebar's current tiles by partner id and returns null when no tile is shown
    // for that partner.
    _ConversationTile* tile(const QString& partnerId) const {
        for (_ConversationTile* t : sidebar->tiles())
            if (t->conversation().partner.userId == partnerId) return t;
        return nullptr;
    }
    // Counts GET requests on the conversation's messages path, which stands for how many times the
    // chat loaded that conversation.
    int messageLoads(const QString& conversation) const {
        return server.requestCount("GET", messagesRoute(conversation));
    }
    // Requires the list to be loaded and to include the partner, since the found conversation is
    // dereferenced without a check.
    void select(const QString& partnerId) {
        dms().selectConversation(*conversationWith(partnerId));
    }
};

class TestDirectMessagesScreens : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { DmScreensFixture::applyLook(); }

    // The hub's spellings differ from the stored ones: sara's id comes upper-cased and bob's
    // conversation id upper-cased and padded with spaces. So the tiles only update if presence and
    // unread counts are keyed by the normalised id; 120 events then give a pill reading 120.
    void tilesFollowTheListWithPresenceAndUnreadCounts() {
        PanesFixture f;
        f.place();
        f.connectAndLoad();
        QCOMPARE(f.sidebar->tiles().size(), 2);
        QCOMPARE(f.sidebar->tiles().at(0)->conversation().partner.userId, f.saraId);
        QCOMPARE(f.sidebar->tiles().at(1)->conversation().partner.userId, f.bobId);

        f.hubEvent("UserOnline", {f.saraId.toUpper()});
        f.hubEvent("UserStatusChanged", {QJsonObject{{"userId", f.bobId}, {"status", "dnd"}}});
        // The holder keys counts by the normalised id, whatever the hub's spelling.
        for (int i = 0; i < 120; ++i)
            emit f.hub().dmReceived({{"conversationId", " " + f.bobConversation.toUpper() + " "},
                                     {"senderId", f.bobId}});
        // Presence arrives through the hub after this point, so it is polled rather than read at
        // once.
        QTRY_COMPARE(f.tile(f.saraId)->status(), UserPresenceStatus(UserPresenceStatus::online));
        QCOMPARE(f.tile(f.bobId)->status(), UserPresenceStatus(UserPresenceStatus::dnd));
        auto* pill = f.shown<QLabel>(f.tile(f.bobId), "dm_tile_unread");
        QVERIFY(pill);
        QCOMPARE(pill->text(), QString("120"));
        QVERIFY(!f.shown<QLabel>(f.tile(f.saraId), "dm_tile_unread"));
        QCOMPARE(f.shown<QLabel>(f.tile(f.saraId), "dm_tile_last_message") != nullptr, true);
    }

    // A conversation the back-end lists twice gets one tile, and no tile is left on screen
    // once the list is whole again.
    void aRepeatedConversationIdShowsOneTile() {
        // One conversation list reply is replaced by a list naming bob's conversation twice; with
        // times set to 1 the next load gets the back-end's normal list.
        PanesFixture f;
        f.place();
        f.connectAndLoad();
        FakeCommunityState& community = f.server.model().community();
        QJsonArray list;
        for (const QString& id : {f.saraConversation, f.bobConversation, f.bobConversation})
            list << community.conversationJson(*community.conversation(id), f.userId);
        FakeFault twice;
        twice.method = "GET";
        twice.path = QStringLiteral("/api/direct-messages/conversations");
        twice.status = 200;
        twice.body = QJsonDocument(list).toJson(QJsonDocument::Compact);
        twice.times = 1;
        f.server.faults().add(twice);
        // Counts every tile under the window, not just those in the sidebar's list, so a duplicate
        // left behind but still visible would raise the count.
        const auto shownTiles = [&] {
            int count = 0;
            for (_ConversationTile* t : f.window->findChildren<_ConversationTile*>())
                if (t->isVisibleTo(f.window.get())) ++count;
            return count;
        };
        runTask(f.dms().loadConversations());
        f.settle();
        QCOMPARE(shownTiles(), 2);
        runTask(f.dms().loadConversations());
        f.settle();
        QCOMPARE(shownTiles(), 2);
        QCOMPARE(f.sidebar->tiles().size(), 2);
    }

    // The file-only message is added after sara's text message, so it becomes her conversation's
    // last message, and its label is hidden rather than shown empty.
    void aLastMessageWithoutTextShowsTheNameAlone() {
        PanesFixture f;
        f.server.model().community().addMessage(f.saraConversation, true, f.saraId, QString(),
                                                {QStringLiteral("file1")});
        f.place();
        f.connectAndLoad();
        QVERIFY(f.tile(f.saraId));
        QVERIFY(!f.shown<QLabel>(f.tile(f.saraId), "dm_tile_last_message"));
        QVERIFY(f.shown<QLabel>(f.tile(f.bobId), "dm_tile_last_message"));
    }

    // One click must both select the conversation in the provider and emit conversationPicked
    // exactly once. The tint is polled because it reaches the selected colour only after the click
    // is handled.
    void tappingATileSelectsItAndTellsTheShell() {
        PanesFixture f;
        f.place();
        f.connectAndLoad();
        QSignalSpy picked(f.sidebar, &DirectMessagesSidebar::conversationPicked);
        QTest::mouseClick(f.tile(f.bobId), Qt::LeftButton);
        QCOMPARE(f.dms().selectedConversation()->id, f.bobConversation);
        QCOMPARE(picked.count(), 1);
        QVERIFY(f.tile(f.bobId)->isSelected());
        QVERIFY(!f.tile(f.saraId)->isSelected());
        QTRY_COMPARE(f.tile(f.bobId)->tint(), _ConversationTile::tintFor(true, false));
    }

    // The held reply keeps the load pending, so the spinner can be checked while loading;
    // heldCount of 1 shows the request has reached the back-end.
    void theBodyShowsSpinnerEmptyNoteOrList() {
        PanesFixture f;
        FakeFault slow;
        slow.method = "GET";
        slow.path = "/api/direct-messages/conversations";
        slow.hold = true;
        slow.times = 1;
        f.server.faults().add(slow);
        f.place();
        auto load = f.dms().loadConversations();
        QTRY_COMPARE(f.server.heldCount(), 1);
        QVERIFY(f.shown<QWidget>(f.sidebar, "dm_sidebar_spinner"));
        QVERIFY(!f.shown<QLabel>(f.sidebar, "dm_no_conversations"));
        // Releasing the held reply lets the load finish, after which the list replaces the
        // spinner.
        f.server.releaseHeld();
        runTask(std::move(load));
        QVERIFY(!f.shown<QWidget>(f.sidebar, "dm_sidebar_spinner"));
        QVERIFY(f.shown<QWidget>(f.sidebar, "dm_conversation_list"));

        // Signed out, the list is empty and not loading.
        f.dms().onSignedOut();
        QVERIFY(f.shown<QLabel>(f.sidebar, "dm_no_conversations"));
        QCOMPARE(f.shown<QLabel>(f.sidebar, "dm_no_conversations")->text(),
                 QString("No conversations yet"));
    }

    // The dialog is a child of the window and must open modal; it is closed so it does not outlive
    // the test's window.
    void theNewConversationButtonOpensTheDialog() {
        PanesFixture f;
        f.place();
        QTest::mouseClick(f.sidebar->newConversationButton(), Qt::LeftButton);
        auto* dialog = f.window->findChild<NewDirectMessageDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->isModal());
        dialog->close();
    }

    void withoutASelectionTheWelcomePanelShows_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("header");
        QTest::newRow("wide") << 1000 << false;
        QTest::newRow("narrow") << 600 << true;
    }
    // With nothing selected, the chat provider must get no channel even after settling. In the
    // narrow row the header's menu button emits menuRequested once per click, so the sidebar can
    // be reached again.
    void withoutASelectionTheWelcomePanelShows() {
        QFETCH(int, width);
        QFETCH(bool, header);
        PanesFixture f;
        f.place(width);
        QVERIFY(!f.view->showsConversation());
        QVERIFY(f.shown<QLabel>(f.view, "dm_welcome_title"));
        QCOMPARE(bool(f.shown<QWidget>(f.view, "dm_chat_header")), header);
        QCOMPARE(bool(f.shown<QWidget>(f.view, "dm_menu_button")), header);
        f.settle();
        QVERIFY(!f.scope->chatProvider().channelId());
        if (header) {
            QSignalSpy menu(f.view, &DirectMessagesChatView::menuRequested);
            QTest::mouseClick(f.shown<QWidget>(f.view, "dm_menu_button"), Qt::LeftButton);
            QCOMPARE(menu.count(), 1);
        }
    }

    // The view takes the selection at once but hands it to the chat provider only after a frame.
    // Selecting the same conversation again loads nothing, while returning to sara after bob loads
    // her messages a second time: 2 loads for sara, 1 for bob.
    void aChangedSelectionIsHandedOverOnceAfterAFrame() {
        PanesFixture f;
        f.place();
        f.connectAndLoad();
        const QString sara = f.saraConversation;
        const QString bob = f.bobConversation;
        f.select(f.saraId);
        QCOMPARE(f.view->handedConversationId(), std::optional<QString>(sara));
        QVERIFY(!f.scope->chatProvider().channelId());  // not yet: after the frame
        QTRY_COMPARE(f.scope->chatProvider().channelId(), std::optional<QString>(sara));
        QCOMPARE(f.scope->chatProvider().dmPartnerUserId(), std::optional<QString>(f.saraId));
        QTRY_COMPARE(f.messageLoads(sara), 1);

        f.select(f.saraId);  // the same conversation again
        f.select(f.bobId);
        QTRY_COMPARE(f.scope->chatProvider().channelId(), std::optional<QString>(bob));
        f.select(f.saraId);
        QTRY_COMPARE(f.scope->chatProvider().channelId(), std::optional<QString>(sara));
        QTRY_COMPARE(f.messageLoads(sara), 2);
        QCOMPARE(f.messageLoads(bob), 1);
        QVERIFY(f.view->showsConversation());
        QCOMPARE(f.view->feed()->title(), QString("sara"));
    }

    // The last message reads in its own direction, whatever the screen's: a trailing "/" or
    // emoji stays at its end.
    void aLastMessageReadsInItsOwnDirection_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rightToLeft");
        QTest::newRow("fa, slash") << "fa"
                                   << "see you /" << false;
        QTest::newRow("fa, emoji") << "fa" << QString("see you \U0001F600") << false;
        QTest::newRow("en, slash") << "en" << QString("سلام دوست /") << true;
        QTest::newRow("en, emoji") << "en" << QString("سلام دوست \U0001F600") << true;
    }
    // readsInOrder checks the laid-out line against the expected direction; the ink check then
    // needs the text to start on the tile's start side, within 4 pixels of the right edge in
    // Persian and of the left edge in English.
    void aLastMessageReadsInItsOwnDirection() {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(bool, rightToLeft);
        PanesFixture f;
        f.setLanguage(language);
        f.server.model().community().addMessage(f.bobConversation, true, f.bobId, text);
        f.place();
        f.connectAndLoad();
        QTRY_VERIFY(f.tile(f.bobId));
        auto* label = f.tile(f.bobId)->findChild<DunapElidedLabel*>("dm_tile_last_message");
        QTRY_COMPARE(label->fullText(), text);
        QVERIFY(label->textLine());
        QVERIFY2(readsInOrder(label->textLine()->layout(), text, rightToLeft),
                 qPrintable(label->text()));
        // It starts at the tile's start side, beside the name.
        const InkSpan ink = inkSpan(label);
        QVERIFY(!ink.isEmpty());
        if (language == "fa")
            QVERIFY2(ink.right >= label->width() - 4, qPrintable(QString::number(ink.right)));
        else
            QVERIFY2(ink.left <= 4, qPrintable(QString::number(ink.left)));
    }

    // The one composer serves every conversation: what was typed and not sent for one stays
    // with it, and Enter in the next sends only what was typed there, to that person.
    void aDraftStaysWithItsConversation() {
        // The test keeps one field pointer for the whole run, which shows one composer serves both
        // conversations, with drafts kept per conversation.
        PanesFixture f;
        f.place();
        f.connectAndLoad();
        ComposerTextField* field = f.view->findChild<MessageInputBar*>()->textField();
        f.select(f.saraId);
        QTRY_COMPARE(f.scope->chatProvider().channelId(),
                     std::optional<QString>(f.saraConversation));
        field->setFocus();
        QTest::keyClicks(field, "see you at six");
        f.select(f.bobId);
        QTRY_COMPARE(f.scope->chatProvider().channelId(),
                     std::optional<QString>(f.bobConversation));
        QCOMPARE(field->toPlainText(), QString());
        QTest::keyClicks(field, "hi bob");
        QTest::keyClick(field, Qt::Key_Return);
        const QString send = QStringLiteral("/api/direct-messages/messages");
        // Scans every recorded request and keeps the body of the last POST to the send route.
        const auto lastPost = [&f, &send] {
            QJsonObject body;
            for (const FakeRequest& r : f.server.requests())
                if (r.method == "POST" && r.path == send)
                    body = QJsonDocument::fromJson(r.body).object();
            return body;
        };
        QTRY_COMPARE(f.server.requestCount("POST", send), 1);
        QCOMPARE(lastPost().value("text").toString(), QString("hi bob"));
        QCOMPARE(lastPost().value("conversationId").toString(), f.bobConversation);
        // After sending, the field is emptied and the bar leaves its sending state before sara is
        // selected again, so her draft is not mixed with the sent text.
        QTRY_COMPARE(field->toPlainText(), QString());
        QTRY_VERIFY(!f.view->findChild<MessageInputBar*>()->isSending());
        f.select(f.saraId);
        QTRY_COMPARE(f.scope->chatProvider().channelId(),
                     std::optional<QString>(f.saraConversation));
        QCOMPARE(field->toPlainText(), QString("see you at six"));
        // Sent from its own conversation, it goes to sara.
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(f.server.requestCount("POST", send), 2);
        QCOMPARE(lastPost().value("text").toString(), QString("see you at six"));
        QCOMPARE(lastPost().value("conversationId").toString(), f.saraConversation);
    }

    // A conversation without messages welcomes with the partner's name after a "#", as a
    // channel does with its own, and says whose private conversation it is.
    void anEmptyConversationWelcomesWithThePartnersName_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        // The name stands isolated in the sentence, so its own marks keep to its own ends.
        const QString hashMina = OutsideText::isolated("#mina"),
                      mina = OutsideText::isolated("mina");
        QTest::newRow("en") << "en"
                            << "Welcome to " + hashMina
                            << "This is the start of your private conversation with " + mina + ".";
        QTest::newRow("fa") << "fa"
                            << "به " + hashMina + " خوش آمدید"
                            << "این آغاز گفتگوی خصوصی شما با " + mina + " است.";
    }
    // The conversation with mina has no messages. It is opened from a copy of sara's summary with
    // id and partner replaced, in the same way the new-conversation dialog opens one. The test
    // waits until the chat has mina's conversation and has stopped loading before expecting the
    // empty feed.
    void anEmptyConversationWelcomesWithThePartnersName() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        PanesFixture f;
        const QString minaId =
            f.server.model().addUser("mina", "mina1234", "09120000004", "mina@example.com").id;
        const QString mina = f.server.model().community().conversationBetween(f.userId, minaId).id;
        f.setLanguage(language);
        f.place();
        f.connectAndLoad();
        // Opened as the new-conversation dialog opens one not listed yet.
        DirectConversationSummaryDto withMina = *f.conversationWith(f.saraId);
        withMina.id = mina;
        withMina.partner.userId = minaId;
        withMina.partner.username = "mina";
        f.dms().selectConversation(withMina);
        QTRY_VERIFY(f.scope->chatProvider().channelId() == mina &&
                    !f.scope->chatProvider().isLoading());
        ChatFeed* feed = f.view->feed();
        QTRY_COMPARE(feed->mode(), ChatFeed::Mode::empty);
        QCOMPARE(feed->findChild<QLabel*>("chat_empty_title")->text(), title);
        QCOMPARE(feed->findChild<QLabel*>("chat_empty_subtitle")->text(), subtitle);
    }

    // The offline row sends no event, so the default presence is tested. The idle row changes the
    // status while sara is already online, and the header is still expected to show the online
    // label and colour.
    void thePartnerHeaderShowsPresence_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QJsonArray>("arguments");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QColor>("color");
        QTest::newRow("online") << "UserOnline" << QJsonArray() << "status.online"
                                << QColor(0x22C55E);
        QTest::newRow("offline") << "" << QJsonArray() << "status.offline" << QColor(0x64748B);
        QTest::newRow("idle while online")
            << "UserStatusChanged" << QJsonArray{"idle"} << "status.online" << QColor(0x22C55E);
    }
    // The partner's id is put first in the event's arguments. The label must show the translated
    // text for the key, and its style sheet must contain the expected colour.
    void thePartnerHeaderShowsPresence() {
        QFETCH(QString, event);
        QFETCH(QJsonArray, arguments);
        QFETCH(QString, key);
        QFETCH(QColor, color);
        PanesFixture f;
        f.place();
        f.connectAndLoad();
        if (!event.isEmpty()) {
            arguments.prepend(f.saraId);
            f.hubEvent(event, arguments);
        }
        f.select(f.saraId);
        QLabel* presence = f.shown<QLabel>(f.view, "dm_partner_presence");
        QVERIFY(presence);
        QCOMPARE(presence->text(), f.l10n().t(key));
        QVERIFY(presence->styleSheet().contains(color.name(), Qt::CaseInsensitive));
        QCOMPARE(f.shown<QLabel>(f.view, "dm_partner_name")->text(), QString("sara"));
    }

    // Holding the messages reply keeps the chat refreshing, so the syncing dot can be checked
    // while it spins and again after the reply is released.
    void theSyncingDotSpinsWhileTheChatRefreshes() {
        PanesFixture f;
        f.place();
        f.connectAndLoad();
        FakeFault slow;
        slow.method = "GET";
        slow.path = messagesRoute(f.saraConversation);
        slow.hold = true;
        slow.times = 1;
        f.server.faults().add(slow);
        f.select(f.saraId);
        QTRY_COMPARE(f.server.heldCount(), 1);
        auto* dot = f.view->findChild<SyncingIndicatorDot*>("dm_syncing_dot");
        QVERIFY(f.scope->chatProvider().isRefreshing());
        QVERIFY(dot->isSyncing());
        f.server.releaseHeld();
        QTRY_VERIFY(!f.scope->chatProvider().isRefreshing());
        QVERIFY(!dot->isSyncing());
    }

    // Runs the same four screens in each language: no selection, an open conversation, narrow with
    // the sidebar hidden, and narrow after signing out. Sara is online and bob has 3 unread
    // messages, so both the presence mark and the unread pill appear in the shots.
    void renderings() {
        for (const char* code : {"en", "fa"}) {
            const QString language = QString::fromLatin1(code);
            PanesFixture f;
            f.setLanguage(language);
            f.place();
            f.connectAndLoad();
            f.hubEvent("UserOnline", {f.saraId});
            for (int i = 0; i < 3; ++i)
                emit f.hub().dmReceived(
                    {{"conversationId", f.bobConversation}, {"senderId", f.bobId}});
            const QString prefix = "dm_view_" + language + "_";
            f.saveShot(f.window.get(), prefix + "no_selection");
            f.select(f.saraId);
            // Waits until sara's conversation is in the chat and has finished refreshing, so the
            // shot does not catch a half-loaded feed.
            QTRY_VERIFY(!f.scope->chatProvider().isRefreshing() &&
                        f.scope->chatProvider().channelId() == f.saraConversation);
            f.saveShot(f.window.get(), prefix + "conversation");
            f.sidebar->hide();
            f.window->resize(600, 640);
            f.saveShot(f.window.get(), prefix + "narrow");
            f.dms().onSignedOut();
            f.saveShot(f.window.get(), prefix + "narrow_no_selection");
        }
    }
};

QTEST_MAIN(TestDirectMessagesScreens)
#include "tst_direct_messages_screens.moc"

/*
 * Qt Test suite that places a ChatFeed in a fixture window and checks what the user sees as
 * channel s1/c1 loads, pages, scrolls and receives live changes. Each test builds its own
 * FeedFixture, opens the channel through the chat holder with runTask, then calls feedIn, which
 * sizes, shows and settles the feed before any assertion runs. serveChannel installs a transport
 * handler that answers the latest page for requests without a "before" cursor and older pages for
 * requests with one, optionally holding the older ones until the test releases them. The checks
 * cover the skeleton, empty and list modes, row grouping and date dividers, when older pages are
 * requested, that scroll position and an open editor survive incoming changes, and that row
 * widgets and remembered heights stay bounded. Each data-driven test pairs a _data slot with the
 * test of the same name.
 */
#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QtTest>

#include "app/features/chat/screens/feed_fixture.h"
#include "core/utils/iso_date_time.h"
#include "core/utils/outside_text.h"
#include "core/widgets/chat_feed_skeleton.h"
#include "features/chat/screens/chat_feed.h"
#include "features/chat/screens/message_hover_toolbar.h"
#include "support/animations.h"

namespace {
// Prefix of every older-page request line: the channel path followed by the "before" query.
// Latest-page loads lack the parameter, so they never match.
QString beforeLine() {
    return ChatFixture::channelPath("s1", "c1") + "?before=";
}

// Counts every recorded transport line, repeats included, that starts with beforeLine(). Tests
// compare the count before and after scrolling to prove that no further older-page request went
// out.
int pagingRequests(const FeedFixture& f) {
    int count = 0;
    for (const QString& line : f.transport->lines())
        if (line.startsWith(beforeLine())) ++count;
    return count;
}

// Builds a message straight from JSON, without the transport, so pairs can be fed to isGroupedWith
// and _isSameDay directly. username mirrors userId, and createdAt keeps milliseconds. The grouping
// test passes the ids "a" and "b" so it can find the same messages as rows later.
ChatMessagePtr at(const QString& userId, const QDateTime& time, const QString& id = "x") {
    QJsonObject json{{"id", id},         {"channelId", "c1"},
                     {"userId", userId}, {"username", userId},
                     {"text", "t"},      {"createdAt", time.toString(Qt::ISODateWithMs)}};
    return std::make_shared<const ChatMessageDto>(ChatMessageDto::fromJson(json));
}
}  // namespace

// QTest runs the private slots in declaration order. Each _data slot supplies rows to the slot of
// the same name, which runs once per row.
class TestChatFeed : public QObject {
    Q_OBJECT

    ChatFeed* feedIn(FeedFixture& f, QSize size = QSize(640, 480)) {
        // The feed is a child of the fixture window, titled "general", with no subtitle. Window
        // and feed get the same size, so the feed fills the window. Tests pass 300 px high to
        // force scrolling and 4000 px to leave the first page short of filling the view.
        auto* feed = new ChatFeed(f.context, "general", std::nullopt, f.window.get());
        f.window->resize(size);
        feed->setGeometry(QRect(QPoint(), size));
        f.window->show();
        feed->show();
        // Settling before returning means callers read offsets, modes and rows of a feed that has
        // been shown, not one still waiting for its first layout.
        FeedFixture::settle();
        return feed;
    }
    // A channel whose latest page holds messages first..last and whose older pages follow
    // the "before" cursor down to message 1.
    // With `holdOlder`, older pages wait until the test releases them.
    static void serveChannel(FeedFixture& f, int newest, bool holdOlder = false) {
        // The handler reads only `newest` and `holdOlder` by value, so calling serveChannel again
        // on the same fixture replaces it mid-test. The paging test uses this to switch between
        // held and answered older pages.
        f.transport->setHandler([newest, holdOlder](const HttpRequest& r) {
            const QString line = RecordingTransport::lineOf(r, true);
            // Anything outside this channel gets a 404, so a request to another endpoint cannot be
            // mistaken for a page.
            if (!line.startsWith(ChatFixture::channelPath("s1", "c1")))
                return ScriptedReply::json(404);
            if (!line.contains("before="))
                return ChatFixture::pageReply(qMax(1, newest - 49), newest);
            if (holdOlder) return ScriptedReply::hold();
            // Older than the cursor's message: its number is the seconds past the start.
            const QString cursor = QUrlQuery(r.url).queryItemValue("before", QUrl::FullyDecoded);
            const int oldest = int(QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC)
                                       .secsTo(IsoDateTime::parse(cursor).value_or(QDateTime())));
            // Serves up to 50 messages just below the cursor. A cursor at m71 gives m21..m70; a
            // cursor at m21 gives m1..m20, because qMax stops the range at message 1.
            return ChatFixture::pageReply(qMax(1, oldest - 50), oldest - 1);
        });
    }

  private slots:
    // Runs once before all tests, so every row, pixel comparison and screenshot uses the same
    // fonts and dark palette.
    void initTestCase() {
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }

    void skeletonOnlyWhileLoadingWithNothingToShow() {
        FeedFixture f;
        // Holding every channel request keeps the chat loading while the feed is built, so the
        // feed starts out with nothing to show.
        f.holdAll(ChatFixture::channelPath("s1", "c1"));
        // The task is kept rather than run, so the request stays outstanding until the test
        // releases it.
        auto opening = f.chat->setChannel("s1", "c1");
        ChatFeed* feed = feedIn(f);
        QVERIFY(f.waitHeld(1));
        QVERIFY(f.chat->isLoading());
        QCOMPARE(feed->mode(), ChatFeed::Mode::skeleton);
        QVERIFY(feed->findChild<ChatFeedSkeleton*>()->isVisible());
        // Releasing a page of m1..m3 and finishing the task must turn the skeleton into the list.
        f.transport->release(ChatFixture::pageReply(1, 3));
        runTask(std::move(opening));
        QCOMPARE(feed->mode(), ChatFeed::Mode::list);

        // Loading again while cached messages are shown keeps the list.
        FeedFixture g;
        // With m1..m3 cached, a held reload must not fall back to the skeleton: the cached m3 row
        // stays visible.
        g.cacheMessages("c1", 1, 3);
        g.holdAll(ChatFixture::channelPath("s1", "c1"));
        auto reopening = g.chat->setChannel("s1", "c1");
        ChatFeed* cached = feedIn(g);
        QVERIFY(g.waitHeld(1));
        QCOMPARE(cached->mode(), ChatFeed::Mode::list);
        QVERIFY(cached->messageRow("m3"));
        // The reload is released and finished before the fixture goes out of scope.
        g.transport->release(ChatFixture::pageReply(1, 3));
        runTask(std::move(reopening));
    }

    void anEmptyChatShowsTheWelcome_data() {
        QTest::addColumn<std::optional<QString>>("subtitle");
        QTest::addColumn<QString>("shown");
        // A topic is shown as given; no subtitle falls back to the default sentence.
        QTest::newRow("topic") << std::optional<QString>("Talk here") << "Talk here";
        QTest::newRow("none") << std::optional<QString>()
                              << "This is the start of the conversation.";
    }
    void anEmptyChatShowsTheWelcome() {
        QFETCH(std::optional<QString>, subtitle);
        QFETCH(QString, shown);
        FeedFixture f;
        // pageReply(1, 0) serves a page the feed treats as empty, which the empty-mode check below
        // confirms.
        f.transport->setHandler([](const HttpRequest&) { return ChatFixture::pageReply(1, 0); });
        runTask(f.chat->setChannel("s1", "c1"));
        ChatFeed* feed = feedIn(f);
        // The subtitle is set after the feed is shown, so the label must follow later changes.
        feed->setSubtitle(subtitle);
        QCOMPARE(feed->mode(), ChatFeed::Mode::empty);
        // The expected title is built with the same OutsideText::isolated helper, so the test does
        // not depend on which isolation characters it adds.
        QCOMPARE(feed->findChild<QLabel*>("chat_empty_title")->text(),
                 "Welcome to " + OutsideText::isolated("#general"));
        QCOMPARE(feed->findChild<QLabel*>("chat_empty_subtitle")->text(), shown);
    }

    // The sentence puts the channel's mark before the name; a name that has one keeps only it.
    void theWelcomeMarksTheChannelOnce_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("marked");
        QTest::newRow("bare") << "general"
                              << "#general";
        QTest::newRow("marked") << "#general"
                                << "#general";
        QTest::newRow("marked twice") << "##general"
                                      << "##general";
        QTest::newRow("mark behind a control") << QString(QChar(0x202E)) + "#general"
                                               << "#general";
        QTest::newRow("mark inside") << "c#"
                                     << "#c#";
    }
    void theWelcomeMarksTheChannelOnce() {
        QFETCH(QString, name);
        QFETCH(QString, marked);
        FeedFixture f;
        f.transport->setHandler([](const HttpRequest&) { return ChatFixture::pageReply(1, 0); });
        runTask(f.chat->setChannel("s1", "c1"));
        ChatFeed* feed = feedIn(f);
        // setTitle replaces the "general" passed at construction, and the welcome label must
        // reflect it.
        feed->setTitle(name);
        QCOMPARE(feed->findChild<QLabel*>("chat_empty_title")->text(),
                 "Welcome to " + OutsideText::isolated(marked));
    }

    void theTopShowsASpinnerWhileOlderMessagesExistElseTheWelcome() {
        FeedFixture f;
        // Three messages fit in one page, so hasMore is false. The top shows the welcome header
        // instead of a spinner.
        serveChannel(f, 3);
        runTask(f.chat->setChannel("s1", "c1"));
        ChatFeed* feed = feedIn(f);
        QVERIFY(!f.chat->hasMore());
        QVERIFY(!feed->showsTopSpinner());
        auto* header = feed->findChild<QWidget*>("chat_welcome_header");
        QVERIFY(header->isVisible());
        QCOMPARE(feed->findChild<QLabel*>("chat_welcome_title")->text(),
                 "Welcome to " + OutsideText::isolated("#general"));

        FeedFixture g;
        // With 500 messages the latest page is m451..m500, so hasMore is true. Held older pages
        // keep the spinner up.
        serveChannel(g, 500, true);  // older pages never answer
        runTask(g.chat->setChannel("s1", "c1"));
        QVERIFY(g.chat->hasMore());
        ChatFeed* paging = feedIn(g, QSize(640, 300));
        QVERIFY(paging->showsTopSpinner());
        // isVisibleTo(paging) checks the header is hidden within the feed itself, not merely
        // because some ancestor is hidden.
        QVERIFY(!paging->findChild<QWidget*>("chat_welcome_header")->isVisibleTo(paging));
    }

    void grouping_data() {
        QTest::addColumn<QDateTime>("older");
        QTest::addColumn<QDateTime>("newer");
        QTest::addColumn<QString>("newerAuthor");
        QTest::addColumn<bool>("grouped");
        QTest::addColumn<bool>("sameDay");
        // LocalTime matters because day boundaries, and so dividers, are judged in local time.
        const QDateTime t(QDate(2026, 3, 4), QTime(12, 0), Qt::LocalTime);
        // 299 s groups but 300 s does not: the window is strictly under five minutes.
        QTest::newRow("4:59 apart") << t << t.addSecs(299) << "u2" << true << true;
        QTest::newRow("5:00 apart") << t << t.addSecs(300) << "u2" << false << true;
        // Only three minutes apart, yet across midnight: neither grouped nor the same day.
        QTest::newRow("midnight") << QDateTime(QDate(2026, 3, 4), QTime(23, 58), Qt::LocalTime)
                                  << QDateTime(QDate(2026, 3, 5), QTime(0, 1), Qt::LocalTime)
                                  << "u2" << false << false;
        QTest::newRow("other author") << t << t.addSecs(60) << "u3" << false << true;
        // "U2" against "u2" does not group, so author ids compare case-sensitively.
        QTest::newRow("author id in other case") << t << t.addSecs(60) << "U2" << false << true;
    }
    void grouping() {
        QFETCH(QDateTime, older);
        QFETCH(QDateTime, newer);
        QFETCH(QString, newerAuthor);
        QFETCH(bool, grouped);
        QFETCH(bool, sameDay);
        const ChatMessagePtr a = at("u2", older, "a");
        const ChatMessagePtr b = at(newerAuthor, newer, "b");
        // The newer message is checked against its predecessor. Passing nullptr models a message
        // with no predecessor, which never groups.
        QCOMPARE(ChatFeed::isGroupedWith(*b, a.get()), grouped);
        QCOMPARE(ChatFeed::_isSameDay(older, newer), sameDay);
        QVERIFY(!ChatFeed::isGroupedWith(*b, nullptr));

        // In the feed: the newer row's form and divider, and the oldest always has a divider.
        FeedFixture f;
        // The handler captures a and b by reference and serves both, older first, for any request.
        f.transport->setHandler([&](const HttpRequest&) {
            QJsonArray list{a->toJson().toJsonValue(), b->toJson().toJsonValue()};
            return ScriptedReply::json(200, QJsonDocument(list).toJson());
        });
        runTask(f.chat->setChannel("s1", "c1"));
        ChatFeed* feed = feedIn(f);
        QVERIFY(feed->messageRow("b"));
        QCOMPARE(feed->messageRow("b")->isGrouped(), grouped);
        // A divider appears above b only when the day changes, while a, the oldest, always gets
        // one and is never grouped.
        QCOMPARE(feed->hasDateDivider("b"), !sameDay);
        QVERIFY(feed->hasDateDivider("a"));
        QVERIFY(!feed->messageRow("a")->isGrouped());
    }

    void theJumpButtonShowsPast240Pixels() {
        FeedFixture f;
        serveChannel(f, 50);
        runTask(f.chat->setChannel("s1", "c1"));
        ChatFeed* feed = feedIn(f, QSize(640, 300));
        // Fifty messages in a 300 px view give well over 600 px of scroll. An offset of 0 is the
        // newest end.
        QVERIFY(feed->maxScrollOffset() > 600);
        feed->setScrollOffset(240);
        // 240 px exactly hides the button and 240.5 px shows it, so the threshold is strictly
        // greater than 240.
        QVERIFY(!feed->showsJumpButton());
        feed->setScrollOffset(240.5);
        QVERIFY(feed->showsJumpButton());
        // _scrollToBottom animates. Finishing the animations lets the offset reach exactly 0 and
        // hide the button.
        feed->_scrollToBottom();
        finishAnimations(feed);
        QVERIFY(feed->scrollOffset() == 0);
        QVERIFY(!feed->showsJumpButton());
    }

    void pagingNearTheTopAsksOnceAndNotAfterTheEnd() {
        FeedFixture f;
        // 120 messages: the latest page is m71..m120, and the first layout asks for nothing older.
        serveChannel(f, 120);
        runTask(f.chat->setChannel("s1", "c1"));
        ChatFeed* feed = feedIn(f, QSize(640, 300));
        QCOMPARE(pagingRequests(f), 0);
        // Older pages wait: scrolling on near the top asks for one page only.
        serveChannel(f, 120, true);
        // 150 px short of the top is near enough to request the next page, which is held.
        feed->setScrollOffset(feed->maxScrollOffset() - 150);
        QVERIFY(f.waitHeld(1));
        QVERIFY(f.chat->isLoadingMore());
        // Reaching the top and moving away again while loading must not send a second request;
        // heldCount stays 1.
        feed->setScrollOffset(feed->maxScrollOffset());
        feed->setScrollOffset(feed->maxScrollOffset() - 10);
        FeedFixture::settle();
        QCOMPARE(f.transport->heldCount(), 1);
        // The page arrives above what the user looks at, which stays where it was.
        // (m71, the oldest now, changes form once m70 is under it; m74 does not.)
        MessageItem* watched = feed->messageRow("m74");
        QVERIFY(watched);
        const int y = watched->mapTo(feed, QPoint()).y();
        // The held page m21..m70 lands above, making 100 messages. m74's position in the feed must
        // not move.
        f.transport->release(ChatFixture::pageReply(21, 70));
        QVERIFY(QTest::qWaitFor([&] { return !f.chat->isLoadingMore(); }, 5000));
        FeedFixture::settle();
        QCOMPARE(f.chat->messages().size(), 100);
        QVERIFY(feed->messageRow("m74"));
        QCOMPARE(feed->messageRow("m74")->mapTo(feed, QPoint()).y(), y);

        // After the end nothing more is asked for.
        serveChannel(f, 120);
        // Older pages are now answered. Each scroll to the top loads one more, until m1..m20 ends
        // the history.
        while (f.chat->hasMore()) {
            feed->setScrollOffset(feed->maxScrollOffset());
            QVERIFY(QTest::qWaitFor([&] { return !f.chat->isLoadingMore(); }, 5000));
        }
        // Once hasMore is false, scrolling at the top again adds no request and shows no spinner.
        const int asked = pagingRequests(f);
        feed->setScrollOffset(feed->maxScrollOffset() - 1);
        feed->setScrollOffset(feed->maxScrollOffset());
        FeedFixture::settle();
        QCOMPARE(pagingRequests(f), asked);
        QVERIFY(!feed->showsTopSpinner());
    }

    void aShortFirstPageLoadsTheNext() {
        FeedFixture f;
        // 200 messages in a 4000 px view: the latest page leaves empty space, so paging starts on
        // its own. At least two pages, at least 100 messages, must arrive.
        serveChannel(f, 200);
        runTask(f.chat->setChannel("s1", "c1"));
        // Fifty grouped rows do not fill this view: the next pages come without scrolling.
        ChatFeed* feed = feedIn(f, QSize(640, 4000));
        QVERIFY(QTest::qWaitFor([&] { return f.chat->messages().size() >= 100; }, 5000));
        QVERIFY(pagingRequests(f) >= 1);
        (void)feed;
    }

    void anEditingRowKeepsItsEditorWhenAMessageArrives() {
        FeedFixture f;
        serveChannel(f, 3);
        runTask(f.chat->setChannel("s1", "c1"));
        ChatFeed* feed = feedIn(f);
        MessageItem* row = feed->messageRow("m3");
        QVERIFY(row);
        // Make it the signed-in user's message so it can be edited.
        f.auth->setUser(AuthUserDto("u2", "bob"));
        // A right click opens the row's menu and "edit" turns the row into an editor.
        FeedFixture::rightClick(row);
        FeedFixture::choose(row, "edit");
        auto* field = FeedFixture::shown<QPlainTextEdit>(row, "message_edit_field");
        QVERIFY(field);
        // The field starts with the message text, so typing " more" gives "text 3 more", which
        // must survive m4 arriving.
        QTest::keyClicks(field, " more");
        emit f.signalR->messageReceived(ChatFixture::message(4));
        QVERIFY(QTest::qWaitFor([&] { return f.chat->messages().size() == 4; }, 5000));
        FeedFixture::settle();
        // The same MessageItem pointer proves the row was kept, not rebuilt, when the list
        // changed.
        QCOMPARE(feed->messageRow("m3"), row);
        QVERIFY(row->isEditing());
        QCOMPARE(FeedFixture::shown<QPlainTextEdit>(row, "message_edit_field")->toPlainText(),
                 QString("text 3 more"));
        QVERIFY(feed->messageRow("m4"));
    }

    // While the user edits, what comes in changes the row's header and background only: the
    // editor, its focus, caret and undo history stay, and the next letter goes into it.
    void theEditorSurvivesWhatComesIn_data() {
        QTest::addColumn<QString>("event");
        QTest::newRow("a latest-page merge") << "latest page";
        QTest::newRow("a hub edit of the message edited") << "hub edit";
        QTest::newRow("a hub edit of another message") << "hub edit other";
        QTest::newRow("a message arriving") << "arrival";
    }
    void theEditorSurvivesWhatComesIn() {
        QFETCH(QString, event);
        FeedFixture f;
        serveChannel(f, 3);
        runTask(f.chat->setChannel("s1", "c1"));
        ChatFeed* feed = feedIn(f);
        f.auth->setUser(AuthUserDto("u2", "bob"));
        MessageItem* row = feed->messageRow("m3");
        QVERIFY(row);
        FeedFixture::rightClick(row);
        FeedFixture::choose(row, "edit");
        // QPointer becomes null if the editor is destroyed, so a replaced editor fails the
        // comparisons instead of being read after deletion.
        QPointer<QPlainTextEdit> field =
            FeedFixture::shown<QPlainTextEdit>(row, "message_edit_field");
        QVERIFY(field);
        // The menu was a window of its own: the feed's window is the active one again.
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        FeedFixture::settle();
        field->setFocus();
        // QTRY_COMPARE waits, since focus arrives through window activation events.
        QTRY_COMPARE(QApplication::focusWidget(), field.data());
        QTest::keyClicks(field, " more");
        QTextCursor caret = field->textCursor();
        // The caret moves to position 4, between "text" and " 3 more". Typing "s" after the event
        // must give "texts 3 more", proving the caret was kept.
        caret.setPosition(4);  // "text| 3 more"
        field->setTextCursor(caret);
        QCOMPARE(QApplication::focusWidget(), field.data());

        if (event == "latest page") {
            // Reloads the latest page, m1..m3, over what is held.
            runTask(f.chat->loadMessages());
        } else if (event == "hub edit" || event == "hub edit other") {
            // message(3) edits the row being edited and message(2) edits a neighbour. Both carry
            // new text and an editedAt.
            QJsonObject edited = ChatFixture::message(event == "hub edit" ? 3 : 2);
            edited["text"] = "changed elsewhere";
            edited["editedAt"] = "2026-01-01T11:00:00Z";
            emit f.signalR->messageUpdated(edited);
        } else {
            emit f.signalR->messageReceived(ChatFixture::message(4));
        }
        FeedFixture::settle();
        QCOMPARE(feed->messageRow("m3"), row);
        QVERIFY(row->isEditing());
        QCOMPARE(FeedFixture::shown<QPlainTextEdit>(row, "message_edit_field"), field.data());
        QCOMPARE(QApplication::focusWidget(), field.data());
        QCOMPARE(field->textCursor().position(), 4);
        QTest::keyClicks(field, "s");
        QCOMPARE(field->toPlainText(), QString("texts 3 more"));
        // Undo still being available shows the editor's document was not replaced.
        QVERIFY(field->document()->isUndoAvailable());
    }

    // Rows are kept by message id: messages without one each keep a row of their own, and
    // no row is left behind on screen as the feed is laid out again.
    void messagesWithoutAnIdEachShowOnce() {
        FeedFixture f;
        QJsonArray page;
        for (int i = 1; i <= 5; ++i) {
            QJsonObject m = ChatFixture::message(i);
            // i % 2 strips ids from m2 and m4, and i == 3 from m3. Only messages 1 and 5 keep
            // theirs.
            if (i % 2 == 0 || i == 3) m.remove("id");
            page << m;
        }
        f.transport->setHandler([page](const HttpRequest&) {
            return ScriptedReply::json(200, QJsonDocument(page).toJson(QJsonDocument::Compact));
        });
        runTask(f.chat->setChannel("s1", "c1"));
        QCOMPARE(f.chat->messages().size(), 5);
        ChatFeed* feed = feedIn(f);
        // Texts of rows visible in the feed, sorted so that order does not matter. A duplicated or
        // missing row would still change the list.
        const auto shownTexts = [&] {
            QStringList out;
            for (MessageItem* row : feed->findChildren<MessageItem*>())
                if (row->isVisibleTo(feed)) out << row->message()->text.value_or(QString());
            out.sort();
            return out;
        };
        const QStringList all{"text 1", "text 2", "text 3", "text 4", "text 5"};
        QCOMPARE(shownTexts(), all);
        // Three arrivals may add at most three row widgets; more would mean rows left behind.
        const int widgets = feed->rowWidgetCount();
        for (int i = 0; i < 3; ++i) {
            emit f.signalR->messageReceived(ChatFixture::message(6 + i));
            FeedFixture::settle();
        }
        QCOMPARE(shownTexts(), all + QStringList({"text 6", "text 7", "text 8"}));
        QVERIFY(feed->rowWidgetCount() <= widgets + 3);
    }

    void onlyRowsNearTheViewportExist() {
        FeedFixture f;
        serveChannel(f, 300);
        runTask(f.chat->setChannel("s1", "c1"));
        while (f.chat->hasMore()) runTask(f.chat->loadMoreMessages());
        QCOMPARE(f.chat->messages().size(), 300);
        ChatFeed* feed = feedIn(f, QSize(640, 200));
        QVERIFY(feed->messageRow("m300"));
        QVERIFY(!feed->messageRow("m1"));
        // No row is lower than 20 px, so this many cover the viewport and the margins.
        const int bound = (200 + 2 * ChatFeed::keepAliveMargin) / 20 + 2;
        // Two passes from the newest end to the top in 150 px steps, returning to 0 between them,
        // so recycled rows are reused a second time.
        for (int pass = 0; pass < 2; ++pass) {
            for (qreal at = 0; at <= feed->maxScrollOffset(); at += 150) {
                feed->setScrollOffset(at);
                QVERIFY2(feed->liveRowCount() <= bound,
                         qPrintable(QString::number(feed->liveRowCount())));
            }
            feed->setScrollOffset(0);
        }
        QVERIFY(feed->messageRow("m300"));
        // Rows are recycled: however far the list went, no more widgets exist than two
        // windows' worth (a jump keeps the old rows until the new ones are placed).
        QVERIFY2(feed->rowWidgetCount() <= 2 * bound,
                 qPrintable(QString::number(feed->rowWidgetCount())));
    }

    // Scrolling moves the pixels already on screen and paints only what came into view: what
    // the window shows then must be what a full paint of it shows, both ways and in either
    // direction of the interface.
    void aScrolledFeedShowsWhatAFullPaintShows_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void aScrolledFeedShowsWhatAFullPaintShows() {
        QFETCH(QString, language);
        FeedFixture f;
        // "fa" lays the interface out right to left, so both directions are checked.
        f.setLanguage(language);
        serveChannel(f, 50);
        runTask(f.chat->setChannel("s1", "c1"));
        ChatFeed* feed = feedIn(f, QSize(640, 300));
        QVERIFY(feed->maxScrollOffset() > 240);
        const auto same = [&](qreal offset) {
            feed->setScrollOffset(offset);
            FeedFixture::settle();
            // Flushing UpdateRequest makes pending paints reach the window before its pixels are
            // grabbed.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            // The window's own pixels, as last painted, against a paint of it from scratch.
            const QImage shown = f.window->screen()->grabWindow(f.window->winId()).toImage();
            const QImage full = f.window->grab().toImage();
            return shown.convertToFormat(QImage::Format_ARGB32) ==
                   full.convertToFormat(QImage::Format_ARGB32);
        };
        // Under the jump button's threshold, so no animation runs between the two pictures.
        for (qreal offset : {97.0, 194.0, 240.0, 151.0, 13.0, 0.0})
            QVERIFY2(same(offset), qPrintable(QString("at %1").arg(offset)));
    }

    // A feed with every row form, a hovered row with its toolbar, an open editor and the
    // context menu, in English and in Persian, for looking at.
    // Scrolled up, the user's own new message brings the feed to the newest end; another
    // person's leaves the reader where they are.
    void aNewMessageWhileScrolledUp_data() {
        QTest::addColumn<QString>("author");
        QTest::addColumn<bool>("toNewest");
        QTest::newRow("the user's own") << "u1" << true;
        QTest::newRow("another person's") << "u2" << false;
    }
    void aNewMessageWhileScrolledUp() {
        QFETCH(QString, author);
        QFETCH(bool, toNewest);
        FeedFixture f;
        serveChannel(f, 50);
        runTask(f.chat->setChannel("s1", "c1"));
        ChatFeed* feed = feedIn(f);
        // QTRY_VERIFY waits for layout to give more than 600 px of scroll. 500 px then places the
        // reader well above the newest end.
        QTRY_VERIFY(feed->maxScrollOffset() > 600);
        feed->setScrollOffset(500);
        FeedFixture::settle();
        QJsonObject sent = ChatFixture::message(51);
        sent["userId"] = author;
        emit f.signalR->messageReceived(sent);
        FeedFixture::settle();
        // messages() holds the newest first, so m51 at index 0 shows it was taken in.
        QCOMPARE(f.chat->messages().first()->id, QString("m51"));
        if (toNewest)
            QCOMPARE(feed->scrollOffset(), 0.0);
        else
            QVERIFY(feed->scrollOffset() > 500);
    }

    // After a long outage the holder lets the older history go for the newest page: a reader
    // deep in that history is taken to the newest messages and told so.
    void aReaderOfOlderHistoryIsToldWhenItIsLetGo() {
        FeedFixture f;
        serveChannel(f, 120);
        // Two pages are loaded, m21..m120, so the reader can scroll deep into older history.
        runTask(f.chat->setChannel("s1", "c1"));
        runTask(f.chat->loadMoreMessages());
        ChatFeed* feed = feedIn(f);
        QCOMPARE(f.chat->messages().size(), 100);
        QTRY_VERIFY(feed->maxScrollOffset() > 2000);
        feed->setScrollOffset(feed->maxScrollOffset() - 100);  // among the oldest held
        FeedFixture::settle();
        // 100 more while away: the latest page does not reach what is held.
        serveChannel(f, 220);
        runTask(f.chat->loadMessages());
        FeedFixture::settle();
        // Only the latest 50 remain held. The reader is moved to offset 0 and shown one notice.
        QCOMPARE(f.chat->messages().size(), 50);
        QCOMPARE(feed->scrollOffset(), 0.0);
        QCOMPARE(f.notice->texts(), QStringList{"Newer messages came in; you are at the latest."});
    }

    // The message at the bottom edge of a scrolled-up view goes: what stands above it stays
    // where it was on screen, and nobody is told of newer messages.
    void theBottomMessageGoingKeepsTheReadersPlace_data() {
        QTest::addColumn<bool>("byHub");
        QTest::newRow("removed by the hub") << true;
        QTest::newRow("deleted for me by the user") << false;
    }
    void theBottomMessageGoingKeepsTheReadersPlace() {
        QFETCH(bool, byHub);
        FeedFixture f;
        serveChannel(f, 50);
        runTask(f.chat->setChannel("s1", "c1"));
        ChatFeed* feed = feedIn(f);
        QTRY_VERIFY(feed->maxScrollOffset() > 600);
        auto* viewport = feed->findChild<QWidget*>("chat_feed_viewport");
        const auto topOf = [&](const QString& id) -> std::optional<int> {
            MessageItem* row = feed->messageRow(id);
            if (!row || !row->isVisible()) return std::nullopt;
            return row->mapTo(viewport, QPoint()).y();
        };
        // The lowest row the viewport shows, cut by its bottom edge.
        QString bottom;
        // Offsets from 500 px are tried in 7 px steps until a row starts above the viewport's
        // bottom and ends below it, with 2 px slack either way.
        for (int offset = 500; bottom.isEmpty() && offset < 700; offset += 7) {
            feed->setScrollOffset(offset);
            FeedFixture::settle();
            for (const ChatMessagePtr& m : f.chat->messages()) {
                const auto top = topOf(m->id);
                if (top && *top < viewport->height() - 2 &&
                    *top + feed->messageRow(m->id)->height() > viewport->height() + 2)
                    bottom = m->id;
            }
        }
        QVERIFY(!bottom.isEmpty());
        // Finds the bottom row's index. The next index is the next older message, which stands
        // just above it on screen.
        qsizetype at = 0;
        while (f.chat->messages().at(at)->id != bottom) ++at;
        const QString above = f.chat->messages().at(at + 1)->id;
        const std::optional<int> aboveTop = topOf(above);
        QVERIFY(aboveTop);
        if (byHub)
            emit f.signalR->messageDeleted(QJsonObject{{"id", bottom}, {"channelId", "c1"}});
        else {
            // The user's own deletion goes through the transport, so its DELETE is answered with
            // 204 before the task runs.
            f.transport->queue("DELETE /api/servers/s1/channels/c1/messages/" + bottom,
                               ScriptedReply::json(204));
            runTask(f.chat->deleteMessage(bottom, false));
        }
        FeedFixture::settle();
        // One message gone. The feed must not jump to the newest end, and the row above must not
        // move or raise a notice.
        QCOMPARE(f.chat->messages().size(), 49);
        QVERIFY(feed->scrollOffset() > 0);
        QCOMPARE(topOf(above), aboveTop);
        QCOMPARE(f.notice->texts(), QStringList());
    }

    // A long run in one chat remembers row heights for what it holds, not for all it saw.
    void rememberedHeightsStayBoundedByWhatIsHeld() {
        FeedFixture f;
        serveChannel(f, 3);
        runTask(f.chat->setChannel("s1", "c1"));
        ChatFeed* feed = feedIn(f);
        // 396 messages each arrive and are deleted again, so only m1..m3 are held at the end.
        for (int i = 4; i < 400; ++i) {
            emit f.signalR->messageReceived(ChatFixture::message(i));
            FeedFixture::settle();
            emit f.signalR->messageDeleted(
                QJsonObject{{"id", "m" + QString::number(i)}, {"channelId", "c1"}});
            FeedFixture::settle();
        }
        QCOMPARE(f.chat->messages().size(), 3);
        // At most twice the held count plus a fixed 64, so the count cannot grow with the 396
        // messages passed through.
        QVERIFY2(feed->measuredCount() <= 2 * 3 + 64,
                 qPrintable(QString::number(feed->measuredCount())));
    }

    void renderFeed_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void renderFeed() {
        QFETCH(QString, language);
        FeedFixture f;
        f.setLanguage(language);
        // Two local days: a1..a3 fall on the first, b1..b6 on the second, so b1 needs a date
        // divider and a2, a minute after a1 by the same author, groups.
        const QDateTime day1(QDate(2026, 1, 1), QTime(9, 0), Qt::LocalTime);
        const QDateTime day2(QDate(2026, 1, 2), QTime(18, 30), Qt::LocalTime);
        struct Spec {
            QString id, user, name;
            QDateTime time;
            std::optional<QString> text;
            QJsonObject extra = {};
        };
        const QList<Spec> specs{
            {"a1", "u2", "sara", day1,
             QString("Morning! The notes are at https://example.org/notes).")},
            {"a2", "u2", "sara", day1.addSecs(60), QString("سلام به همه، جلسه ساعت ده است.")},
            {"a3", "u3", "ali", day1.addSecs(120), QString("Mixed: the build و تست passed ✅")},
            {"b1",
             "u1",
             "me",
             day2,
             QString("> @ali: Mixed: the build و تست passed\n\nGreat, thanks!"),
             {{"editedAt", day2.addSecs(30).toString(Qt::ISODate)}}},
            {"b2", "u1", "me", day2.addSecs(40),
             QString("```python\nprint('hello')\nfor i in range(3):\n    print(i)\n```")},
            {"b3", "u3", "ali", day2.addSecs(400),
             QString("# cube\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3")},
            {"b4",
             "u3",
             "ali",
             day2.addSecs(430),
             QString("removed"),
             {{"deletedForEveryoneAt", day2.addSecs(500).toString(Qt::ISODate)}}},
            {"b5", "u2", "sara", day2.addSecs(800),
             QString("Averyveryverylongwordwithoutanyspaces" + QString(90, 'z') + " ends here.")},
            {"b6", "u2", "sara", day2.addSecs(830), QString("<b>not bold</b> javascript:alert(1)")},
        };
        // createdAt is sent in UTC, text is left out when the spec has none, and any extra fields
        // such as editedAt or deletedForEveryoneAt are copied on top.
        f.transport->setHandler([specs](const HttpRequest&) {
            QJsonArray list;
            for (const Spec& spec : specs) {
                QJsonObject m{{"id", spec.id},
                              {"channelId", "c1"},
                              {"userId", spec.user},
                              {"username", spec.name},
                              {"createdAt", spec.time.toUTC().toString(Qt::ISODate)}};
                if (spec.text) m["text"] = *spec.text;
                for (auto it = spec.extra.begin(); it != spec.extra.end(); ++it)
                    m[it.key()] = it.value();
                list.append(m);
            }
            return ScriptedReply::json(200, QJsonDocument(list).toJson());
        });
        runTask(f.chat->setChannel("s1", "c1"));
        // The object name pairs with the style sheet to give the screenshot a fixed background.
        f.window->setStyleSheet("QWidget#shot { background: #101724; }");
        f.window->setObjectName("shot");
        ChatFeed* feed = feedIn(f, QSize(780, 1240));
        QVERIFY(!f.chat->hasMore());
        MessageItem* hovered = feed->messageRow("b2");
        QVERIFY(hovered);
        FeedFixture::hover(hovered);
        MessageItem* editing = feed->messageRow("b5");
        // b5 is sara's, so she is signed in to open its editor. "me" is then signed in, and the
        // editor must still be open afterwards.
        f.auth->setUser(AuthUserDto("u2", "sara"));
        FeedFixture::rightClick(editing);
        FeedFixture::choose(editing, "edit");
        f.auth->setUser(AuthUserDto("u1", "me"));
        FeedFixture::settle();
        QVERIFY(editing->isEditing());
        MessageItem* menuRow = feed->messageRow("a1");
        // The point (120, 30) inside a1 is where the context menu opens.
        FeedFixture::rightClick(menuRow, QPoint(120, 30));
        QVERIFY(menuRow->contextMenu());
        FeedFixture::settle();
        // The menu is a window of its own and grab() of the feed window leaves it out, so it is
        // painted into the image at its position in window coordinates.
        QImage shot = f.window->grab().toImage();
        {
            QPainter p(&shot);
            QMenu* menu = menuRow->contextMenu();
            p.drawPixmap(f.window->mapFromGlobal(menu->pos()), menu->grab());
        }
        // The directory is created first so that save() has somewhere to write.
        QDir().mkpath(FeedFixture::shotDir());
        shot.save(FeedFixture::shotDir() + "/chat_feed_" + language + ".png");
        DUNAP_VERIFY_RENDERING(f.window.get());
        DUNAP_VERIFY_RENDERING(menuRow->contextMenu());
        QVERIFY(hovered->toolbar());
        QVERIFY(feed->hasDateDivider("b1"));
        QVERIFY(feed->messageRow("a2")->isGrouped());
        // Every row takes its own height: none is squeezed to nothing.
        for (const char* id : {"a1", "a2", "a3", "b1", "b2", "b3", "b4", "b5", "b6"})
            QVERIFY2(feed->messageRow(id)->height() >= 24, id);
    }
};

// QTEST_MAIN supplies main() and runs every slot. The moc include is needed because this Q_OBJECT
// class is declared in the .cpp.
QTEST_MAIN(TestChatFeed)
#include "tst_chat_feed.moc"

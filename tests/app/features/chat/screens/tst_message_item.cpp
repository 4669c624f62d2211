/*
 * Drives message rows of the chat feed through a FeedFixture by hovering, right-clicking, pressing
 * toolbar buttons, typing into edit fields and answering the delete dialog, then checks what each
 * row offers, what it sends through the scripted transport, what it puts on the clipboard and how
 * it lays out its text. Tests that need rows build their own fixture, so the HTTP handler, the
 * notice and launcher recorders and the chat state start fresh for each one. Tests that save or
 * delete first run setChannel or setDmConversation, so the row has a conversation for its request.
 * The static helpers for link spans, preview addresses and bidi confinement are checked as pure
 * functions. The text-view tests turn document positions into view points with pointAt.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtTest>

#include "app/features/chat/screens/feed_fixture.h"
#include "core/utils/date_formatter.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_dialog.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "features/chat/screens/link_preview_embed.h"
#include "features/chat/screens/message_hover_toolbar.h"
#include "features/chat/screens/message_text_view.h"
#include "features/chat/screens/quoted_reply_message_header.h"
#include "support/animations.h"
#include "support/virtual_clock.h"

using namespace Qt::StringLiterals;

namespace {
// A reply in the form the row treats as a quote: a "> @name: snippet" line, a blank line, then the
// body. The tests show the display body as "thanks", the quoted user as "ali" and the snippet as
// "hi", while the stored text stays the whole string.
const QString replyText = QStringLiteral("> @ali: hi\n\nthanks");

// Builds the server's answer to an edit PUT: fixture message 2 carrying the text taken from the
// request's JSON body, so the row gets back exactly what it sent, plus an editedAt stamp so it
// comes back marked as edited.
QJsonObject editedReply(const HttpRequest& r) {
    QJsonObject m = ChatFixture::message(2);
    // If the body is not a JSON object, fromJson gives a null document whose object() is empty, so
    // "text" becomes an undefined value rather than a string.
    m["text"] = QJsonDocument::fromJson(r.body).object().value("text");
    m["editedAt"] = "2026-02-01T00:00:00Z";
    return m;
}

// Where a text position of a message paragraph stands, in the view.
QPoint pointAt(const MessageTextView* view, int position) {
    // Places a cursor at the given document position and returns the centre of its cursor
    // rectangle, which the tests pass to mouse events on the view. The position must lie within
    // the document, or setPosition leaves the cursor at the start.
    QTextCursor cursor(view->document());
    cursor.setPosition(position);
    return view->cursorRect(cursor).center();
}
}  // namespace

class TestMessageItem : public QObject {
    Q_OBJECT
  private slots:
    // Runs once before any test. It loads the application fonts and the dark theme, so the layout
    // measurements below use those fonts and palette.
    void initTestCase() {
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }

    // Columns: author id, optional text (an invalid QVariant means no text at all), deleted flag,
    // expected toolbar tooltips in order, and expected context-menu values in order. The rows show
    // that "u1" gets Edit and Delete, that toolbar Copy needs a body after any quote, and that the
    // menu's copy needs only some stored text.
    void actionsOffered_data() {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QVariant>("text");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QStringList>("toolbar");
        QTest::addColumn<QStringList>("menu");
        const QStringList othersBar{"Add Reaction", "Reply", "Copy", "More"};
        const QStringList ownBar{"Add Reaction", "Reply", "Copy", "Edit", "Delete", "More"};
        const QStringList ownBarNoCopy{"Add Reaction", "Reply", "Edit", "Delete", "More"};
        // A default QVariant is invalid. actionsOffered turns it into std::nullopt, so the message
        // is built with no text field instead of an empty one.
        const QVariant none;
        QTest::newRow("other, text")
            << "u2" << QVariant("hi") << false << othersBar << QStringList{"reply", "copy"};
        QTest::newRow("other, no text")
            << "u2" << none << false << QStringList{"Add Reaction", "Reply", "More"}
            << QStringList{"reply"};
        QTest::newRow("other, reply")
            << "u2" << QVariant(replyText) << false << othersBar << QStringList{"reply", "copy"};
        // Only a quote and no body: toolbar Copy, which copies the body, is left out, but the
        // menu's copy, which copies the stored text, still appears.
        QTest::newRow("other, quote only")
            << "u2" << QVariant("> @ali: hi") << false
            << QStringList{"Add Reaction", "Reply", "More"} << QStringList{"reply", "copy"};
        QTest::newRow("own, text") << "u1" << QVariant("hi") << false << ownBar
                                   << QStringList{"reply", "copy", "edit", "delete"};
        QTest::newRow("own, no text")
            << "u1" << none << false << ownBarNoCopy << QStringList{"reply", "edit", "delete"};
        QTest::newRow("own, reply") << "u1" << QVariant(replyText) << false << ownBar
                                    << QStringList{"reply", "copy", "edit", "delete"};
        QTest::newRow("own, quote only") << "u1" << QVariant("> @ali: hi") << false << ownBarNoCopy
                                         << QStringList{"reply", "copy", "edit", "delete"};
        // Author ids compare case-sensitively: "U1" is not the own user, so the row offers only
        // the actions it offers another author.
        QTest::newRow("own id in other case")
            << "U1" << QVariant("hi") << false << othersBar << QStringList{"reply", "copy"};
        // A message deleted for everyone offers nothing. Both lists are empty, whoever wrote it
        // and whatever it quoted.
        QTest::newRow("own, deleted")
            << "u1" << QVariant("hi") << true << QStringList() << QStringList();
        QTest::newRow("other, deleted reply")
            << "u2" << QVariant(replyText) << true << QStringList() << QStringList();
    }
    // Hovers and then right-clicks one row, comparing the toolbar tooltips and the menu values
    // with the table. A missing toolbar is compared as an empty list, and the menu must be open
    // exactly when some values are expected.
    void actionsOffered() {
        QFETCH(QString, userId);
        QFETCH(QVariant, text);
        QFETCH(bool, deleted);
        QFETCH(QStringList, toolbar);
        QFETCH(QStringList, menu);
        FeedFixture f;
        QJsonObject extra;
        // The deletedForEveryoneAt field alone is what turns the row into its deleted form here.
        if (deleted) extra["deletedForEveryoneAt"] = "2026-01-02T00:00:00Z";
        // An invalid QVariant becomes std::nullopt, so make() gets no text; a valid one passes its
        // string, quote included.
        auto message = FeedFixture::make(
            "m1", userId, text.isValid() ? std::optional(text.toString()) : std::nullopt, extra);
        MessageItem* item = f.row(message);
        FeedFixture::hover(item);
        QCOMPARE(item->isHovered(), true);
        QCOMPARE(item->toolbar() ? item->toolbar()->buttonTooltips() : QStringList(), toolbar);
        FeedFixture::rightClick(item);
        QCOMPARE(item->isMenuOpen(), !menu.isEmpty());
        QCOMPARE(FeedFixture::menuValues(item), menu);
    }

    // The toolbar's Copy and Edit work on the displayed body after the quote, while the context
    // menu's copy and edit work on the whole stored text. Saving a body edit puts the quote back
    // in front. The handler answers PUTs with editedReply and everything else with a page of three
    // messages.
    void replyCopyAndEditUseDisplayOrStoredText() {
        FeedFixture f;
        f.transport->setHandler([](const HttpRequest& r) {
            if (r.method == "PUT")
                return ScriptedReply::json(200, QJsonDocument(editedReply(r)).toJson());
            return ChatFixture::pageReply(1, 3);
        });
        // A channel has to be set before the row is created, so a later save has a conversation to
        // PUT to.
        runTask(f.chat->setChannel("s1", "c1"));
        MessageItem* item = f.row(FeedFixture::make("m2", "u1", replyText));

        FeedFixture::hover(item);
        item->toolbar()->button("Copy")->click();
        // Toolbar Copy yields only the body "thanks", without the "> @ali: hi" line or the blank
        // line after it.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("thanks"));
        QCOMPARE(f.notice->texts().last(), QString("Copied to clipboard"));
        // The copy notice is shown for exactly 1000 ms.
        QCOMPARE(f.notice->notes.last().duration, std::chrono::milliseconds(1000));

        FeedFixture::rightClick(item);
        FeedFixture::choose(item, "copy");
        // The menu's copy takes the stored text, so the whole replyText, quote and blank line
        // included, lands on the clipboard.
        QCOMPARE(QGuiApplication::clipboard()->text(), replyText);

        FeedFixture::rightClick(item);
        FeedFixture::choose(item, "edit");
        QVERIFY(item->isEditing());
        // Editing from the menu loads the full stored text, quote included, into the field.
        QCOMPARE(FeedFixture::shown<QPlainTextEdit>(item, "message_edit_field")->toPlainText(),
                 replyText);
        FeedFixture::shown<QPushButton>(item, "message_edit_cancel")->click();
        QVERIFY(!item->isEditing());
        // Cancelling must not reach the server: the transport log holds no line containing PUT.
        QCOMPARE(f.transport->lines().filter("PUT").size(), 0);

        // The toolbar edits the body; saving keeps the quote in front of it.
        FeedFixture::hover(item);
        item->toolbar()->button("Edit")->click();
        QPlainTextEdit* field = FeedFixture::shown<QPlainTextEdit>(item, "message_edit_field");
        QCOMPARE(field->toPlainText(), QString("thanks"));
        // While the row is editing, it shows no hover toolbar even though it is still hovered.
        QVERIFY(!item->toolbar());
        field->clear();
        // The typed body has a leading and a trailing space. The saved text expected below is the
        // quote, "\n\n", then "thank you" with both spaces trimmed.
        QTest::keyClicks(field, " thank you ");
        FeedFixture::shown<QPushButton>(item, "message_edit_save")->click();
        // Saving is asynchronous. The test waits up to 5000 ms for the reply to take the row out
        // of edit mode before reading the last request.
        QVERIFY(QTest::qWaitFor([&] { return !item->isEditing(); }, 5000));
        QCOMPARE(
            QJsonDocument::fromJson(f.transport->requests().last().body).object().value("text"),
            QJsonValue("> @ali: hi\n\nthank you"));
    }

    // Two cases: text left as it was is still sent, and whitespace-only input is sent as the empty
    // string, that is, trimmed rather than refused.
    void anEmptyOrUnchangedEditIsSentAsTyped_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("unchanged") << "hello"
                                   << "hello";
        QTest::newRow("blank") << "   "
                               << "";
    }
    // Types into the field, saves, and reads the "text" of the last request body. This proves the
    // row sends a save even when nothing changed or nothing is left, and that it trims what was
    // typed.
    void anEmptyOrUnchangedEditIsSentAsTyped() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        FeedFixture f;
        f.transport->setHandler([](const HttpRequest& r) {
            if (r.method == "PUT")
                return ScriptedReply::json(200, QJsonDocument(editedReply(r)).toJson());
            return ChatFixture::pageReply(1, 3);
        });
        runTask(f.chat->setChannel("s1", "c1"));
        MessageItem* item = f.row(FeedFixture::make("m2", "u1", QString("hello")));
        FeedFixture::hover(item);
        item->toolbar()->button("Edit")->click();
        QPlainTextEdit* field = FeedFixture::shown<QPlainTextEdit>(item, "message_edit_field");
        field->clear();
        QTest::keyClicks(field, typed);
        FeedFixture::shown<QPushButton>(item, "message_edit_save")->click();
        QVERIFY(QTest::qWaitFor([&] { return !item->isEditing(); }, 5000));
        QCOMPARE(
            QJsonDocument::fromJson(f.transport->requests().last().body).object().value("text"),
            QJsonValue(sent));
    }

    // A PUT answered with status 500 leaves the row editing, shows an error label, and keeps the
    // very same field with its text, focus, caret, undo history and an enabled save button.
    void aFailedEditStaysInEditModeWithTheTypedText() {
        FeedFixture f;
        f.transport->setHandler([](const HttpRequest& r) {
            // Every PUT fails with 500 and a JSON message; all other requests get the normal page.
            return r.method == "PUT" ? ScriptedReply::json(500, "{\"message\":\"down\"}")
                                     : ChatFixture::pageReply(1, 3);
        });
        runTask(f.chat->setChannel("s1", "c1"));
        MessageItem* item = f.row(FeedFixture::make("m2", "u1", QString("hello")));
        FeedFixture::hover(item);
        item->toolbar()->button("Edit")->click();
        // Held in a QPointer: if the row destroyed the field and built a new one, this pointer
        // would turn null and the identity check below would fail instead of reading freed memory.
        QPointer<QPlainTextEdit> field =
            FeedFixture::shown<QPlainTextEdit>(item, "message_edit_field");
        field->setFocus();
        QTest::keyClicks(field, " world");
        QTextCursor caret = field->textCursor();
        // The caret is moved to 5, just after "hello", which differs from the end at 11. A caret
        // reset to the start or the end after the failure would therefore show.
        caret.setPosition(5);
        field->setTextCursor(caret);
        FeedFixture::shown<QPushButton>(item, "message_edit_save")->click();
        QVERIFY(QTest::qWaitFor(
            [&] { return FeedFixture::shown<QLabel>(item, "message_edit_error"); }, 5000));
        QVERIFY(item->isEditing());
        // The same field: the reason stands beside it, and the focus, the caret and what undo
        // can take back are the user's still.
        QCOMPARE(FeedFixture::shown<QPlainTextEdit>(item, "message_edit_field"), field.data());
        QCOMPARE(field->toPlainText(), QString("hello world"));
        QCOMPARE(field->window()->focusWidget(), field.data());
        QCOMPARE(field->textCursor().position(), 5);
        QVERIFY(field->document()->isUndoAvailable());
        // After the failure the save button must be enabled again, so the user can retry with the
        // same text.
        QVERIFY(FeedFixture::shown<QPushButton>(item, "message_edit_save")->isEnabled());
    }

    // While the row is not editing, a new setMessage updates the text the editor would start from.
    // Once the row is editing, a later setMessage with other text leaves both the typed text and
    // the field untouched.
    void aHubTextChangeLeavesAnEditingRowsEditorAlone() {
        FeedFixture f;
        MessageItem* item = f.row(FeedFixture::make("m1", "u1", QString("first")));
        // The second argument is the grouped flag, false here. The same id with new text models an
        // update to an existing message.
        item->setMessage(FeedFixture::make("m1", "u1", QString("second")), false);
        QCOMPARE(item->editText(), QString("second"));
        FeedFixture::rightClick(item);
        FeedFixture::choose(item, "edit");
        QPlainTextEdit* field = FeedFixture::shown<QPlainTextEdit>(item, "message_edit_field");
        // The field opens with "second" and the caret at its end, so the click appends and gives
        // "second!".
        QTest::keyClicks(field, "!");
        // This update arrives while the row is editing. The expectation is that the row keeps
        // editing and the user's unsaved "second!" survives.
        item->setMessage(FeedFixture::make("m1", "u1", QString("third")), false);
        QVERIFY(item->isEditing());
        QCOMPARE(item->editText(), QString("second!"));
        QCOMPARE(FeedFixture::shown<QPlainTextEdit>(item, "message_edit_field")->toPlainText(),
                 QString("second!"));
    }

    // A right-click while the menu is open reuses that menu, and only one message_context_menu
    // child exists. After the menu closes and is deleted, the next right-click builds a new menu
    // object.
    void aSecondRightClickOpensNoSecondMenu() {
        FeedFixture f;
        MessageItem* item = f.row(FeedFixture::make("m1", "u2", QString("hi")));
        FeedFixture::rightClick(item);
        QPointer<QMenu> first = item->contextMenu();
        QVERIFY(first && first->isVisible());
        // The second click lands at a different point, 60 by 20, to show that the position does
        // not matter.
        FeedFixture::rightClick(item, QPoint(60, 20));
        QCOMPARE(item->contextMenu(), first.data());
        QCOMPARE(item->findChildren<QMenu*>("message_context_menu").size(), 1);
        // Escape (or a click outside) only closes it.
        QTest::keyClick(first, Qt::Key_Escape);
        QVERIFY(!item->isMenuOpen());
        // Settles the pending events, then flushes DeferredDelete so the closed menu's deleteLater
        // runs before the next right-click. The QPointer first then reads null.
        FeedFixture::settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FeedFixture::rightClick(item);
        QVERIFY(item->isMenuOpen());
        // A new menu is required: it is non-null and is not the old pointer, which is null once
        // the old menu has been deleted.
        QVERIFY(item->contextMenu() && item->contextMenu() != first.data());
    }

    // Channel messages offer "for everyone" and "for me", sent as DELETE with scope=everyone or
    // scope=me. Direct conversations offer a single deletion on the direct-messages path. An empty
    // request means nothing may be sent.
    void deleteDialogOffersTheDeletionsThatExist_data() {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<QString>("request");
        QTest::newRow("channel, for everyone")
            << false
            << QStringList{"message_delete_cancel", "message_delete_for_everyone",
                           "message_delete_for_me"}
            << "message_delete_for_everyone"
            << "DELETE /api/servers/s1/channels/c1/messages/m2?scope=everyone";
        QTest::newRow("channel, for me")
            << false
            << QStringList{"message_delete_cancel", "message_delete_for_everyone",
                           "message_delete_for_me"}
            << "message_delete_for_me"
            << "DELETE /api/servers/s1/channels/c1/messages/m2?scope=me";
        QTest::newRow("direct: one deletion, for both")
            << true << QStringList{"message_delete_cancel", "message_delete_for_everyone"}
            << "message_delete_for_everyone"
            << "DELETE /api/direct-messages/messages/m2";
        QTest::newRow("cancel") << false
                                << QStringList{"message_delete_cancel",
                                               "message_delete_for_everyone",
                                               "message_delete_for_me"}
                                << "message_delete_cancel"
                                << "";
    }
    // Opens the delete dialog from the toolbar, lists the buttons, presses one, and checks the
    // transport. Cancel must add no line; any other button must add a line, and the last line must
    // match the expected method and path.
    void deleteDialogOffersTheDeletionsThatExist() {
        QFETCH(bool, direct);
        QFETCH(QStringList, buttons);
        QFETCH(QString, pressed);
        QFETCH(QString, request);
        FeedFixture f;
        f.transport->setHandler([](const HttpRequest& r) {
            // DELETE is answered with 204 and no body; every other request gets a page of three
            // messages.
            return r.method == "DELETE" ? ScriptedReply::json(204) : ChatFixture::pageReply(1, 3);
        });
        if (direct)
            runTask(f.chat->setDmConversation("c1", "u2"));
        else
            runTask(f.chat->setChannel("s1", "c1"));
        MessageItem* item = f.row(FeedFixture::make("m2", "u1", QString("hi")));
        FeedFixture::hover(item);
        item->toolbar()->button("Delete")->click();
        auto* dialog = f.window->findChild<DunapDialog*>("message_delete_dialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->title(), QString("Delete message"));
        QStringList shown;
        // Only buttons whose objectName starts with message_delete are collected, in findChildren
        // order, so other buttons in the dialog do not upset the comparison.
        for (auto* b : dialog->findChildren<QPushButton*>())
            if (b->objectName().startsWith("message_delete")) shown << b->objectName();
        QCOMPARE(shown, buttons);
        // The line count is taken before the press, so the requests made while loading the
        // conversation are not counted.
        const int before = f.transport->lines().size();
        dialog->findChild<QPushButton*>(pressed)->click();
        // Settles before checking, so a cancel that wrongly sent a request would already have been
        // logged when the count is compared.
        FeedFixture::settle();
        if (request.isEmpty()) {
            QCOMPARE(f.transport->lines().size(), before);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return f.transport->lines().size() > before; }, 5000));
            QCOMPARE(f.transport->lines().last(), request);
        }
    }

    // Although the message has a quote, an edited stamp and an attachment, its deleted form shows
    // only the notice. There is no quote header, edited label, attachment box or text view, while
    // the header line and the avatar stay visible.
    void deletedFormShowsOnlyTheNotice() {
        FeedFixture f;
        QJsonObject extra{
            {"deletedForEveryoneAt", "2026-01-02T00:00:00Z"},
            {"editedAt", "2026-01-01T11:00:00Z"},
            {"attachments",
             QJsonArray{QJsonObject{
                 {"id", "a1"}, {"fileId", "f1"}, {"fileName", "notes.pdf"}, {"size", 10}}}}};
        MessageItem* item = f.row(FeedFixture::make("m1", "u2", replyText, extra));
        QCOMPARE(FeedFixture::shown<QLabel>(item, "message_deleted")->text(),
                 QString("This message was deleted."));
        QVERIFY(!item->findChild<QuotedReplyMessageHeader*>());
        QVERIFY(!FeedFixture::shown<QLabel>(item, "message_edited"));
        QVERIFY(!item->findChild<QWidget*>("message_attachments"));
        QVERIFY(!item->findChild<MessageTextView*>());
        QVERIFY(item->findChild<QWidget*>("message_header_line")->isVisible());
        QVERIFY(item->findChild<DunapAvatar*>()->isVisible());
    }

    // A grouped row hides its avatar and header line and instead keeps a hover-time label that is
    // always laid out but faded. The opacity goes from 0 to 1 on hover and back to 0 on leaving,
    // once finishAnimations runs each fade to its end.
    void aGroupedRowShowsItsTimeOnlyWhileHovered() {
        FeedFixture f;
        // The trailing true is the grouped flag that selects this form.
        MessageItem* item = f.row(FeedFixture::make("m1", "u2", QString("hi")), true);
        QVERIFY(!item->findChild<DunapAvatar*>()->isVisible());
        QVERIFY(!item->findChild<QWidget*>("message_header_line")->isVisible());
        auto* time = FeedFixture::shown<QLabel>(item, "message_hover_time");
        QVERIFY(time->isVisible());
        // The label shows the message's createdAt in DateFormatter's short time form.
        QCOMPARE(time->text(), DateFormatter::formatShortTime(item->message()->createdAt));
        QCOMPARE(item->hoverTimeOpacity(), 0.0);
        FeedFixture::hover(item);
        finishAnimations(item);
        QCOMPARE(item->hoverTimeOpacity(), 1.0);
        FeedFixture::unhover(item);
        QVERIFY(!item->isHovered());
        finishAnimations(item);
        QCOMPARE(item->hoverTimeOpacity(), 0.0);
    }

    // The quote header shows the quoted name and snippet, takes its accent colour from the
    // replying author, and on click highlights the newest loaded message by that name. If no such
    // message exists, a click leaves the current highlight unchanged.
    void replyRowsShowTheQuoteAndItsClickHighlightsTheAuthorsNewestMessage() {
        FeedFixture f;
        // Newest first once loaded: "ali" wrote m3 (newest) and m1.
        f.transport->setHandler([](const HttpRequest&) {
            QJsonArray list;
            for (int i = 1; i <= 3; ++i) {
                QJsonObject m = ChatFixture::message(i);
                m["username"] = i == 2 ? "sara" : "Ali";
                list.append(m);
            }
            return ScriptedReply::json(200, QJsonDocument(list).toJson());
        });
        runTask(f.chat->setChannel("s1", "c1"));
        MessageItem* item = f.row(FeedFixture::make("m9", "u2", replyText));
        auto* header = item->findChild<QuotedReplyMessageHeader*>();
        QVERIFY(header);
        // The header keeps the name as the quote writes it, "ali", while the matching message
        // below is stored as "Ali". The match is therefore made without regard to case.
        QCOMPARE(header->username(), QString("ali"));
        QCOMPARE(header->snippet(), QString("hi"));
        // The replying author's colour, not the quoted user's.
        QCOMPARE(header->accentColor(), ChatUiHelpers::getAuthorColor("u2", "sara"));
        // The click at 40 by 12 lands inside the header. m3 wins over m1 because the newest
        // matching message is chosen.
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(40, 12));
        QCOMPARE(f.chat->highlightedMessageId(), std::optional<QString>("m3"));

        // The quote names a user with no loaded message.
        MessageItem* other = f.row(FeedFixture::make("m7", "u2", QString("> @nobody: x\n\ny")));
        f.chat->highlightMessage("m1");
        QTest::mouseClick(other->findChild<QuotedReplyMessageHeader*>(), Qt::LeftButton, {},
                          QPoint(40, 12));
        // The highlight set by hand on m1 just before the click is still the current one.
        QCOMPARE(f.chat->highlightedMessageId(), std::optional<QString>("m1"));
    }

    // The row's highlight mirrors the chat holder's highlighted id. Under the VirtualClock, time
    // moves only through advance, so the 2000 ms boundary can be checked exactly.
    void theHighlightFollowsTheHolder() {
        VirtualClock clock;
        FeedFixture f;
        MessageItem* item = f.row(FeedFixture::make("m1", "u2", QString("hi")));
        QVERIFY(!item->isHighlighted());
        f.chat->highlightMessage("m1");
        QVERIFY(item->isHighlighted());
        // The holder clears it after two seconds; the row returns to its normal look.
        clock.advance(std::chrono::milliseconds(1999));
        QVERIFY(item->isHighlighted());
        // 1999 ms plus 1 ms reaches the two-second mark, and the highlight clears exactly then.
        clock.advance(std::chrono::milliseconds(1));
        QVERIFY(!item->isHighlighted());
        f.chat->highlightMessage("M1");  // ids compare exactly
        QVERIFY(!item->isHighlighted());
    }

    // The emoji picker is replaced by a stub that records its anchor and picks an emoji at once.
    // The row then shows a 2000 ms notice naming the pick, keeps the same message pointer and
    // sends no request.
    void addReactionShowsANoticeAndChangesNothing() {
        FeedFixture f;
        QWidget* anchor = nullptr;
        f.context->openEmojiPicker = [&](QWidget* a, std::function<void(const QString&)> picked) {
            anchor = a;
            picked(QStringLiteral("👍"));
        };
        auto message = FeedFixture::make("m1", "u2", QString("hi"));
        MessageItem* item = f.row(message);
        FeedFixture::hover(item);
        item->toolbar()->button("Add Reaction")->click();
        // The picker is anchored on the row's top-level window, not on the button that opened it.
        QCOMPARE(anchor, item->window());
        QCOMPARE(f.notice->texts(), QStringList{"You picked 👍. Reactions are not available yet."});
        QCOMPARE(f.notice->notes.last().duration, std::chrono::milliseconds(2000));
        QCOMPARE(item->message(), message);
        QCOMPARE(f.transport->lines().size(), 0);
    }

    // Each of the three attachments becomes its own message_attachment widget. A text that is only
    // a quote still gives a quote header but no text view.
    void attachmentsComeFromTheFactory() {
        FeedFixture f;
        QJsonArray files;
        for (const char* name : {"a.pdf", "b.zip", "c.png"})
            files.append(
                QJsonObject{{"id", name}, {"fileId", name}, {"fileName", name}, {"size", 2048}});
        MessageItem* item =
            f.row(FeedFixture::make("m1", "u2", QString("> @ali: hi"), {{"attachments", files}}));
        QCOMPARE(item->findChildren<QWidget*>("message_attachment").size(), 3);
        QVERIFY(item->findChild<QuotedReplyMessageHeader*>());
        QVERIFY(!item->findChild<MessageTextView*>());
    }

    void linkSpans_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("pieces");  // "L:" marks a link
        QTest::newRow("trailing punctuation")
            << "see https://a.b/c)." << QStringList{"see ", "L:https://a.b/c", ")."};
        QTest::newRow("upper-case scheme") << "HTTPS://X.Y" << QStringList{"L:HTTPS://X.Y"};
        QTest::newRow("no scheme") << "www.x.com" << QStringList{"www.x.com"};
        QTest::newRow("javascript") << "javascript:alert(1)" << QStringList{"javascript:alert(1)"};
        QTest::newRow("two links")
            << "http://a.io, and https://b.io!"
            << QStringList{"L:http://a.io", ",", " and ", "L:https://b.io", "!"};
        QTest::newRow("quote ends a link")
            << "\"https://a.io/x\"" << QStringList{"\"", "L:https://a.io/x", "\""};
        QTest::newRow("Persian guillemets")
            << u"«https://example.com/page»"_s
            << QStringList{u"«"_s, "L:https://example.com/page", u"»"_s};
        QTest::newRow("closing quotation marks")
            << u"“https://a.io/x”, ‘https://b.io/y’"_s
            << QStringList{u"“"_s,  "L:https://a.io/x", u"”,"_s,
                           u" ‘"_s, "L:https://b.io/y", u"’"_s};
    }
    // Joins each span's text with an "L:" prefix for links, so both the cut points and the kind of
    // each span are compared as one list.
    void linkSpans() {
        QFETCH(QString, text);
        QFETCH(QStringList, pieces);
        QStringList got;
        for (const MessageItem::Span& span : MessageItem::_linkSpans(text))
            got << (span.isLink ? "L:" + span.text : span.text);
        QCOMPARE(got, pieces);
    }

    // Preview addresses keep at most one per host, the first one met. The host is compared without
    // case, so the first row's three addresses on one host, in different letter cases and schemes,
    // give one card. The count is capped at three, so four hosts give three. Addresses inside a
    // code fence still count, trailing punctuation is cut as for links, and blank or schemeless
    // text gives none.
    void previews_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("urls");
        QTest::newRow("one host") << "https://a.io/1 https://A.io/2 http://a.io/3"
                                  << QStringList{"https://a.io/1"};
        QTest::newRow("four hosts") << "https://a.io https://b.io https://c.io https://d.io"
                                    << QStringList{"https://a.io", "https://b.io", "https://c.io"};
        QTest::newRow("inside a fence")
            << "```\nhttps://code.io/x\n```" << QStringList{"https://code.io/x"};
        QTest::newRow("cut address") << "see https://a.b/c)." << QStringList{"https://a.b/c"};
        QTest::newRow("blank") << "   " << QStringList{};
        QTest::newRow("no scheme") << "www.x.com" << QStringList{};
    }
    void previews() {
        QFETCH(QString, text);
        QFETCH(QStringList, urls);
        // The result is compared as an ordered list, so the addresses must come out in order of
        // first appearance.
        QCOMPARE(MessageItem::_extractUrls(text), urls);
    }

    // What a row draws as a link is exactly what a click opens, and only such links get a
    // preview; the shown text is the message's text whatever happens to the links.
    void linksAreWhatTheyOpen_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("links");     // the texts drawn as links
        QTest::addColumn<QStringList>("opened");    // what a click on each opens
        QTest::addColumn<QStringList>("previews");  // the preview cards' addresses
        const QStringList none;
        const QStringList a{"https://a.com"};
        const QStringList ax{"https://a.com/x"};
        QTest::newRow("no-break space ends a link") << u"https://a.com\u00A0next"_s << a << a << a;
        QTest::newRow("ideographic space ends a link")
            << u"https://a.com\u3000next"_s << a << a << a;
        QTest::newRow("line separator ends a link") << u"https://a.com\u2028next"_s << a << a << a;
        QTest::newRow("Persian comma") << u"https://a.com/x، بعد"_s << ax << ax << ax;
        QTest::newRow("Persian semicolon") << u"https://a.com/x؛"_s << ax << ax << ax;
        QTest::newRow("Persian question mark") << u"آیا https://a.com/x؟"_s << ax << ax << ax;
        QTest::newRow("Persian path")
            << u"https://a.com/ایران"_s << QStringList{u"https://a.com/ایران"_s}
            << QStringList{u"https://a.com/ایران"_s} << QStringList{u"https://a.com/ایران"_s};
        QTest::newRow("override inside")
            << u"https://evil.com/\u202Emoc.elgoog"_s << none << none << none;
        QTest::newRow("embedding inside")
            << u"https://a.com/\u202Bx\u202C"_s << none << none << none;
        QTest::newRow("isolate inside") << u"https://a.com/\u2067x\u2069"_s << none << none << none;
        QTest::newRow("right-to-left mark inside")
            << u"https://a.com\u200F/x"_s << none << none << none;
        QTest::newRow("left-to-right mark inside")
            << u"https://a.com/\u200Ex"_s << none << none << none;
        QTest::newRow("Arabic letter mark inside")
            << u"https://a.com/\u061Cx"_s << none << none << none;
        QTest::newRow("override open before") << u"\u202Ehttps://a.com/x"_s << none << none << none;
        QTest::newRow("isolate open before") << u"\u2067 https://a.com/x"_s << none << none << none;
        QTest::newRow("override closed before")
            << u"\u202Eab\u202C https://a.com/x"_s << ax << ax << ax;
        QTest::newRow("override of an earlier line")
            << u"\u202Eab\nhttps://a.com/x"_s << ax << ax << ax;
        QTest::newRow("pipe") << u"https://a.com/a|b"_s << none << none << none;
        QTest::newRow("brace") << u"https://a.com/{x}"_s << none << none << none;
        QTest::newRow("caret") << u"https://a.com/a^b"_s << none << none << none;
        QTest::newRow("bare percent") << u"https://a.com/100%"_s << none << none << none;
        QTest::newRow("refused, then a good one")
            << u"https://a.com/a|b https://b.io/c"_s << QStringList{"https://b.io/c"}
            << QStringList{"https://b.io/c"} << QStringList{"https://b.io/c"};
        // The upper-case scheme is drawn and previewed as written, but the launcher receives it
        // with the scheme in lower case.
        QTest::newRow("upper-case scheme")
            << u"HTTPS://a.com/P"_s << QStringList{"HTTPS://a.com/P"}
            << QStringList{"https://a.com/P"} << QStringList{"HTTPS://a.com/P"};
    }
    // For each table row, builds the message and checks that the document's raw text equals
    // confineBidi of the input. Then, for every anchor fragment, it records the fragment's text,
    // clicks inside it, and requires exactly one new launch, whose address it records. Finally it
    // lists the preview cards in child order.
    void linksAreWhatTheyOpen() {
        QFETCH(QString, text);
        QFETCH(QStringList, links);
        QFETCH(QStringList, opened);
        QFETCH(QStringList, previews);
        FeedFixture f;
        MessageItem* item = f.row(FeedFixture::make("m1", "u2", text));
        auto* view = item->findChild<MessageTextView*>("message_text");
        QVERIFY(view);
        // The text as written, its open bidi scopes closed at the ends of its lines.
        QCOMPARE(view->document()->toRawText().replace(QChar::ParagraphSeparator, u'\n'),
                 MessageLinks::confineBidi(text));
        QStringList shown, clicked;
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                // Only fragments with an anchor format count as drawn links; plain fragments are
                // skipped.
                if (!fragment.charFormat().isAnchor()) continue;
                shown << fragment.text();
                const qsizetype before = f.launcher->launched.size();
                // The click goes to the fragment's second position rather than its first, so the
                // point falls inside the link and not on its boundary with the text before it.
                QTest::mouseClick(view, Qt::LeftButton, {}, pointAt(view, fragment.position() + 1));
                QCOMPARE(f.launcher->launched.size(), before + 1);
                clicked << f.launcher->launched.last().toString();
            }
        QCOMPARE(shown, links);
        QCOMPARE(clicked, opened);
        QStringList cards;
        for (auto* card : item->findChildren<LinkPreviewEmbed*>()) cards << card->url();
        QCOMPARE(cards, previews);
    }

    // Markup in a message is shown as literal characters and never as formatting. A "javascript:"
    // address is not a link, and only the web address is an anchor and gets a preview card.
    void textIsShownLiterallyAndOnlyWebAddressesAreLinks() {
        FeedFixture f;
        MessageItem* item = f.row(
            FeedFixture::make("m1", "u2", QString("<b>x</b> javascript:alert(1) https://a.io/p")));
        auto* view = item->findChild<MessageTextView*>("message_text");
        QVERIFY(view);
        QCOMPARE(view->toPlainText(), QString("<b>x</b> javascript:alert(1) https://a.io/p"));
        QStringList anchors;
        bool bold = false;
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (format.isAnchor()) anchors << it.fragment().text();
                // Any fragment heavier than QFont::Normal would mean the <b> tag was interpreted,
                // so the flag must stay false.
                bold = bold || format.fontWeight() > QFont::Normal;
            }
        QCOMPARE(anchors, QStringList{"https://a.io/p"});
        QVERIFY(!bold);
        // The preview card of the one web address.
        QCOMPARE(item->findChildren<QWidget*>("message_link_preview").size(), 1);
    }

    // Position 6 falls inside the link because "go " takes positions 0 to 2 and the address starts
    // at 3. The click must reach the launcher once, with the address cut before ")." The second
    // click, just before the final letter of "now", is on plain text and opens nothing.
    void aLinkClickReachesTheLauncherWithTheCutAddress() {
        FeedFixture f;
        MessageItem* item = f.row(FeedFixture::make("m1", "u2", QString("go https://a.b/c). now")));
        auto* view = item->findChild<MessageTextView*>("message_text");
        QTest::mouseClick(view, Qt::LeftButton, {}, pointAt(view, 6));  // inside the link
        QCOMPARE(f.launcher->launched, QList<QUrl>{QUrl("https://a.b/c")});
        // A click on plain text opens nothing.
        QTest::mouseClick(view, Qt::LeftButton, {},
                          pointAt(view, int(view->toPlainText().size()) - 1));
        QCOMPARE(f.launcher->launched.size(), 1);
    }

    // A drag over the text, links included, selects it and opens nothing; the selection's
    // menu copies exactly what is selected.
    void aDragSelectsTheTextAndItsMenuCopiesIt() {
        FeedFixture f;
        MessageItem* item = f.row(FeedFixture::make("m1", "u2", QString("see https://a.io/p now")));
        auto* view = item->findChild<MessageTextView*>("message_text");
        const QPoint from = pointAt(view, 6);  // inside the link
        const QPoint to = pointAt(view, int(view->toPlainText().size())) + QPoint(1, 0);
        QTest::mousePress(view, Qt::LeftButton, {}, from);
        // The move event is built by hand so that the left button is reported as held while the
        // pointer moves, which makes it a drag and not a hover.
        QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, {}, to);
        QCOMPARE(view->textCursor().selectedText(), QString("tps://a.io/p now"));
        QVERIFY(f.launcher->launched.isEmpty());

        QContextMenuEvent menuAt(QContextMenuEvent::Mouse, to, view->mapToGlobal(to));
        QCoreApplication::sendEvent(view, &menuAt);
        auto* menu = view->findChild<QMenu*>("text_selection_menu");
        // With a selection under the pointer, the text view's own text_selection_menu opens
        // instead of the row's menu.
        QVERIFY(menu && menu->isVisible());
        QVERIFY(!menu->actions().isEmpty());
        QGuiApplication::clipboard()->clear();
        // The first action of that menu copies. The clipboard is cleared first, so only this
        // action can have put the selection there.
        menu->actions().first()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("tps://a.io/p now"));
        menu->close();

        // A press elsewhere drops the selection.
        QTest::mouseClick(view, Qt::LeftButton, {}, from);
        QVERIFY(!view->textCursor().hasSelection());
    }

    // Copy puts the text as written on the clipboard: no-break spaces and line separators stay;
    // the selection menu speaks the interface's language.
    void copyKeepsTheTextAsWrittenInTheMenusLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("menu");
        const QStringList fa{u"کپی"_s, u"انتخاب همه"_s};
        const QStringList en{"Copy", "Select all"};
        QTest::newRow("no-break space, Persian") << "fa" << u"۱۰\u00A0کیلومتر"_s << fa;
        QTest::newRow("line separator, English") << "en" << u"one\u2028two"_s << en;
        QTest::newRow("narrow no-break space, English") << "en" << u"50\u202F%"_s << en;
    }
    // Selects all, sends Ctrl+C straight to the view, and requires the clipboard to equal the
    // original string character for character. Then it opens the selection menu and compares its
    // labels with the interface language.
    void copyKeepsTheTextAsWrittenInTheMenusLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(QStringList, menu);
        FeedFixture f;
        f.setLanguage(language);
        MessageItem* item = f.row(FeedFixture::make("m1", "u2", text));
        auto* view = item->findChild<MessageTextView*>("message_text");
        QVERIFY(view);
        view->selectAll();
        QGuiApplication::clipboard()->clear();
        QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QCoreApplication::sendEvent(view, &copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);

        // The menu point at 5 by 5 is near the text's start. Because everything is selected, the
        // selection menu is the one that opens.
        const QPoint at(5, 5);
        QContextMenuEvent menuAt(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
        QCoreApplication::sendEvent(view, &menuAt);
        auto* shown = view->findChild<QMenu*>("text_selection_menu");
        QVERIFY(shown);
        QStringList texts;
        for (QAction* a : shown->actions())
            if (!a->isSeparator()) texts << a->text();
        shown->close();
        QCOMPARE(texts, menu);
    }

    // A code body taller than its box scrolls inside it, and only then takes the wheel.
    void aTallCodeBodyScrollsInsideItsBox() {
        FeedFixture f;
        QStringList lines;
        for (int i = 0; i < 40; ++i) lines << QString("line %1").arg(i);
        MessageItem* item = f.row(FeedFixture::make(
            "m1", "u2", QString("```\n%1\n```\n```\nshort\n```").arg(lines.join('\n'))));
        const QList<MessageTextView*> bodies =
            item->findChildren<MessageTextView*>("code_block_text");
        QCOMPARE(bodies.size(), 2);
        MessageTextView* tall = bodies.at(0);
        // The cap is an upper bound. The tall body may be shorter than it but never taller.
        QVERIFY(tall->height() <= MessageItem::maxCodeBlockHeight);
        QVERIFY(tall->scrollBar() && tall->scrollBar()->isVisible());
        QVERIFY(tall->scrollBar()->maximum() > 0);
        QWheelEvent wheel(QPointF(10, 10), tall->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(tall, &wheel);
        QVERIFY(tall->scrollBar()->value() > 0);
        MessageTextView* shortBody = bodies.at(1);
        QVERIFY(!shortBody->scrollBar() || !shortBody->scrollBar()->isVisible());
        QCOMPARE(shortBody->toPlainText(), QString("short"));
    }

    // Code is set at 12.5 px with lines 1.4 high.
    void theCodeBodysSizeAndLineHeight() {
        FeedFixture f;
        MessageItem* item =
            f.row(FeedFixture::make("m1", "u2", QString("```\nlet a = 1;\nlet b = 2;\n```")));
        auto* body = item->findChild<MessageTextView*>("code_block_text");
        QVERIFY(body);
        QCOMPARE(body->font().pointSizeF() * body->logicalDpiY() / 72.0, 12.5);
        QCOMPARE(body->document()->blockCount(), 2);
        for (QTextBlock block = body->document()->begin(); block.isValid(); block = block.next()) {
            QCOMPARE(block.blockFormat().lineHeightType(),
                     int(QTextBlockFormat::ProportionalHeight));
            QCOMPARE(block.blockFormat().lineHeight(), 140.0);
        }
    }

    // A right-click on text with no selection is handed to the row. The row's menu opens on a
    // later pass of the event loop, not within the event itself, and stands at the click's global
    // position. With a selection, the view's text_selection_menu opens and the row's menu stays
    // closed.
    void rightClickOnTheTextHandsOverWithoutASelection() {
        FeedFixture f;
        MessageItem* item = f.row(FeedFixture::make("m1", "u2", QString("hello there")));
        auto* view = item->findChild<MessageTextView*>("message_text");
        const QPoint at(10, 5);
        QContextMenuEvent plain(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
        QCoreApplication::sendEvent(view, &plain);
        QVERIFY(!item->isMenuOpen());  // after the current event
        FeedFixture::settle();
        QVERIFY(item->isMenuOpen());
        // The row's menu is placed at the global position of the original click, not at the
        // pointer's position when it finally opens.
        QCOMPARE(item->contextMenu()->pos(), view->mapToGlobal(at));
        item->contextMenu()->close();
        QVERIFY(!item->isMenuOpen());

        // With text selected, the standard selection menu instead.
        view->selectAll();
        QContextMenuEvent selected(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
        QCoreApplication::sendEvent(view, &selected);
        FeedFixture::settle();
        QVERIFY(!item->isMenuOpen());
        auto* standard = view->findChild<QMenu*>("text_selection_menu");
        QVERIFY(standard && standard->isVisible());
        standard->close();
    }

    // The paragraph's direction follows its own script, whatever the interface. Its alignment
    // follows the interface: right for "fa" and left for "en".
    void directionAndAlignment_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<bool>("atRight");
        QTest::newRow("Persian text, English interface") << "en"
                                                         << "سلام دوست" << Qt::RightToLeft << false;
        QTest::newRow("English text, English interface")
            << "en"
            << "hello friend" << Qt::LeftToRight << false;
        QTest::newRow("English text, Persian interface")
            << "fa"
            << "hello friend" << Qt::LeftToRight << true;
        QTest::newRow("Persian text, Persian interface") << "fa"
                                                         << "سلام دوست" << Qt::RightToLeft << true;
    }
    // Reads the first block's text direction and where its first line sits within the document's
    // text width. The right edge must lie within 2 px of the width for a right-aligned line, and
    // the left edge within 2 px of 0 otherwise.
    void directionAndAlignment() {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(bool, atRight);
        FeedFixture f;
        f.setLanguage(language);
        MessageItem* item = f.row(FeedFixture::make("m1", "u2", text));
        auto* view = item->findChild<MessageTextView*>("message_text");
        const QTextBlock block = view->document()->begin();
        QCOMPARE(block.layout()->textOption().textDirection(), direction);
        // Where the line stands in the view's width.
        const QRectF line = block.layout()->lineAt(0).naturalTextRect();
        const qreal width = view->document()->textWidth();
        // The view must be more than 40 px wider than the line, so that left and right placement
        // cannot both hold within the 2 px margin.
        QVERIFY2(width > line.width() + 40, "the line is shorter than the view");
        if (atRight)
            QVERIFY(line.right() > width - 2);
        else
            QVERIFY(line.left() < 2);
    }

    // A Persian line and an English one in one message: each paragraph in its own direction,
    // both aligned as the interface reads, with the message text's line height.
    // What is open at a line end is closed there, innermost first; what the writer closed
    // stays as written.
    void confineBidiClosesWhatIsOpenAtEachLineEnd_data() {
        // Worked case for the isolate row: after "a", RLO and "b" there is an RLI and "c". At the
        // line break, PDI closes the inner isolate first and PDF then closes the override, before
        // "\n". The last row shows that the closers go before a CR LF pair, not between its two
        // characters.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << u"plain\ntext"_s << u"plain\ntext"_s;
        QTest::newRow("an override to the end") << u"a\u202Eb"_s << u"a\u202Eb\u202C"_s;
        QTest::newRow("an isolate inside an override, a line break")
            << u"a\u202Eb\u2067c\nd"_s << u"a\u202Eb\u2067c\u2069\u202C\nd"_s;
        QTest::newRow("closed by the writer")
            << u"a\u202Eb\u202C\u2028c"_s << u"a\u202Eb\u202C\u2028c"_s;
        QTest::newRow("an isolate closed") << u"\u2067a\u2069b"_s << u"\u2067a\u2069b"_s;
        QTest::newRow("an embedding before CR LF")
            << u"a\u202Bb\r\nc"_s << u"a\u202Bb\u202C\r\nc"_s;
    }
    void confineBidiClosesWhatIsOpenAtEachLineEnd() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(MessageLinks::confineBidi(text), shown);
    }

    // A bidi override (or embedding, or isolate) reorders its own line only: the next line,
    // after a line break or a line separator, reads as written, and its link is a link.
    void anOverrideReordersOnlyItsOwnLine_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("override, line break") << QString::fromUtf8("ab\u202Ecd\nefgh");
        QTest::newRow("override, line separator") << QString::fromUtf8("ab\u202Ecd\u2028efgh");
        QTest::newRow("embedding, paragraph separator")
            << QString::fromUtf8("ab\u202Bcd\u2029efgh");
        QTest::newRow("two overrides, line separator")
            << QString::fromUtf8("\u202Dab\u202Ecd\u2028efgh");
        QTest::newRow("closed by its writer") << QString::fromUtf8("ab\u202Ecd\u202C\u2028efgh");
    }
    // Appends a link to each text and finds the block containing "efgh". The first three letters
    // must each stand left of the next one, so that line reads left to right despite the earlier
    // control. The appended address must also be the only anchor.
    void anOverrideReordersOnlyItsOwnLine() {
        QFETCH(QString, text);
        FeedFixture f;
        MessageItem* item =
            f.row(FeedFixture::make("m1", "u2", text + QString::fromUtf8(" https://x.org")));
        auto* view = item->findChild<MessageTextView*>("message_text");
        QVERIFY(view);
        bool found = false;
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
            // Blocks without "efgh" are skipped. found proves that at least one block held it, so
            // the loop checked something.
            const int at = int(b.text().indexOf("efgh"));
            if (at < 0) continue;
            found = true;
            for (int i = at; i < at + 3; ++i) {
                // Each position's x is taken from its own line via lineForTextPosition, so the
                // comparison still holds if the paragraph wraps between two letters.
                const qreal x = b.layout()->lineForTextPosition(i).cursorToX(i);
                const qreal next = b.layout()->lineForTextPosition(i + 1).cursorToX(i + 1);
                QVERIFY2(x < next, qPrintable(QString("%1 at %2, %3 at %4")
                                                  .arg(b.text().at(i))
                                                  .arg(x)
                                                  .arg(b.text().at(i + 1))
                                                  .arg(next)));
            }
        }
        QVERIFY(found);
        QStringList anchors;
        for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isAnchor()) anchors << it.fragment().text();
        QCOMPARE(anchors, QStringList{"https://x.org"});
    }

    // Two-line messages in both orders and both interfaces. Each paragraph takes its direction
    // from its own script, while both are aligned by the interface language.
    void eachParagraphTakesItsOwnDirection_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Qt::LayoutDirection>>("directions");
        const QList<Qt::LayoutDirection> rtlFirst{Qt::RightToLeft, Qt::LeftToRight};
        const QList<Qt::LayoutDirection> ltrFirst{Qt::LeftToRight, Qt::RightToLeft};
        QTest::newRow("Persian then English, English interface")
            << "en"
            << "سلام دوست\nhello friend" << rtlFirst;
        QTest::newRow("Persian then English, Persian interface")
            << "fa"
            << "سلام دوست\nhello friend" << rtlFirst;
        QTest::newRow("English then Persian, English interface")
            << "en"
            << "hello friend\nسلام دوست" << ltrFirst;
        QTest::newRow("English then Persian, Persian interface")
            << "fa"
            << "hello friend\nسلام دوست" << ltrFirst;
    }
    // For each of the two blocks, checks the direction, a proportional line height of 145 %, and
    // the alignment edge set by the language. Then it checks that "hello" runs left to right by
    // comparing the x of its first letter with the x five positions later.
    void eachParagraphTakesItsOwnDirection() {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(QList<Qt::LayoutDirection>, directions);
        FeedFixture f;
        f.setLanguage(language);
        MessageItem* item = f.row(FeedFixture::make("m1", "u2", text));
        auto* view = item->findChild<MessageTextView*>("message_text");
        QCOMPARE(view->document()->blockCount(), 2);
        const qreal width = view->document()->textWidth();
        QTextBlock block = view->document()->begin();
        for (const Qt::LayoutDirection direction : directions) {
            QCOMPARE(block.layout()->textOption().textDirection(), direction);
            QCOMPARE(block.blockFormat().lineHeightType(),
                     int(QTextBlockFormat::ProportionalHeight));
            // Body text uses 145 %, unlike the 140 % that code blocks use.
            QCOMPARE(block.blockFormat().lineHeight(), 145.0);
            const QRectF line = block.layout()->lineAt(0).naturalTextRect();
            if (language == "fa")
                QVERIFY(line.right() > width - 2);
            else
                QVERIFY(line.left() < 2);
            block = block.next();
        }
        // The first character of the English line stands at its start edge, whichever line it is.
        const int english = text.indexOf("hello");
        const QPoint h = pointAt(view, english);
        const QPoint end = pointAt(view, english + 5);
        QVERIFY2(h.x() < end.x(), "the English line runs left to right");
    }

    // Ctrl+C copies what a drag selected: the press gave the text the keys. Only one message's
    // selection is lit at a time.
    void ctrlCCopiesTheSelectionAndOneSelectionIsLit() {
        FeedFixture f;
        MessageItem* first = f.row(FeedFixture::make("m1", "u2", QString("first message here")));
        auto* second = new MessageItem(f.context, f.window.get());
        second->setMessage(FeedFixture::make("m2", "u2", QString("second message there")), false);
        // The height comes from heightForWidth at the window's width, so the whole text is laid
        // out.
        second->setGeometry(0, 200, f.window->width(), second->heightForWidth(f.window->width()));
        second->show();
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        auto* a = first->findChild<MessageTextView*>("message_text");
        auto* b = second->findChild<MessageTextView*>("message_text");
        auto drag = [](MessageTextView* view, int from, int to) {
            const QPoint start = pointAt(view, from);
            const QPoint stop = pointAt(view, to);
            QTest::mousePress(view, Qt::LeftButton, {}, start);
            QMouseEvent move(QEvent::MouseMove, stop, view->mapToGlobal(stop), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(view, &move);
            QTest::mouseRelease(view, Qt::LeftButton, {}, stop);
        };
        drag(a, 6, 13);
        QCOMPARE(a->textCursor().selectedText(), QString("message"));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(a));
        QGuiApplication::clipboard()->clear();
        // The key goes to the window handle, not to the view, so the shortcut reaches the text
        // only through the focus that the press gave it.
        QTest::keyClick(f.window->windowHandle(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("message"));

        drag(b, 0, 6);
        QCOMPARE(b->textCursor().selectedText(), QString("second"));
        // Selecting in one row must clear the other row's selection, so only one selection is lit.
        QVERIFY(!a->textCursor().hasSelection());
        QTest::keyClick(f.window->windowHandle(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("second"));
    }

    // A fence tagged "js" shows "JS" as its language label. The text before and after the fence
    // becomes two separate message_text views. The copy button copies the code without its blank
    // lines and leading spaces, so "\n  let a = 1;\n" gives "let a = 1;", and it shows one 1000 ms
    // notice.
    void codeBlockCopyCopiesTheTrimmedCode() {
        FeedFixture f;
        MessageItem* item = f.row(
            FeedFixture::make("m1", "u2", QString("before\n```js\n\n  let a = 1;\n\n```\nafter")));
        QCOMPARE(item->findChild<QLabel*>("code_block_language")->text(), QString("JS"));
        QCOMPARE(item->findChildren<MessageTextView*>("message_text").size(), 2);
        item->findChild<QAbstractButton*>("code_block_copy")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("let a = 1;"));
        QCOMPARE(f.notice->texts(), QStringList{"Copied to clipboard"});
        QCOMPARE(f.notice->notes.last().duration, std::chrono::milliseconds(1000));
    }

    // Every row form in one column, in English and in Persian, for looking at.
    void renderRows_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    // Lays out eight row forms in one column. They are a linked line with markup, a grouped
    // Persian line, an own edited reply, a code block, grouped multi-line text, one long unbroken
    // word, a deleted message and an attachment-only message. The test then hovers the reply,
    // highlights the grouped multi-line row and saves a screenshot named after the language.
    void renderRows() {
        QFETCH(QString, language);
        FeedFixture f;
        f.setLanguage(language);
        // A fixed 760 by 900 window gives every row the same width to lay out against.
        f.window->resize(760, 900);
        f.window->setStyleSheet("background: #101724;");
        // The layout is installed on the window. Its top margin of 20 and zero spacing stack the
        // rows directly, and the stretch added after them keeps them at the top.
        auto* column = new QVBoxLayout(f.window.get());
        column->setContentsMargins(0, 20, 0, 0);
        column->setSpacing(0);
        QJsonArray files{
            QJsonObject{{"id", "a"}, {"fileId", "a"}, {"fileName", "report.pdf"}, {"size", 48213}}};
        const QList<std::pair<ChatMessagePtr, bool>> rows{
            {FeedFixture::make("m1", "u2",
                               QString("Hello! See https://example.org/page). and <b>this</b>")),
             false},
            {FeedFixture::make("m2", "u2",
                               QString("سلام، این یک پیام فارسی است با کلمه English وسطش.")),
             true},
            {FeedFixture::make("m3", "u1", replyText, {{"editedAt", "2026-01-01T10:05:00Z"}}),
             false},
            {FeedFixture::make("m4", "u2", QString("```js\nconst x = 1;\nconsole.log(x);\n```")),
             false},
            {FeedFixture::make("m5", "u2", QString("v 1 2 3\nv 4 5 6\nf 1 2 3")), true},
            {FeedFixture::make("m6", "u2",
                               QString("Supercalifragilisticexpialidocious_" + QString(120, 'x'))),
             false},
            {FeedFixture::make("m7", "u1", QString("gone"),
                               {{"deletedForEveryoneAt", "2026-01-02T00:00:00Z"}}),
             false},
            {FeedFixture::make("m8", "u1", std::nullopt, {{"attachments", files}}), false},
        };
        QList<MessageItem*> items;
        // Each pair's bool is the grouped flag passed to setMessage, as in the single-row tests.
        for (const auto& [m, grouped] : rows) {
            auto* item = new MessageItem(f.context, f.window.get());
            item->setMessage(m, grouped);
            column->addWidget(item);
            items << item;
        }
        column->addStretch(1);
        f.window->show();
        // Settles once so the rows are laid out and shown before hovering. A second settle after
        // the hover and highlight lets those states be drawn before the shot.
        FeedFixture::settle();
        FeedFixture::hover(items[2]);
        f.chat->highlightMessage("m5");
        FeedFixture::settle();
        // The hovered reply is the user's own message, so its toolbar must exist before the shot
        // is taken.
        QVERIFY(items[2]->toolbar());
        const RenderingCheck::KnownFault known(
            "dunap_avatar in message_leading: reaches outside its parent",
            "a row's leading column is laid out 0 px tall under its 43 px avatar");
        FeedFixture::saveShot(f.window.get(), "message_rows_" + language);
    }
};

// QTEST_MAIN creates the application object and runs every private slot as a test. The moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMessageItem)
#include "tst_message_item.moc"

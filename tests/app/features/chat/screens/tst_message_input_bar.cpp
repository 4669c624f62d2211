/*
 * Tests the message composer through ComposerFixture, which as used here provides the input bar,
 * its text field, a chat state object, a scripted transport that records requests and can hold a
 * reply until it is released, and a file picker with canned answers. Each test types, presses keys
 * or clicks buttons found by object name, then checks the requests the transport recorded, the
 * field's text and caret, the pending attachments and their chips. The cases cover sending keys
 * and their guards, failed sends and sending again, switching chats while a send or a file read is
 * under way, inserting emoji, the reply banner and its snippet, file picks and thumbnails, and how
 * the field grows and picks its text direction. cleanup() clears the GuardedScope handler and the
 * static recent-emoji list, because both outlive every fixture.
 */
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "composer_fixture.h"
#include "core/utils/guarded_scope.h"
#include "core/widgets/dunap_bottom_sheet.h"
#include "core/widgets/dunap_floating_note.h"
#include "features/chat/screens/attachment_chip.h"
#include "features/chat/screens/emoji_picker_sheet.h"
#include "features/chat/screens/quoted_reply_input_banner.h"
#include "support/plain_text_probe.h"
#include "support/resource_bounds.h"
#include "support/test_environment.h"

namespace {
// A small text attachment whose name and bytes come from the id, with the size field set to 1.
PendingAttachment file(const QString& id) {
    return PendingAttachment{id, id + ".txt", "text/plain", 1, id.toUtf8()};
}
QByteArray pngBytes() {
    QImage image(8, 6, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // An 8x6 red picture encoded as PNG by the fixture.
    return ComposerFixture::png(image);
}
// Returns the written file's full path, or an empty string when the file cannot be opened, which
// makes the picker answer name no file.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile out(dir.filePath(name));
    if (!out.open(QIODevice::WriteOnly)) return {};
    out.write(bytes);
    return out.fileName();
}
// Only visible chips, ordered by their x position from left to right, so indexes follow what is
// seen on screen.
QList<AttachmentChip*> chips(MessageInputBar* bar) {
    QList<AttachmentChip*> out;
    for (AttachmentChip* chip : bar->findChildren<AttachmentChip*>())
        if (chip->isVisible()) out << chip;
    std::sort(out.begin(), out.end(),
              [](AttachmentChip* a, AttachmentChip* b) { return a->x() < b->x(); });
    return out;
}
}  // namespace

class TestMessageInputBar : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() {
        GuardedScope::setHandler(nullptr);
        EmojiPickerSheet::resetRecentEmojisForTesting();
    }

    // What the keys do, with what is in the field and the pending files.
    void keys_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("canSend");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("fieldAfter");
        // The transport line a channel post is recorded under.
        const QStringList post{ComposerFixture::channelPost};
        // Blanks-only text cannot be sent: the button is disabled and Enter leaves the field
        // exactly as typed.
        QTest::newRow("blanks only: disabled, Enter does nothing")
            << " \t " << 0 << int(Qt::Key_Return) << 0 << false << QStringList() << " \t ";
        QTest::newRow("Enter sends the untrimmed text, the field empties")
            << "  hi  " << 0 << int(Qt::Key_Return) << 0 << true << post << "";
        QTest::newRow("Ctrl+Enter sends too")
            << "hi" << 0 << int(Qt::Key_Return) << int(Qt::ControlModifier) << true << post << "";
        // A pending file alone is enough to send: the upload goes first and the channel post after
        // it.
        QTest::newRow("a file and an empty field: enabled, sends")
            << "" << 1 << int(Qt::Key_Return) << 0 << true
            << QStringList{ComposerFixture::upload, ComposerFixture::channelPost} << "";
        // Shift+Enter and the keypad's Enter insert a line break and send nothing.
        QTest::newRow("Shift+Enter is a new line")
            << "hi" << 0 << int(Qt::Key_Return) << int(Qt::ShiftModifier) << true << QStringList()
            << "hi\n";
        QTest::newRow("the keypad's Enter is a new line")
            << "hi" << 0 << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true << QStringList()
            << "hi\n";
    }
    void keys() {
        QFETCH(QString, text);
        QFETCH(int, files);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, canSend);
        QFETCH(QStringList, lines);
        QFETCH(QString, fieldAfter);
        ComposerFixture f;
        // Files are added before typing, so canSend is checked with both in place.
        for (int i = 0; i < files; ++i)
            f.chat->addPendingAttachment(file("p" + QString::number(i)));
        f.type(text);
        QCOMPARE(f.bar->canSend(), canSend);
        QCOMPARE(f.button("message_send_button")->isEnabled(), canSend);
        f.pressEnter(Qt::KeyboardModifiers(modifiers), key);
        QVERIFY(f.waitIdle());
        f.settle();
        QCOMPARE(f.lines(), lines);
        QCOMPARE(f.field()->toPlainText(), fieldAfter);
        // After a post, the posted text is compared with the trimmed text, the pending files are
        // cleared and the field keeps focus.
        if (lines.contains(ComposerFixture::channelPost)) {
            QCOMPARE(f.postedText(), text.trimmed());
            QVERIFY(f.chat->pendingAttachments().isEmpty());
            QVERIFY(f.field()->hasFocus());
        }
    }

    void aHeldEnterSendsOnce() {
        ComposerFixture f;
        f.type("hello");
        f.pressEnter();
        // Five more presses follow the first, as when the key is held down.
        for (int i = 0; i < 5; ++i) f.pressEnter(Qt::NoModifier, Qt::Key_Return, true);
        QVERIFY(f.waitIdle());
        // The repeats start no second post while the first is under way or after it.
        QCOMPARE(f.transport->count(ComposerFixture::channelPost), 1);
        // Nor do the repeats leave new lines behind.
        QCOMPARE(f.field()->toPlainText(), QString());
    }

    void enterDuringAnUploadStartsNoSecondSend() {
        ComposerFixture f;
        f.chat->addPendingAttachment(file("p1"));
        // Holding the upload keeps the send under way for the rest of the test.
        f.transport->queue(ComposerFixture::upload, ScriptedReply::hold());
        f.type("first");
        f.pressEnter();
        QVERIFY(f.waitHeld(1));
        QVERIFY(f.bar->isSending());
        // While sending, the send button is hidden and the progress indicator takes its place.
        QVERIFY(!f.button("message_send_button")->isVisible());
        QVERIFY(f.bar->findChild<QWidget*>("message_send_progress")->isVisible());
        f.type("second");
        f.pressEnter();
        // Neither a second Enter nor a click on the hidden button starts another send; the upload
        // count stays at 1.
        f.button("message_send_button")->click();
        f.settle();
        QCOMPARE(f.transport->count(ComposerFixture::upload), 1);
        // Once the upload is released with a file id, the post follows with the first text only.
        f.transport->release(ScriptedReply::json(200, "{\"fileId\":\"f9\"}"));
        QVERIFY(f.waitIdle());
        QCOMPARE(f.lines(), (QStringList{ComposerFixture::upload, ComposerFixture::channelPost}));
        QCOMPARE(f.postedText(), QString("first"));
        // The field stayed editable: what was typed meanwhile is still there.
        QCOMPARE(f.field()->toPlainText(), QString("second"));
    }

    void aFailedSendGivesTheTextBack_data() {
        QTest::addColumn<QString>("typedMeanwhile");
        QTest::addColumn<QString>("expected");
        // The failed text comes back with its spaces, and text typed meanwhile goes after it on a
        // new line.
        QTest::newRow("into the empty field, spaces and all") << ""
                                                              << "  hi there  ";
        QTest::newRow("above what was typed meanwhile") << "more"
                                                        << "  hi there  \nmore";
    }
    void aFailedSendGivesTheTextBack() {
        QFETCH(QString, typedMeanwhile);
        QFETCH(QString, expected);
        ComposerFixture f;
        f.transport->queue(ComposerFixture::channelPost, ScriptedReply::hold());
        f.type("  hi there  ");
        f.pressEnter();
        QVERIFY(f.waitHeld(1));
        // The field is emptied as soon as the send starts, before any reply comes.
        QCOMPARE(f.field()->toPlainText(), QString());
        f.type(typedMeanwhile);
        f.transport->release(ScriptedReply::json(500, "{\"message\":\"no\"}"));
        QVERIFY(f.waitIdle());
        QCOMPARE(f.field()->toPlainText(), expected);
        // The caret ends after everything restored: for the second row that is 12 + 1 + 4 = 17
        // units.
        QCOMPARE(f.field()->textCursor().position(), int(expected.size()));
        // After the failure the restored text can be sent again.
        QVERIFY(f.bar->canSend());
    }

    // A send that failed (a network cut) is marked in the chat it was written in, and one
    // click sends it again; another chat's box shows no such mark.
    void aFailedSendIsMarkedAndSentAgainWithOneClick_data() {
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("the chat stayed open") << false;
        QTest::newRow("another chat was open when it failed") << true;
    }
    void aFailedSendIsMarkedAndSentAgainWithOneClick() {
        QFETCH(bool, elsewhere);
        ComposerFixture f;
        const QString dmPost = QStringLiteral("POST /api/direct-messages/messages");
        runTask(f.chat->setDmConversation("d1", "bob"));
        // The `true` argument marks the chat as a direct conversation, matching setDmConversation
        // above.
        f.bar->setChat(true, "d1");
        QWidget* banner = f.bar->findChild<QWidget*>("message_not_sent_banner");
        QVERIFY(banner && !banner->isVisible());
        f.transport->queue(dmPost, ScriptedReply::hold());
        f.type("hi bob");
        f.pressEnter();
        QVERIFY(f.waitHeld(1));
        if (elsewhere) {
            // The bar is switched to another conversation while the post to d1 is still held.
            runTask(f.chat->setDmConversation("d2", "carol"));
            f.bar->setChat(true, "d2");
        }
        f.transport->release(ScriptedReply::json(503));
        // Waits until the chat state has recorded the failure.
        QVERIFY(QTest::qWaitFor([&] { return f.chat->lastSendFailure().has_value(); }));
        f.settle();
        if (elsewhere) {
            // With another chat open, no banner shows and the failed text does not go into that
            // chat's field.
            QVERIFY(!banner->isVisible());
            QCOMPARE(f.field()->toPlainText(), QString());
            runTask(f.chat->setDmConversation("d1", "bob"));
            f.bar->setChat(true, "d1");
            f.settle();
        }
        QVERIFY(banner->isVisible());
        // Back in d1, the banner shows and the failed text is back in the field.
        QCOMPARE(banner->findChild<QLabel*>("message_not_sent_line")->text(), QString("Not sent."));
        QCOMPARE(f.field()->toPlainText(), QString("hi bob"));
        // Emptied, the box has nothing to send again.
        f.field()->clear();
        QVERIFY(!banner->isVisible());
        f.type("hi bob");
        QVERIFY(banner->isVisible());
        f.button("message_send_again_button")->click();
        // One click starts a second post to the same conversation.
        QVERIFY(QTest::qWaitFor([&] { return f.transport->count(dmPost) == 2; }));
        QVERIFY(f.waitIdle());
        // The second post carries the same text in its JSON body.
        QCOMPARE(QJsonDocument::fromJson(f.transport->requests().last().body)
                     .object()
                     .value("text")
                     .toString(),
                 QString("hi bob"));
        // After the send succeeds, the banner goes and the field is empty.
        QVERIFY(!banner->isVisible());
        QCOMPARE(f.field()->toPlainText(), QString());
    }

    // Built for one chat while the holder still has another open (the views hand the chat
    // over a frame later): Enter posts nothing anywhere and takes nothing of the open chat's.
    void aComposerOfAChatNotOpenYetSendsAndTakesNothing_data() {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<QString>("chatId");
        QTest::newRow("another channel") << false << "c2";
        QTest::newRow("a conversation of the same id") << true << "c1";
        QTest::newRow("no chat yet") << false << "";
    }
    void aComposerOfAChatNotOpenYetSendsAndTakesNothing() {
        QFETCH(bool, direct);
        QFETCH(QString, chatId);
        ComposerFixture f;
        // A send of the open chat c1 fails while no composer of c1 is there.
        delete f.bar;
        f.transport->queue(ComposerFixture::channelPost, ScriptedReply::json(500));
        // The 500 reply makes sendMessage return false and leaves a recorded failed send for
        // channel c1.
        QVERIFY(!runTask(f.chat->sendMessage("for c1")));
        QVERIFY(f.chat->hasFailedSend(false, "c1"));
        std::optional<MessageInputBar::Chat> writesTo;
        // An empty id leaves `writesTo` empty, standing for no chat yet.
        if (!chatId.isEmpty()) writesTo = MessageInputBar::Chat(direct, chatId);
        f.bar = new MessageInputBar(*f.chat, f.l10n, "hint", writesTo, f.window.get());
        f.bar->setGeometry(0, 0, 720, 520);
        f.bar->show();
        f.settle();
        QCOMPARE(f.field()->toPlainText(), QString());
        f.transport->clear();
        f.type("elsewhere");
        // The bar's chat is not the open one, so nothing can be sent from it.
        QVERIFY(!f.bar->canSend());
        f.pressEnter();
        f.settle();
        // Enter sends nothing, the typed text stays, and the failure of c1 is still there for its
        // own composer.
        QCOMPARE(f.transport->requests().size(), 0);
        QCOMPARE(f.field()->toPlainText(), QString("elsewhere"));
        QVERIFY(f.chat->hasFailedSend(false, "c1"));
    }

    void aComposerRemovedDuringASendDoesNothingMore() {
        ComposerFixture f;
        f.transport->queue(ComposerFixture::channelPost, ScriptedReply::hold());
        f.type("bye");
        f.pressEnter();
        QVERIFY(f.waitHeld(1));
        // The composer is deleted while its post is still held.
        delete f.bar;
        f.transport->release(ScriptedReply::json(500, "{\"message\":\"no\"}"));
        // Waits until the held reply has been handed out.
        QVERIFY(QTest::qWaitFor([&] { return f.transport->heldCount() == 0; }));
        f.settle();
        // The failure starts no retry: there is still exactly one post.
        QCOMPARE(f.transport->count(ComposerFixture::channelPost), 1);
    }

    // The emoji panel's pick goes into the field; offsets count UTF-16 units.
    void insertEmoji_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("selectionStart");  // -1: the field was never focused
        QTest::addColumn<int>("selectionEnd");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("caret");
        // Carets count UTF-16 units: "abc" plus a 2-unit emoji puts the caret at 5, and after "a"
        // it is 1 + 2 = 3.
        QTest::newRow("never focused: appended") << "abc" << -1 << -1 << "abc👍" << 5;
        QTest::newRow("a plain caret") << "ab" << 1 << 1 << "a👍b" << 3;
        QTest::newRow("a selection is replaced") << "hello world" << 6 << 11 << "hello 👍" << 8;
        // The caret starts at 2, just after the surrogate pair, so the emoji goes between it and
        // "x" and the caret ends at 2 + 2 = 4.
        QTest::newRow("after a surrogate pair") << "😀x" << 2 << 2 << "😀👍x" << 4;
    }
    void insertEmoji() {
        QFETCH(QString, text);
        QFETCH(int, selectionStart);
        QFETCH(int, selectionEnd);
        QFETCH(QString, expected);
        QFETCH(int, caret);
        ComposerFixture f;
        f.field()->setPlainText(text);
        // Focus and a selection are set only for rows that have them; the first row leaves the
        // field never focused.
        if (selectionStart >= 0) {
            f.field()->setFocus();
            QTextCursor cursor = f.field()->textCursor();
            cursor.setPosition(selectionStart);
            cursor.setPosition(selectionEnd, QTextCursor::KeepAnchor);
            f.field()->setTextCursor(cursor);
        }
        f.button("message_emoji_button")->click();
        // The bar keeps the sheet its emoji button opened, so the test can search it for tiles.
        DunapBottomSheet* sheet = f.bar->emojiSheet();
        QVERIFY(sheet);
        f.settle();
        QWidget* tile = nullptr;
        for (QWidget* t : sheet->findChildren<QWidget*>("emoji_tile"))
            if (t->isVisible() && t->property("emoji").toString() == QStringLiteral("👍")) tile = t;
        QVERIFY(tile);
        QTest::mouseClick(tile, Qt::LeftButton);
        QCOMPARE(f.field()->toPlainText(), expected);
        QCOMPARE(f.field()->textCursor().position(), caret);
        QVERIFY(!f.field()->textCursor().hasSelection());
        // After the pick the selection is gone and the field has focus again.
        QVERIFY(f.field()->hasFocus());
        // The pick is also recorded in the picker's static recent list, which cleanup() empties.
        QCOMPARE(EmojiPickerSheet::recentEmojis(), QStringList{"👍"});
    }

    void bannerSnippet_data() {
        QTest::addColumn<QJsonValue>("text");
        QTest::addColumn<QString>("snippet");
        // 80 units is the longest snippet kept whole.
        const QString eighty(80, QLatin1Char('a'));
        QTest::newRow("no text") << QJsonValue() << "Attachment";
        // With no text, or only blanks and line breaks, the snippet falls back to the localized
        // word for an attachment.
        QTest::newRow("blanks and line breaks only") << QJsonValue(" \n \n") << "Attachment";
        QTest::newRow("line breaks read as spaces") << QJsonValue("\none\ntwo\n") << "one two";
        QTest::newRow("80 units stay whole") << QJsonValue(eighty) << eighty;
        // 81 units: the first 80 are kept and "..." is added.
        QTest::newRow("81 units are cut at 80") << QJsonValue(eighty + "b") << eighty + "...";
        // 78 letters plus a 2-unit emoji make exactly 80 units, so the text stays whole.
        QTest::newRow("an emoji counts two units")
            << QJsonValue(QString(78, QLatin1Char('a')) + "😀")
            << QString(78, QLatin1Char('a')) + "😀";
        // 79 letters plus 2 units make 81; cutting at 80 would split the surrogate pair, so the
        // cut comes after the 79 letters.
        QTest::newRow("the cut never splits an emoji")
            << QJsonValue(QString(79, QLatin1Char('a')) + "😀")
            << QString(79, QLatin1Char('a')) + "...";
    }
    void bannerSnippet() {
        QFETCH(QJsonValue, text);
        QFETCH(QString, snippet);
        ComposerFixture f;
        // A fixture message whose "text" field is either removed or replaced by the row's value.
        QJsonObject json = ChatFixture::message(7);
        if (text.isNull())
            json.remove("text");
        else
            json["text"] = text;
        const ChatMessageDto message = ChatMessageDto::fromJson(json);
        QCOMPARE(QuotedReplyInputBanner::snippet(message, f.l10n), snippet);
    }

    void theBannerFollowsTheReplyTarget() {
        ComposerFixture f;
        auto* banner = f.bar->findChild<QuotedReplyInputBanner*>();
        QVERIFY(!banner->isVisible());
        // The keys are elsewhere (the feed) when Reply is pressed; they come to the field.
        auto* elsewhere = new QPushButton("elsewhere", f.window.get());
        elsewhere->show();
        elsewhere->setFocus();
        QVERIFY(!f.field()->hasFocus());
        // Setting the reply target shows the banner and moves focus into the field.
        f.chat->setReplyingTo(f.chat->messages().first());
        f.settle();
        QVERIFY(banner->isVisible());
        QVERIFY(f.field()->hasFocus());
        // Keys sent to the window now reach the field.
        QTest::keyClick(f.window->windowHandle(), Qt::Key_O);
        QTest::keyClick(f.window->windowHandle(), Qt::Key_K);
        QCOMPARE(f.field()->toPlainText(), QString("ok"));
        // The name and the words each keep their own direction.
        const QString line = f.bar->findChild<QLabel*>("quoted_reply_input_line")->text();
        // U+200E marks on both sides of the name and before the snippet keep each of them in its
        // own direction.
        QVERIFY2(line.contains("Replying to \u200Ebob\u200E ") && line.contains("\u200Etext 3"),
                 qPrintable(line));
        // Cancelling clears the reply target in the chat state, and the banner hides.
        QTest::mouseClick(f.bar->findChild<QAbstractButton*>("quoted_reply_input_cancel"),
                          Qt::LeftButton);
        QVERIFY(!f.chat->replyingTo());
        QVERIFY(!banner->isVisible());
    }

    void mimeType_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        // The extension is matched without regard to case, only the last one decides, and unknown,
        // missing or empty extensions give application/octet-stream.
        QTest::newRow("capital extension") << "X.PNG"
                                           << "image/png";
        QTest::newRow("last extension decides") << "notes.png.pdf"
                                                << "application/pdf";
        QTest::newRow("unknown extension") << "data.qqzz"
                                           << "application/octet-stream";
        QTest::newRow("no extension, a known name") << "Makefile"
                                                    << "application/octet-stream";
        QTest::newRow("a trailing dot") << "photo."
                                        << "application/octet-stream";
    }
    void mimeType() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QCOMPARE(MessageInputBar::mimeTypeFor(name), mime);
    }

    void pickedFilesBecomeChips() {
        ComposerFixture f;
        QTemporaryDir dir;
        const QByteArray png = pngBytes();
        // Three picks: a PNG with a capitalised extension, a file with an unknown extension, and a
        // ".png" whose bytes are not a picture.
        f.picker->answers = {writeFile(dir, "X.PNG", png), writeFile(dir, "data.qqzz", "12345"),
                             writeFile(dir, "broken.png", "not a picture")};
        f.button("message_attach_button")->click();
        // Files are read and pictures decoded off the UI thread: slow on a loaded machine.
        QVERIFY(QTest::qWaitFor([&] { return f.chat->pendingAttachments().size() == 3; }, 30000));
        // The picker was called with this title.
        QCOMPARE(f.picker->title, QString("Select File"));
        const QList<PendingAttachment>& pending = f.chat->pendingAttachments();
        // The PNG keeps its name, gets its MIME type from the extension, and carries its bytes and
        // their size.
        QCOMPARE(pending[0].name, QString("X.PNG"));
        QCOMPARE(pending[0].mimeType, QString("image/png"));
        QCOMPARE(pending[0].bytes, png);
        QCOMPARE(pending[0].size, png.size());
        QCOMPARE(pending[1].mimeType, QString("application/octet-stream"));
        // One burst still gives three different ids, in order.
        QVERIFY(pending[0].id.toLongLong() < pending[1].id.toLongLong());
        QVERIFY(pending[1].id.toLongLong() < pending[2].id.toLongLong());
        f.settle();
        const QList<AttachmentChip*> shown = chips(f.bar);
        QCOMPARE(shown.size(), 3);
        // Waits, up to 30 s each, until every chip has finished its thumbnail work.
        for (AttachmentChip* chip : shown)
            QTRY_VERIFY_WITH_TIMEOUT(!chip->thumbnailPending(), 30000);
        QVERIFY(shown[0]->showsPicture());
        QVERIFY(!shown[1]->showsPicture());
        // A file that is not a picture gets the generic file tile.
        QVERIFY(shown[1]->findChild<QLabel*>("attachment_chip_tile"));
        QVERIFY(!shown[2]->showsPicture());  // an image name whose bytes do not decode
        // The 5-byte file is shown as "5.0 B".
        QCOMPARE(shown[1]->findChild<QLabel*>("attachment_chip_size")->text(), QString("5.0 B"));
        QVERIFY(f.bar->canSend());
    }

    // The SVG reader would open what a picked SVG names (here a probe picture): the chip shows
    // the file tile instead, whatever the name says.
    void aPickedSvgIsNotDecoded_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::newRow("svg") << "a.svg"
                             << "image/svg+xml";
        QTest::newRow("svg named as png") << "a.png"
                                          << "image/png";
    }
    void aPickedSvgIsNotDecoded() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        // The probe records whether its picture file was ever opened.
        OpenProbe probe;
        // An SVG whose image element points at the probe's picture path, and which is otherwise a
        // red square.
        const QByteArray svg =
            QStringLiteral(
                "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                "width=\"8\" height=\"8\"><image width=\"8\" height=\"8\" xlink:href=\"%1\"/>"
                "<rect width=\"8\" height=\"8\" fill=\"red\"/></svg>")
                .arg(probe.picturePath())
                .toUtf8();
        // The chip is built directly here, with no bar and no picker.
        AttachmentChip chip(PendingAttachment{"1", name, mime, svg.size(), svg}, "Remove", {});
        QTRY_VERIFY_WITH_TIMEOUT(!chip.thumbnailPending(), 30000);
        QVERIFY(!chip.showsPicture());
        QVERIFY(chip.findChild<QLabel*>("attachment_chip_tile"));
        // No thumbnail was drawn, and the picture the SVG names was never opened.
        QVERIFY(!probe.opened());
    }

    // Ten camera photos picked at once: each chip makes its thumbnail once, off the UI thread,
    // at the chip's size, and stays while later files come. Decoding a 12 MP photo whole on
    // the UI thread (and again for every chip at every new file) freezes the window for
    // seconds; the bound is far above a turn of the event loop and far below one such decode.
    void tenCameraPhotosAttachWithoutStallingTheWindow() {
        ComposerFixture f;
        QTemporaryDir dir;
        QImage photo(4000, 3000, QImage::Format_RGB32);
        // Each pixel's colour is computed from its coordinates, giving a 12 MP picture whose
        // content varies across it.
        for (int y = 0; y < photo.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                line[x] = qRgb((x * 7 + y) & 0xFF, (x ^ y) & 0xFF, (x * y) & 0xFF);
        }
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // Encoded once as a JPEG at quality 92, then written ten times.
        QVERIFY(photo.save(&buffer, "JPEG", 92));
        // Drops the decoded picture before the pick begins.
        photo = QImage();
        QStringList paths;
        for (int i = 0; i < 10; ++i) paths << writeFile(dir, QString("IMG_%1.jpg").arg(i), jpeg);
        f.picker->answers = paths;
        // Records the first chip seen for each attachment id; the check after the wait shows no
        // chip was rebuilt.
        QHash<QString, AttachmentChip*> firstChip;
        int thumbnails = 0;
        // The monitor's longestMs() is compared with 400 ms once the wait is over.
        StallMonitor monitor;
        f.button("message_attach_button")->click();
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Each new chip has its thumbnailFinished signal connected once, keyed by
                // attachment id, so every thumbnail is counted.
                for (AttachmentChip* chip : f.bar->findChildren<AttachmentChip*>()) {
                    if (!firstChip.contains(chip->attachmentId())) {
                        firstChip.insert(chip->attachmentId(), chip);
                        connect(chip, &AttachmentChip::thumbnailFinished, this,
                                [&] { ++thumbnails; });
                    }
                }
                const QList<AttachmentChip*> shown = chips(f.bar);
                // Done once ten chips are visible and each one shows a picture; the wait allows up
                // to 240 s.
                return shown.size() == 10 &&
                       std::all_of(shown.begin(), shown.end(),
                                   [](AttachmentChip* c) { return c->showsPicture(); });
            },
            240000));
        QVERIFY2(monitor.longestMs() < 400,
                 qPrintable(QString("the window stood still for %1 ms").arg(monitor.longestMs())));
        const QList<AttachmentChip*> shown = chips(f.bar);
        for (AttachmentChip* chip : shown) QCOMPARE(chip, firstChip.value(chip->attachmentId()));
        // Ten thumbnails in all: one per chip and none made twice.
        QCOMPARE(thumbnails, 10);
        const QPixmap thumb =
            shown.first()->findChild<QLabel*>("attachment_chip_picture")->pixmap();
        // The thumbnail's device-independent size is the chip's 36x36.
        QCOMPARE(thumb.deviceIndependentSize().toSize(), QSize(36, 36));
    }

    void closingAChipRemovesExactlyThatFile() {
        ComposerFixture f;
        for (const char* id : {"a", "b", "c"})
            f.chat->addPendingAttachment(file(QString::fromLatin1(id)));
        f.settle();
        QList<AttachmentChip*> shown = chips(f.bar);
        QCOMPARE(shown.size(), 3);
        // The chip in the middle is "b", the one whose close button is clicked.
        QCOMPARE(shown[1]->attachmentId(), QString("b"));
        QTest::mouseClick(shown[1]->findChild<QAbstractButton*>("attachment_chip_close"),
                          Qt::LeftButton);
        f.settle();
        // Only "b" is gone, and "a" and "c" keep their order.
        QCOMPARE(f.pendingIds(), (QStringList{"a", "c"}));
        shown = chips(f.bar);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1]->attachmentId(), QString("c"));
    }

    // A file that cannot be read, or one over the size limit, ends the pick there; the files
    // before it stay.
    void aPickStopsAtABadFile_data() {
        QTest::addColumn<QString>("bad");
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("unreadable") << "missing.txt" << false;
        QTest::newRow("over the size limit") << "huge.bin" << true;
    }
    void aPickStopsAtABadFile() {
        QFETCH(QString, bad);
        QFETCH(bool, tooLarge);
        ComposerFixture f;
        QTemporaryDir dir;
        QString badPath = dir.filePath(bad);
        if (tooLarge) {
            QFile big(badPath);
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(MessageInputBar::maxAttachmentBytes + 1));  // sparse
        }
        QStringList reported;
        // Collects the errors reported through GuardedScope; cleanup() clears the handler
        // afterwards.
        GuardedScope::setHandler([&](const QString& error, const QString&) { reported << error; });
        // The bad file sits between two good ones, so the test can tell that the pick stops at it.
        f.picker->answers = {writeFile(dir, "first.txt", "1"), badPath,
                             writeFile(dir, "last.txt", "3")};
        f.button("message_attach_button")->click();
        // An oversized file shows a floating note naming it and reports no error, while an
        // unreadable file reports an error naming it.
        if (tooLarge) {
            QVERIFY(QTest::qWaitFor([&] { return DunapFloatingNote::current(f.bar) != nullptr; }));
            QVERIFY(DunapFloatingNote::current(f.bar)->text().contains("huge.bin"));
            QVERIFY(reported.isEmpty());
        } else {
            QVERIFY(QTest::qWaitFor([&] { return !reported.isEmpty(); }));
            QVERIFY2(reported.first().contains("missing.txt"), qPrintable(reported.first()));
        }
        f.settle();
        // Only the file before the bad one is added; "last.txt" never is.
        QCOMPARE(f.chat->pendingAttachments().size(), 1);
        QCOMPARE(f.chat->pendingAttachments().first().name, QString("first.txt"));
    }

    void aCancelledPickAddsNothing() {
        ComposerFixture f;
        // The picker has no answers here, so the pick comes back with no files.
        f.button("message_attach_button")->click();
        // `calls` counts picker calls, so the wait ends once the empty answer has been given.
        QVERIFY(QTest::qWaitFor([&] { return f.picker->calls == 1; }));
        f.settle();
        QVERIFY(f.chat->pendingAttachments().isEmpty());
        // With nothing pending, the chip strip stays hidden.
        QVERIFY(!f.bar->findChild<QWidget*>("attachment_chip_strip")->isVisible());
    }

    // The direct-message view keeps one composer for every conversation: a file picked for
    // bob whose read ends after carol's conversation opened never goes to carol.
    void aFileReadAfterASwitchStaysOutOfTheNextChat_data() {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QStringList>("attached");
        QTest::newRow("another conversation opened") << QStringList{"d2"} << QStringList{};
        QTest::newRow("back in the conversation it was picked in")
            << QStringList{"d2", "d1"} << QStringList{"notes.txt"};
    }
    void aFileReadAfterASwitchStaysOutOfTheNextChat() {
        QFETCH(QStringList, switches);
        QFETCH(QStringList, attached);
        ComposerFixture f;
        runTask(f.chat->setDmConversation("d1", "bob"));
        f.bar->setChat(true, "d1");
        QTemporaryDir dir;
        f.picker->answers = {writeFile(dir, "notes.txt", "for bob")};
        // `hold` keeps the picker's answer back until release(), so the conversation can change
        // during the pick.
        f.picker->hold = true;
        f.button("message_attach_button")->click();
        QVERIFY(QTest::qWaitFor([&] { return f.picker->calls == 1; }));
        // Each id opens that conversation, in order.
        for (const QString& id : switches) {
            runTask(f.chat->setDmConversation(id, "p-" + id));
            f.bar->setChat(true, id);
        }
        f.picker->release();
        if (attached.isEmpty()) {
            // A file dropped because the conversation changed is named in a floating note.
            QVERIFY(QTest::qWaitFor([&] { return DunapFloatingNote::current(f.bar) != nullptr; }));
            QVERIFY(DunapFloatingNote::current(f.bar)->text().contains("notes.txt"));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return !f.chat->pendingAttachments().isEmpty(); }));
        }
        f.settle();
        QStringList names;
        for (const PendingAttachment& a : f.chat->pendingAttachments()) names << a.name;
        QCOMPARE(names, attached);
        // The box can send only when the file stayed pending in it.
        QCOMPARE(f.bar->canSend(), !attached.isEmpty());
    }

    // A slow upload to one person holds up only that conversation's box.
    void aSlowSendHoldsUpOnlyItsOwnChat() {
        ComposerFixture f;
        const QString dmPost = QStringLiteral("POST /api/direct-messages/messages");
        runTask(f.chat->setDmConversation("d1", "bob"));
        f.bar->setChat(true, "d1");
        f.chat->addPendingAttachment(file("p1"));
        // Bob's upload is held, so his send stays under way.
        f.transport->queue(ComposerFixture::upload, ScriptedReply::hold());
        f.type("to bob");
        f.pressEnter();
        QVERIFY(f.waitHeld(1));
        QVERIFY(f.bar->isSending());
        runTask(f.chat->setDmConversation("d2", "carol"));
        f.bar->setChat(true, "d2");
        f.settle();
        // Carol's conversation shows the bar idle, with its send button back, while bob's upload
        // is still held.
        QVERIFY(!f.bar->isSending());
        QVERIFY(f.button("message_send_button")->isVisible());
        QVERIFY(!f.bar->findChild<QWidget*>("message_send_progress")->isVisible());
        f.type("to carol");
        QVERIFY(f.bar->canSend());
        f.pressEnter();
        // Carol's post goes through while bob's upload is still held.
        QVERIFY(QTest::qWaitFor([&] { return f.transport->count(dmPost) == 1; }));
        QVERIFY(QTest::qWaitFor([&] { return !f.bar->isSending(); }));
        // Back with bob, his upload is still out.
        runTask(f.chat->setDmConversation("d1", "bob"));
        f.bar->setChat(true, "d1");
        f.settle();
        // Back in bob's conversation, the bar shows his send as still under way.
        QVERIFY(f.bar->isSending());
        QVERIFY(f.bar->findChild<QWidget*>("message_send_progress")->isVisible());
        f.transport->release(ScriptedReply::json(200, "{\"fileId\":\"f9\"}"));
        QVERIFY(f.waitIdle());
        // Once the upload is released, bob's post follows: two posts in all.
        QCOMPARE(f.transport->count(dmPost), 2);
    }

    // One line, then growing with each line up to five, then scrolling.
    void theFieldGrowsToFiveLines() {
        ComposerFixture f;
        QCOMPARE(f.field()->visibleLines(), 1);
        const int oneLine = f.field()->height();
        QList<int> heights{oneLine};
        QVERIFY(!f.field()->verticalScrollBar()->isVisible());
        // Adds a line each pass, from 2 to 7 lines, recording the field's height each time.
        for (int lines = 2; lines <= 7; ++lines) {
            f.type("\nline");
            f.settle();
            // Visible lines stop at maxLines, and the scroll bar appears only once there are more
            // lines than that.
            QCOMPARE(f.field()->visibleLines(), qMin(lines, ComposerTextField::maxLines));
            QCOMPARE(f.field()->verticalScrollBar()->isVisible(),
                     lines > ComposerTextField::maxLines);
            heights << f.field()->height();
        }
        // heights[i] is for i + 1 lines, so heights rise from 1 to 5 lines, and the heights at 5
        // and 7 lines are the same.
        for (int i = 1; i < 5; ++i) QVERIFY(heights[i] > heights[i - 1]);
        QCOMPARE(heights[6], heights[4]);
        QVERIFY(f.field()->verticalScrollBar()->maximum() > 0);
    }

    void theFieldsDirectionFollowsItsText_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("direction");
        // Rows cover text of either script under either language, leading digits, which set no
        // direction, and an empty field, which follows the hint's language.
        QTest::newRow("Persian text in English") << "en"
                                                 << "سلام" << int(Qt::RightToLeft);
        QTest::newRow("English text in Persian") << "fa"
                                                 << "hello" << int(Qt::LeftToRight);
        QTest::newRow("Persian text in Persian") << "fa"
                                                 << "سلام" << int(Qt::RightToLeft);
        QTest::newRow("digits first, then Persian") << "en"
                                                    << "12 سلام" << int(Qt::RightToLeft);
        QTest::newRow("empty in Persian: the hint's") << "fa"
                                                      << "" << int(Qt::RightToLeft);
        QTest::newRow("empty in English: the hint's") << "en"
                                                      << "" << int(Qt::LeftToRight);
    }
    void theFieldsDirectionFollowsItsText() {
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(int, direction);
        ComposerFixture f(language);
        f.type(text);
        f.settle();
        QCOMPARE(int(f.field()->textDirection()), direction);
        // The document's default text option carries the same direction as the widget.
        QCOMPARE(int(f.field()->document()->defaultTextOption().textDirection()), direction);
    }
};

DUNAP_TEST_MAIN(TestMessageInputBar)
#include "tst_message_input_bar.moc"

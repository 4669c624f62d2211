/*
 * Tests the send, edit, delete, quote, highlight and hub-event handling of ChatProvider through
 * ChatFixture, whose recording transport answers from a handler or from queued and held replies.
 * answerSends scripts a back-end in which uploads return numbered file ids and posts return the
 * stored message "new" with the posted text. Tests compare the request lines and bodies that went
 * out, the ids shown by messages(), the ids in the local cache and the number of changed
 * notifications. Held replies let a test change the composer, the reply target or the open chat
 * while a request is out, then check what the request used and where its result landed.
 */
#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "chat_fixture.h"
#include "core/utils/guarded_scope.h"
#include "support/test_environment.h"
#include "support/virtual_clock.h"

namespace {
// Request lines as RecordingTransport::lineOf(request, false) renders them, compared against the
// recorded ones.
const QString channelPost = QStringLiteral("POST /api/servers/s1/channels/c1/messages");
const QString dmPost = QStringLiteral("POST /api/direct-messages/messages");
const QString upload = QStringLiteral("POST /api/files/chat");

// Compact output, so that bodies compare byte for byte with the literals below.
QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
// Every field of the chip is derived from the id, so tests tell chips apart by id alone.
PendingAttachment file(const QString& id) {
    return PendingAttachment{id, id + ".txt", "text/plain", 1, id.toUtf8()};
}
// Chip ids in the order the composer holds them.
QStringList pendingIds(const ChatProvider& chat) {
    QStringList out;
    for (const PendingAttachment& a : chat.pendingAttachments()) out << a.id;
    return out;
}
// Uploads answer "f1", "f2", ... in order; posts answer the stored message "new".
void answerSends(ChatFixture& f, const QString& chat = QStringLiteral("c1")) {
    // The counter sits behind a shared_ptr, so the stored handler can increment it across calls:
    // the first upload answers "f1", the next "f2".
    auto uploads = std::make_shared<int>(0);
    f.transport->setHandler([uploads, chat](const HttpRequest& r) {
        const QString line = RecordingTransport::lineOf(r, false);
        // Checked before the generic POST branch, because the upload is a POST too.
        if (line == upload)
            return ScriptedReply::json(200, json({{"fileId", "f" + QString::number(++*uploads)}}));
        if (r.method == "POST") {
            // Message 500 of the chat is renamed "new", and its text is copied from the request so
            // a test can read back what was sent.
            QJsonObject m = ChatFixture::message(500, chat);
            m["id"] = "new";
            m["text"] = QJsonDocument::fromJson(r.body).object().value("text");
            return ScriptedReply::json(201, json(m));
        }
        // Any other request, such as the page load on opening a chat, gets messages 1 to 3.
        return ChatFixture::pageReply(1, 3, chat);
    });
}
using Action = std::function<QCoro::Task<void>(ChatProvider&)>;
}  // namespace
Q_DECLARE_METATYPE(Action)

class TestChatActions : public QObject {
    Q_OBJECT
  private slots:
    // direct picks a conversation or a channel, files are chip ids added before the send, sent is
    // the result, lines are the requests in order, and body is the last request's body. Text is
    // trimmed, and whitespace with no files sends nothing. Each file is uploaded before the post,
    // in order, and the returned ids fill attachmentFileIds.
    void send_data() {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("blanks without files send nothing")
            << false << " \n\t " << QStringList() << false << QStringList() << QByteArray();
        QTest::newRow("trimmed text")
            << false << "  hi  " << QStringList() << true << QStringList{channelPost}
            << QByteArray("{\"text\":\"hi\",\"attachmentFileIds\":[]}");
        QTest::newRow("a file without text posts an empty text")
            << false << "" << QStringList{"p1"} << true << QStringList{upload, channelPost}
            << QByteArray("{\"text\":\"\",\"attachmentFileIds\":[\"f1\"]}");
        QTest::newRow("files upload one after another, in order")
            << false << "x" << QStringList{"p1", "p2"} << true
            << QStringList{upload, upload, channelPost}
            << QByteArray("{\"text\":\"x\",\"attachmentFileIds\":[\"f1\",\"f2\"]}");
        // The body of a direct message carries the conversation and partner ids given to
        // setDmConversation.
        QTest::newRow("a direct message names the conversation and the partner")
            << true << "yo" << QStringList() << true << QStringList{dmPost}
            << QByteArray(
                   "{\"conversationId\":\"c1\",\"targetUserId\":\"u2\",\"text\":\"yo\","
                   "\"attachmentFileIds\":[]}");
    }
    void send() {
        QFETCH(bool, direct);
        QFETCH(QString, text);
        QFETCH(QStringList, files);
        QFETCH(bool, sent);
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, body);
        ChatFixture f;
        answerSends(f);
        // Opening the chat loads a page, which is why the transport is cleared before the send.
        runTask(direct ? f.chat->setDmConversation("c1", "u2") : f.chat->setChannel("s1", "c1"));
        for (const QString& id : files) f.chat->addPendingAttachment(file(id));
        f.transport->clear();
        QCOMPARE(runTask(f.chat->sendMessage(text)), sent);
        QStringList seen;
        for (const HttpRequest& r : f.transport->requests())
            seen << RecordingTransport::lineOf(r, false);
        QCOMPARE(seen, lines);
        if (!sent) return;
        // On success the stored reply heads the list and the cache, and the chips are cleared.
        QCOMPARE(f.transport->requests().last().body, body);
        QCOMPARE(f.ids().value(0), QString("new"));
        QVERIFY(f.chat->pendingAttachments().isEmpty());
        QCOMPARE(f.cachedIds("c1").value(0), QString("new"));
    }

    // With no channel or conversation set, sendMessage returns false without sending any request.
    void sendWithoutATargetSendsNothing() {
        ChatFixture f;
        QVERIFY(!runTask(f.chat->sendMessage("hi")));
        QVERIFY(f.transport->requests().isEmpty());
    }

    void aFailedSendKeepsWhatARetryNeeds_data() {
        QTest::addColumn<bool>("uploadFails");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("upload fails") << true << QStringList{upload};
        QTest::newRow("post fails") << false << QStringList{upload, channelPost};
    }
    // A 500 is queued for one line. When the upload fails the post never goes out, so one row
    // records one line and the other records two.
    void aFailedSendKeepsWhatARetryNeeds() {
        QFETCH(bool, uploadFails);
        QFETCH(QStringList, lines);
        ChatFixture f;
        answerSends(f);
        runTask(f.chat->setChannel("s1", "c1"));
        f.transport->clear();
        f.transport->queue(uploadFails ? upload : channelPost,
                           ScriptedReply::json(500, "{\"message\":\"no\"}"));
        f.chat->addPendingAttachment(file("p1"));
        // messages() is newest first, so first() is m3, by bob with "text 3".
        const ChatMessagePtr quoted = f.chat->messages().first();
        f.chat->setReplyingTo(quoted);
        QSignalSpy changed(f.chat.get(), &ChatProvider::changed);
        QVERIFY(!runTask(f.chat->sendMessage("hello")));
        // The failed send notifies exactly once and leaves the chips, the reply target and the
        // list as they were.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(f.transport->lines().size(), lines.size());
        QCOMPARE(pendingIds(*f.chat), QStringList{"p1"});
        QCOMPARE(f.chat->replyingTo(), quoted);
        QCOMPARE(f.ids(), ChatFixture::idRange(3, 1));
        // The retry uploads again and still goes out as a reply.
        QVERIFY(runTask(f.chat->sendMessage("hello")));
        // The retry uploads the chip again and prefixes the quote of m3; success then clears the
        // reply target.
        QCOMPARE(QJsonDocument::fromJson(f.transport->requests().last().body)["text"].toString(),
                 QString("> @bob: text 3\n\nhello"));
        QVERIFY(!f.chat->replyingTo());
    }

    // The quoted text is cut to 70 UTF-16 units, with "..." only when it is longer. 69 'a' plus a
    // pair is 71 units, and a cut at 70 would split the pair, so it is cut to 69. 68 'a', the pair
    // and "bc" make 72 units, and the first 70 keep the pair whole.
    void quote_data() {
        QTest::addColumn<QJsonValue>("text");
        QTest::addColumn<QString>("quote");
        const QString seventy(70, QLatin1Char('a'));
        const QString pair = QStringLiteral("\U0001F600");  // two UTF-16 units
        QTest::newRow("70 units whole") << QJsonValue(seventy) << seventy;
        QTest::newRow("71 units cut to 70") << QJsonValue(seventy + "b") << seventy + "...";
        QTest::newRow("a surrogate pair across the cut is not split")
            << QJsonValue(QString(69, 'a') + pair) << QString(69, 'a') + "...";
        QTest::newRow("a surrogate pair before the cut stays")
            << QJsonValue(QString(68, 'a') + pair + "bc") << QString(68, 'a') + pair + "...";
        // Each line break becomes one blank, trailing ones included: "a\nb\n" gives "a b ".
        QTest::newRow("line breaks become blanks") << QJsonValue("a\nb\n") << "a b ";
        QTest::newRow("no text") << QJsonValue() << "Attachment";
        QTest::newRow("empty text") << QJsonValue("") << "Attachment";
    }
    // The prefix is "> @<username>: <quote>" followed by a blank line, and a non-ASCII username
    // passes through unchanged.
    void quote() {
        QFETCH(QJsonValue, text);
        QFETCH(QString, quote);
        QJsonObject m = ChatFixture::message(1);
        m["text"] = text;
        m["username"] = "Zoë";
        QCOMPARE(ChatProvider::quotePrefix(ChatMessageDto::fromJson(m)),
                 "> @Zoë: " + quote + "\n\n");
    }

    // The text trims to empty, so the body text is the quote prefix alone, ending in its two line
    // breaks.
    void anAttachmentOnlyReplySendsTheQuoteAlone() {
        ChatFixture f;
        answerSends(f);
        runTask(f.chat->setChannel("s1", "c1"));
        f.chat->setReplyingTo(f.chat->messages().first());
        f.chat->addPendingAttachment(file("p1"));
        QVERIFY(runTask(f.chat->sendMessage("  ")));
        QCOMPARE(f.transport->requests().last().body,
                 QByteArray("{\"text\":\"> @bob: text 3\\n\\n\",\"attachmentFileIds\":[\"f1\"]}"));
    }

    // The send takes its chips when it starts. p1 gets "f0" from the released hold, and p2 then
    // gets "f1" from the handler's counter, which had not been used. p3, added during the upload,
    // is not sent.
    void chipsChangedDuringTheUploadDoNotChangeTheSend() {
        ChatFixture f;
        answerSends(f);
        runTask(f.chat->setChannel("s1", "c1"));
        f.chat->addPendingAttachment(file("p1"));
        f.chat->addPendingAttachment(file("p2"));
        f.transport->queue(upload, ScriptedReply::hold());
        auto sending = f.chat->sendMessage("x");
        // Waits until the upload is actually held before changing the composer.
        QVERIFY(f.waitHeld(1));
        f.chat->removePendingAttachment("p1");
        f.chat->addPendingAttachment(file("p3"));
        f.transport->release(ScriptedReply::json(200, "{\"fileId\":\"f0\"}"));
        QVERIFY(runTask(std::move(sending)));
        QCOMPARE(f.transport->requests().last().body,
                 QByteArray("{\"text\":\"x\",\"attachmentFileIds\":[\"f0\",\"f1\"]}"));
        // Only what was sent leaves the composer.
        QCOMPARE(pendingIds(*f.chat), QStringList{"p3"});
    }

    // The quote is read when the uploads are done, not when the send starts.
    void replyTargetAsItIsWhenTheUploadsEnd_data() {
        // Rows give the reply target at the start and the one left when the uploads end. The
        // expected texts keep "\\n" because they are compared with the raw JSON body, where a
        // newline is written escaped.
        QTest::addColumn<int>("before");  // index in messages() of the target at the start; -1 none
        QTest::addColumn<int>("after");   // the target set during the upload; -1 cleared
        QTest::addColumn<QString>("text");
        QTest::newRow("cancelled during the upload") << 0 << -1 << "x";
        QTest::newRow("chosen during the upload") << -1 << 0 << "> @bob: text 3\\n\\nx";
        // Index 1 of the newest-first list is m2, hence "text 2".
        QTest::newRow("another message chosen") << 0 << 1 << "> @bob: text 2\\n\\nx";
    }
    void replyTargetAsItIsWhenTheUploadsEnd() {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(QString, text);
        ChatFixture f;
        answerSends(f);
        runTask(f.chat->setChannel("s1", "c1"));
        if (before >= 0) f.chat->setReplyingTo(f.chat->messages().at(before));
        f.chat->addPendingAttachment(file("p1"));
        f.transport->queue(upload, ScriptedReply::hold());
        auto sending = f.chat->sendMessage("x");
        QVERIFY(f.waitHeld(1));
        if (after >= 0)
            f.chat->setReplyingTo(f.chat->messages().at(after));
        else
            f.chat->clearReplyingTo();
        f.transport->release(ScriptedReply::json(200, "{\"fileId\":\"f0\"}"));
        QVERIFY(runTask(std::move(sending)));
        QCOMPARE(QString::fromUtf8(f.transport->requests().last().body),
                 "{\"text\":\"" + text + "\",\"attachmentFileIds\":[\"f0\"]}");
        // A successful send clears the reply target whichever one it used.
        QVERIFY(!f.chat->replyingTo());
    }

    // The hub's echo of the post arrives first and is shown at once. The post's reply with the
    // same id "new" then replaces it, so one entry sits above m3 to m1.
    void theHubEchoBeforeTheReplyLeavesOneEntry() {
        ChatFixture f;
        answerSends(f);
        runTask(f.chat->setChannel("s1", "c1"));
        f.transport->queue(channelPost, ScriptedReply::hold());
        auto sending = f.chat->sendMessage("hi");
        QVERIFY(f.waitHeld(1));
        QJsonObject echo = ChatFixture::message(500);
        echo["id"] = "new";
        emit f.signalR->messageReceived(echo);
        QCOMPARE(f.ids().value(0), QString("new"));
        echo["text"] = "hi";
        f.transport->release(ScriptedReply::json(201, json(echo)));
        QVERIFY(runTask(std::move(sending)));
        QCOMPARE(f.ids(), QStringList{"new"} + ChatFixture::idRange(3, 1));
    }

    // The post for c1 is held while c2 opens and gets chip q1. When the reply lands, c2's list
    // stays as it was and only q1 remains among the chips, while c1's cache gains "new" at its
    // front.
    void aReplyAfterASwitchUpdatesOnlyTheCaches() {
        ChatFixture f;
        answerSends(f);
        runTask(f.chat->setChannel("s1", "c1"));
        f.chat->addPendingAttachment(file("p1"));
        f.transport->queue(channelPost, ScriptedReply::hold());
        auto sending = f.chat->sendMessage("hi");
        QVERIFY(f.waitHeld(1));
        runTask(f.chat->setChannel("s1", "c2"));
        f.chat->addPendingAttachment(file("q1"));
        const QStringList c2 = f.ids();
        QJsonObject stored = ChatFixture::message(500);
        stored["id"] = "new";
        f.transport->release(ScriptedReply::json(201, json(stored)));
        QVERIFY(runTask(std::move(sending)));
        QCOMPARE(f.ids(), c2);
        QCOMPARE(pendingIds(*f.chat), QStringList{"q1"});
        QCOMPARE(f.cachedIds("c1").value(0), QString("new"));
        // Reopening c1 with its page held shows the cached list with "new" before any fetch
        // returns. The empty page released afterwards ends the load.
        f.holdAll(ChatFixture::channelPath("s1", "c1"));
        auto back = f.chat->setChannel("s1", "c1");
        QCOMPARE(f.ids(), QStringList{"new"} + ChatFixture::idRange(3, 1));
        f.transport->release(ChatFixture::pageReply(1, 0));
        runTask(std::move(back));
    }

    // The page holds m1 to m50. A PUT for m2 answers m2 with the sent text, and any other PUT
    // answers message 80.
    void editReplacesInPlace() {
        ChatFixture f;
        f.transport->setHandler([](const HttpRequest& r) {
            if (r.method == "PUT") {
                QJsonObject m = ChatFixture::message(r.url.path().endsWith("m2") ? 2 : 80);
                m["text"] = QJsonDocument::fromJson(r.body)["text"];
                m["editedAt"] = "2026-02-01T00:00:00Z";
                return ScriptedReply::json(200, json(m));
            }
            return ChatFixture::pageReply(1, 50);
        });
        runTask(f.chat->setChannel("s1", "c1"));
        QSignalSpy changed(f.chat.get(), &ChatProvider::changed);
        // The edit text goes out untrimmed, unlike a send, and the change notifies once.
        QVERIFY(runTask(f.chat->editMessage("m2", " new text ")));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(f.transport->lines().last(),
                 QString("PUT /api/servers/s1/channels/c1/messages/m2"));
        QCOMPARE(f.transport->requests().last().body, QByteArray("{\"text\":\" new text \"}"));
        QCOMPARE(f.ids(), ChatFixture::idRange(50, 1));
        // Newest first, m2 sits at index 50 - 2 = 48, both in the list and in the cache.
        QCOMPARE(f.chat->messages().at(48)->text, std::optional<QString>(" new text "));
        // After a restart the edited message is still in its old place.
        QCOMPARE(f.cachedIds("c1"), ChatFixture::idRange(50, 1));
        QCOMPARE(CachedRecordsOf::messages(f.storage->cache(), "c1")->at(48)->text,
                 std::optional<QString>(" new text "));
        // An edit of a message the cache does not hold is not put first.
        runTask(f.chat->editMessage("m80", "z"));
        QCOMPARE(f.cachedIds("c1"), ChatFixture::idRange(50, 1));
    }

    // In a conversation the PUT uses the direct-messages path. A 403 notifies once and keeps m2's
    // old text at index 1.
    void aFailedEditChangesNothing() {
        ChatFixture f;
        f.transport->setHandler([](const HttpRequest& r) {
            return r.method == "PUT" ? ScriptedReply::json(403, "{\"message\":\"no\"}")
                                     : ChatFixture::pageReply(1, 3);
        });
        runTask(f.chat->setDmConversation("c1", "u2"));
        QSignalSpy changed(f.chat.get(), &ChatProvider::changed);
        QVERIFY(!runTask(f.chat->editMessage("m2", "x")));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(f.transport->lines().last(), QString("PUT /api/direct-messages/messages/m2"));
        QCOMPARE(f.chat->messages().at(1)->text, std::optional<QString>("text 2"));
    }

    // A conversation delete uses one path without a scope and always removes the message. A
    // channel delete adds ?scope=everyone or ?scope=me. The message stays, marked deleted, only
    // for everyone with an object reply; otherwise it is removed.
    void deleting_data() {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<bool>("forEveryone");
        QTest::addColumn<bool>("objectReply");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("softDeleted");  // else removed
        const QString dm = "DELETE /api/direct-messages/messages/m2";
        const QString channel = "DELETE /api/servers/s1/channels/c1/messages/m2";
        for (bool everyone : {true, false}) {
            for (bool object : {true, false}) {
                const QString name = QString(everyone ? "for everyone" : "for me") +
                                     (object ? ", object reply" : ", empty reply");
                QTest::newRow(qPrintable("conversation " + name))
                    << true << everyone << object << dm << false;
                QTest::newRow(qPrintable("channel " + name))
                    << false << everyone << object
                    << channel + (everyone ? "?scope=everyone" : "?scope=me")
                    << (everyone && object);
            }
        }
    }
    void deleting() {
        QFETCH(bool, direct);
        QFETCH(bool, forEveryone);
        QFETCH(bool, objectReply);
        QFETCH(QString, line);
        QFETCH(bool, softDeleted);
        ChatFixture f;
        // The object reply carries a deletion time, while the other answer is a bodiless 204.
        f.transport->setHandler([objectReply](const HttpRequest& r) {
            if (r.method != "DELETE") return ChatFixture::pageReply(1, 3);
            QJsonObject m = ChatFixture::message(2);
            m["deletedForEveryoneAt"] = "2026-02-01T00:00:00Z";
            return objectReply ? ScriptedReply::json(200, json(m)) : ScriptedReply::json(204);
        });
        runTask(direct ? f.chat->setDmConversation("c1", "u2") : f.chat->setChannel("s1", "c1"));
        QSignalSpy changed(f.chat.get(), &ChatProvider::changed);
        // The shown list and the cache must agree, and a single changed notification must fire.
        runTask(f.chat->deleteMessage("m2", forEveryone));
        QCOMPARE(f.transport->lines().last(), line);
        QCOMPARE(changed.size(), 1);
        const QStringList expected =
            softDeleted ? QStringList{"m3", "m2", "m1"} : QStringList{"m3", "m1"};
        QCOMPARE(f.ids(), expected);
        QCOMPARE(f.cachedIds("c1"), expected);
        if (softDeleted) {
            QVERIFY(f.chat->messages().at(1)->deletedForEveryoneAt);
            QVERIFY(
                CachedRecordsOf::messages(f.storage->cache(), "c1")->at(1)->deletedForEveryoneAt);
        }
    }

    // A transport failure notifies once and leaves both the shown list and the cache at m3 to m1.
    void aFailedDeleteChangesNothing() {
        ChatFixture f;
        f.transport->setHandler([](const HttpRequest& r) {
            return r.method == "DELETE" ? ScriptedReply::fail() : ChatFixture::pageReply(1, 3);
        });
        runTask(f.chat->setChannel("s1", "c1"));
        QSignalSpy changed(f.chat.get(), &ChatProvider::changed);
        runTask(f.chat->deleteMessage("m2", true));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(f.ids(), ChatFixture::idRange(3, 1));
        QCOMPARE(f.cachedIds("c1"), ChatFixture::idRange(3, 1));
    }

    // directOpen opens "c1" as a conversation or as a channel. Channel events change the shown
    // list only while a channel of that id is open, and conversation events only while a
    // conversation is. The caches are updated by chat id either way. The c2 cache starts as n2,
    // n1.
    void hubEvents_data() {
        QTest::addColumn<bool>("directOpen");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("cachedC1");
        QTest::addColumn<QStringList>("cachedC2");
        QTest::addColumn<bool>("notified");
        const QStringList three = ChatFixture::idRange(3, 1);
        const QStringList c2 = ChatFixture::idRange(2, 1, "n");
        // A delete payload with the flag and a time, still carrying m2's author and text.
        QJsonObject soft = ChatFixture::message(2);
        soft["isDeleted"] = true;
        soft["deletedForEveryoneAt"] = "2026-02-01T00:00:00Z";
        QJsonObject softWithoutTime = ChatFixture::message(2);  // its text still in it
        softWithoutTime["isDeleted"] = true;
        // Names the message by messageId instead of id.
        QJsonObject byMessageId{{"messageId", "m2"}, {"channelId", "c1"}};
        QJsonObject softByMessageId = byMessageId;
        // The flag is present but false.
        softByMessageId["isDeleted"] = false;
        QJsonObject edited = ChatFixture::message(2);
        edited["text"] = "edited";
        QJsonObject editedElsewhere = ChatFixture::message(9, "c2", "n");
        editedElsewhere["id"] = "n1";
        // The same message addressed by conversationId instead of channelId.
        QJsonObject dm = ChatFixture::message(7);
        dm.remove("channelId");
        dm["conversationId"] = "c1";

        QTest::newRow("received for the open channel goes first")
            << false << "messageReceived" << ChatFixture::message(4) << QStringList{"m4"} + three
            << QStringList{"m4"} + three << c2 << true;
        // m3 is already listed, so nothing changes and nothing notifies.
        QTest::newRow("received twice is listed once")
            << false << "messageReceived" << ChatFixture::message(3) << three << three << c2
            << false;
        QTest::newRow("received for another channel changes only its caches")
            << false << "messageReceived" << ChatFixture::message(5, "c2", "n") << three << three
            << QStringList{"n5"} + c2 << false;
        QTest::newRow("received for a channel while its id is open as a conversation")
            << true << "messageReceived" << ChatFixture::message(4) << three
            << QStringList{"m4"} + three << c2 << false;
        QTest::newRow("a direct message for the open conversation")
            << true << "directMessageReceived" << dm << QStringList{"m7"} + three
            << QStringList{"m7"} + three << c2 << true;
        QTest::newRow("a direct message while a channel with its id is open")
            << false << "directMessageReceived" << dm << three << QStringList{"m7"} + three << c2
            << false;
        QTest::newRow("updated replaces in place")
            << false << "messageUpdated" << edited << three << three << c2 << true;
        QTest::newRow("updated in another chat replaces only its cached copy")
            << false << "messageUpdated" << editedElsewhere << three << three << c2 << false;
        QTest::newRow("updated and not listed is not inserted")
            << false << "messageUpdated" << ChatFixture::message(9) << three << three << c2
            << false;
        QTest::newRow("deleted with isDeleted is replaced")
            << false << "messageDeletedForEveryone" << soft << three << three << c2 << true;
        QTest::newRow("deleted with isDeleted and no time is drawn deleted, without its words")
            << false << "messageDeletedForEveryone" << softWithoutTime << three << three << c2
            << true;
        QTest::newRow("deleted without isDeleted is removed")
            << false << "messageDeletedForEveryone"
            << QJsonObject{{"id", "m2"}, {"channelId", "c1"}} << QStringList{"m3", "m1"}
            << QStringList{"m3", "m1"} << c2 << true;
        QTest::newRow("deleted by messageId")
            << false << "messageDeletedForEveryone" << byMessageId << QStringList{"m3", "m1"}
            << QStringList{"m3", "m1"} << c2 << true;
        // Only the id and the flag (whatever its value): the held message is marked deleted,
        // keeping its author and time.
        QTest::newRow("a minimal delete marks the held message")
            << false << "messageDeletedForEveryone" << softByMessageId << three << three << c2
            << true;
        QTest::newRow("a minimal delete of an unknown message changes nothing")
            << false << "messageDeletedForEveryone"
            << QJsonObject{{"messageId", "m9"}, {"channelId", "c1"}, {"isDeleted", true}} << three
            << three << c2 << false;
        // Removes n1 from c2's cache only, leaving n2.
        QTest::newRow("deleted in another chat") << false << "messageDeletedForEveryone"
                                                 << QJsonObject{{"id", "n1"}, {"channelId", "c2"}}
                                                 << three << three << QStringList{"n2"} << false;
        QTest::newRow("deleted without a channel")
            << false << "messageDeletedForEveryone" << QJsonObject{{"id", "m2"}} << three << three
            << c2 << false;
        // The other person of a conversation edits or deletes: applied while it is open.
        QJsonObject dmEdited = edited;
        dmEdited.remove("channelId");
        dmEdited["conversationId"] = "c1";
        const QJsonObject dmDeleted{{"id", "m2"}, {"conversationId", "c1"}};
        QTest::newRow("a partner's edit in the open conversation replaces in place")
            << true << "directMessageUpdated" << dmEdited << three << three << c2 << true;
        QTest::newRow("a partner's edit while a channel with its id is open")
            << false << "directMessageUpdated" << dmEdited << three << three << c2 << false;
        QTest::newRow("a partner's delete in the open conversation removes it")
            << true << "directMessageDeletedForEveryone" << dmDeleted << QStringList{"m3", "m1"}
            << QStringList{"m3", "m1"} << c2 << true;
        QTest::newRow("a partner's delete by messageId")
            << true << "directMessageDeletedForEveryone"
            << QJsonObject{{"messageId", "m2"}, {"conversationId", "c1"}} << QStringList{"m3", "m1"}
            << QStringList{"m3", "m1"} << c2 << true;
        // Not shown while the channel is open, yet m2 still leaves the cached c1.
        QTest::newRow("a partner's delete while a channel with its id is open")
            << false << "directMessageDeletedForEveryone" << dmDeleted << three
            << QStringList{"m3", "m1"} << c2 << false;
    }
    void hubEvents() {
        QFETCH(bool, directOpen);
        QFETCH(QString, event);
        QFETCH(QJsonObject, payload);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, cachedC1);
        QFETCH(QStringList, cachedC2);
        QFETCH(bool, notified);
        ChatFixture f;
        // c2 paths answer an empty page and every other path answers m1 to m3.
        f.transport->setHandler([](const HttpRequest& r) {
            return r.url.path().contains("/c2/") ? ChatFixture::pageReply(1, 0)
                                                 : ChatFixture::pageReply(1, 3);
        });
        QList<ChatMessagePtr> other{ChatFixture::record(2, "c2", "n"),
                                    ChatFixture::record(1, "c2", "n")};
        // Seeds c2's cache newest first, without opening c2.
        runTask(CachedRecordsOf::saveMessages(f.storage->cache(), "c2", other));
        runTask(directOpen ? f.chat->setDmConversation("c1", "u2")
                           : f.chat->setChannel("s1", "c1"));
        QSignalSpy changed(f.chat.get(), &ChatProvider::changed);
        // Maps each event name to the fixture hub signal that carries it.
        if (event == "messageReceived") emit f.signalR->messageReceived(payload);
        if (event == "directMessageReceived") emit f.signalR->dmReceived(payload);
        if (event == "messageUpdated") emit f.signalR->messageUpdated(payload);
        if (event == "messageDeletedForEveryone") emit f.signalR->messageDeleted(payload);
        if (event == "directMessageUpdated") emit f.signalR->dmUpdated(payload);
        if (event == "directMessageDeletedForEveryone") emit f.signalR->dmDeleted(payload);
        QCOMPARE(f.ids(), shown);
        QCOMPARE(changed.size(), notified ? 1 : 0);
        // QTRY_COMPARE polls the event loop, so cache writes that finish after the signal returns
        // are awaited.
        QTRY_COMPARE(f.cachedIds("c1"), cachedC1);
        QCOMPARE(f.cachedIds("c2"), cachedC2);
        // A notified delete that carries the flag leaves m2 at index 1 with its author and time, a
        // deletion time and no text. This holds even when the payload kept the text or held only
        // an id.
        if (payload.contains("isDeleted") && notified) {
            const ChatMessagePtr deleted = f.chat->messages().at(1);
            QCOMPARE(deleted->id, QString("m2"));
            QVERIFY(deleted->deletedForEveryoneAt);
            QVERIFY(!deleted->text);
            QCOMPARE(deleted->userId, QString("u2"));
            QCOMPARE(deleted->createdAt, ChatFixture::record(2)->createdAt);
            QTRY_VERIFY(
                CachedRecordsOf::messages(f.storage->cache(), "c1")->at(1)->deletedForEveryoneAt);
        }
        // Notified updates replace m2's text in place with "edited".
        if (event.endsWith("Updated") && notified)
            QCOMPARE(f.chat->messages().at(1)->text, std::optional<QString>("edited"));
    }

    // A number where attachments should be makes both events fail to parse. Each failure reaches
    // the GuardedScope handler and leaves the list unchanged, and a valid event afterwards still
    // applies.
    void aMalformedPayloadFailsOnlyItsEvent() {
        ChatFixture f;
        QStringList reported;
        GuardedScope::setHandler([&](const QString& e, const QString&) { reported << e; });
        f.transport->setHandler([](const HttpRequest&) { return ChatFixture::pageReply(1, 3); });
        runTask(f.chat->setChannel("s1", "c1"));
        QJsonObject broken = ChatFixture::message(4);
        broken["attachments"] = 5;
        emit f.signalR->messageReceived(broken);
        emit f.signalR->messageUpdated(broken);
        QCOMPARE(reported.size(), 2);
        QCOMPARE(f.ids(), ChatFixture::idRange(3, 1));
        emit f.signalR->messageReceived(ChatFixture::message(4));
        QCOMPARE(f.ids(), ChatFixture::idRange(4, 1));
        GuardedScope::setHandler(nullptr);
    }

    // A highlight lasts 2 s from the latest call. m1 is highlighted at 0 and m2 at 1500 ms. At
    // 3000 ms m2 is still shown, and at 3500 ms, 2000 ms after it, it clears. One notification per
    // highlight plus one for the clear makes three, and no timer is left pending.
    void aNewHighlightRestartsTheTwoSeconds() {
        VirtualClock clock;
        ChatFixture f;
        QSignalSpy changed(f.chat.get(), &ChatProvider::changed);
        f.chat->highlightMessage("m1");
        clock.advance(std::chrono::milliseconds(1500));
        f.chat->highlightMessage("m2");
        clock.advance(std::chrono::milliseconds(1500));
        QCOMPARE(f.chat->highlightedMessageId(), std::optional<QString>("m2"));
        QCOMPARE(changed.size(), 2);
        clock.advance(std::chrono::milliseconds(500));
        QVERIFY(!f.chat->highlightedMessageId());
        QCOMPARE(changed.size(), 3);
        QCOMPARE(clock.pendingTimers(), 0);
    }

    // The repeated add and every other call notify once each, six in all, and removing p1 leaves
    // only p2.
    void replyTargetAndChips() {
        ChatFixture f;
        QSignalSpy changed(f.chat.get(), &ChatProvider::changed);
        f.chat->addPendingAttachment(file("p1"));
        f.chat->addPendingAttachment(file("p1"));
        f.chat->addPendingAttachment(file("p2"));
        f.chat->removePendingAttachment("p1");
        QCOMPARE(pendingIds(*f.chat), QStringList{"p2"});
        const ChatMessagePtr m = ChatFixture::record(1);
        f.chat->setReplyingTo(m);
        QCOMPARE(f.chat->replyingTo(), m);
        f.chat->clearReplyingTo();
        QVERIFY(!f.chat->replyingTo());
        QCOMPARE(changed.size(), 6);
    }
};

DUNAP_TEST_MAIN(TestChatActions)
#include "tst_chat_actions.moc"

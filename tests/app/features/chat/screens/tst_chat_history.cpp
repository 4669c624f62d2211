/*
 * Data-driven Qt test of the open chat's history: each row is an interleaving that drives the chat
 * provider against the in-process back-end and the scripted hub, then returns the ids the chat
 * must show, newest first. The test slot builds a fresh HistoryFixture per row, runs the
 * interleaving, compares shown() with its result and disconnects signalRService. An interleaving
 * that goes wrong partway returns a short description instead of ids, so the comparison fails and
 * prints it. Held faults (holdNext, waitHeld, releaseHeld) keep one request pending while hub
 * events, sends or chat switches happen, and then let it finish.
 */
#include <QApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "app/features/user/state/scope_fixture.h"
#include "core/widgets/dunap_floating_note.h"
#include "fake_backend/fake_community_state.h"
#include "features/chat/screens/chat_feed.h"
#include "features/chat/screens/composer_text_field.h"
#include "features/chat/screens/message_input_bar.h"
#include "features/chat/screens/message_item.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/screens/direct_messages_chat_view.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "support/cached_records.h"
#include "support/test_environment.h"

// The open chat against the in-process back-end (replies held where a case says so) and the
// scripted hub: alice reads "Atlas" (channels general and design) and talks to bob and carol.
struct HistoryFixture : ScopeFixture {
    // Ids set once by the constructor: two other users, the Atlas server, its two channels and the
    // conversations between userId and each of bob and carol.
    QString bob, carol, serverId, general, design, withBob, withCarol;

    // Only bob joins Atlas; carol is reachable only through her conversation. The hub is connected
    // last, after the community data exists.
    HistoryFixture() {
        FakeBackendModel& model = server.model();
        bob = model.addUser("bob", "secret1", "09120000002", "bob@example.com").id;
        carol = model.addUser("carol", "secret1", "09120000003", "carol@example.com").id;
        FakeServer& atlas = community().addServer(userId, QStringLiteral("Atlas"));
        community().addMember(atlas, bob);
        serverId = atlas.id;
        general = atlas.defaultChannelId;
        design = community().addChannel(atlas, QStringLiteral("design"), 1).id;
        withBob = community().conversationBetween(userId, bob).id;
        withCarol = community().conversationBetween(userId, carol).id;
        runTask(scope->signalRService().connect());
    }

    FakeCommunityState& community() { return server.model().community(); }
    ChatProvider& chat() { return scope->chatProvider(); }
    // The most recent scripted connection in hubs, which is the one later hub events go through.
    ScriptedHubConnection& hub() { return *hubs->last(); }

    // `count` messages (by bob unless said), stored without the hub telling anyone.
    void post(const QString& chatId, int count, bool direct = false, QString author = {}) {
        // An empty author means bob, so callers pass carol explicitly for her conversation.
        if (author.isEmpty()) author = bob;
        for (int i = 0; i < count; ++i)
            community().addMessage(chatId, direct, author, QStringLiteral("note %1").arg(i));
    }
    void hubEvent(const QString& name, const QJsonObject& payload) {
        // QVERIFY records the failure and returns from this helper only; the calling interleaving
        // goes on without the settle.
        QVERIFY(hub().emitEvent(name, {payload}));
        settle();
    }
    QString channelPath(const QString& channel) const {
        return "/api/servers/" + serverId + "/channels/" + channel + "/messages";
    }
    // The next request to `path` waits for releaseHeld(); with a status, it then fails.
    void holdNext(const QByteArray& method, const QString& path, int status = 0) {
        // times = 1 makes the fault apply to a single matching request; later requests to the same
        // path are answered normally.
        FakeFault fault;
        fault.method = method;
        fault.path = path;
        fault.hold = true;
        fault.status = status;
        fault.times = 1;
        server.faults().add(fault);
    }
    bool waitHeld(int count) {
        // Waits up to 5 s for exactly `count` held requests; false means the request never reached
        // the back-end.
        return QTest::qWaitFor([&] { return server.heldCount() == count; }, 5000);
    }
    void open(const QString& channel) { runTask(chat().setChannel(serverId, channel)); }
    void pageToTheEnd() {
        // Capped at ten loads, so a history that needs more pages stays incomplete and the
        // comparison fails.
        for (int i = 0; i < 10 && chat().hasMore(); ++i) runTask(chat().loadMoreMessages());
    }

    // The chat's whole history on the back-end, newest first.
    QStringList history(const QString& chatId) {
        QStringList out;
        for (const FakeMessage* m : community().messagesOf(chatId))
            if (!m->hiddenFor.contains(userId)) out.prepend(m->id);
        return out;
    }
    QStringList shown() {
        QStringList out;
        // In the provider's own order, which the rows expect to be newest first.
        for (const ChatMessagePtr& m : chat().messages()) out << m->id;
        return out;
    }
    QStringList cached(const QString& chatId) {
        QStringList out;
        // Empty when the cache holds no record for the chat.
        if (const auto list = CachedRecordsOf::messages(scope->storageService().cache(), chatId))
            for (const ChatMessagePtr& m : *list) out << m->id;
        return out;
    }
};

// Runs the interleaving and gives the ids the open chat must show, newest first.
using Interleaving = std::function<QStringList(HistoryFixture&)>;
// Registers the std::function type so QTest can store it in a data column.
Q_DECLARE_METATYPE(Interleaving)

namespace {

// Opens with 3 messages, then holds a reload while a hub message and the user's own send arrive.
// After release the feed must keep both, and within 20 s the cache must equal the full history.
QStringList hubMessageAndSendWhileTheLatestPageIsHeld(HistoryFixture& f) {
    f.post(f.general, 3);
    f.open(f.general);
    f.holdNext("GET", f.channelPath(f.general));
    auto reload = f.chat().loadMessages();
    // A one-element list of words cannot equal the ids, so QCOMPARE fails showing this text.
    if (!f.waitHeld(1)) return {"the latest page was not held"};
    f.hubEvent("messageReceived",
               f.community().messageJson(f.community().addMessage(f.general, false, f.bob, "hey")));
    runTask(f.chat().sendMessage(QStringLiteral("mine")));
    f.server.releaseHeld();
    runTask(std::move(reload));
    // Reopening shows them too: the caches keep what arrived meanwhile.
    const QStringList all = f.history(f.general);
    if (!QTest::qWaitFor([&] { return f.cached(f.general) == all; }, 20000))
        return QStringList{"cached:"} + f.cached(f.general);
    return all;
}

// After one older page all 60 must be loaded. 120 more arrive unannounced, the hub drops and
// reconnects, and a reload plus paging must yield all 180 in order.
QStringList outageThenReconnect(HistoryFixture& f) {
    f.post(f.general, 60);
    f.open(f.general);
    runTask(f.chat().loadMoreMessages());
    if (f.chat().messages().size() != 60) return {"not 60 held"};
    // Sent while the client was away: the hub told it nothing.
    f.post(f.general, 120);
    f.hub().dropAndReconnect();
    f.settle();
    // What the shell does on the reconnect.
    runTask(f.chat().loadMessages());
    f.pageToTheEnd();
    return f.history(f.general);
}

// A held older page of general must not land in design, nor be appended to general after general
// was reopened.
QStringList switchAwayAndBackWithAnOlderPageHeld(HistoryFixture& f) {
    f.post(f.general, 200);
    f.post(f.design, 70);
    f.open(f.general);
    runTask(f.chat().loadMoreMessages());
    f.holdNext("GET", f.channelPath(f.general));
    auto older = f.chat().loadMoreMessages();
    if (!f.waitHeld(1)) return {"the older page was not held"};
    // The other chat pages at once, whatever the first one still waits for.
    f.open(f.design);
    runTask(f.chat().loadMoreMessages());
    // One loadMoreMessages after opening design must already show all 70 of its messages.
    if (f.shown() != f.history(f.design)) return QStringList{"design:"} + f.shown();
    f.open(f.general);
    f.server.releaseHeld();
    // The stale older page finishes here, after general has been reopened.
    runTask(std::move(older));
    // Only the latest page, which paging then continues without a hole.
    const QStringList latest = f.history(f.general).mid(0, ChatProvider::pageSize);
    if (f.shown() != latest) return f.shown();
    f.pageToTheEnd();
    return f.history(f.general);
}

// A minimal delete for an unknown id must change nothing; one for the oldest shown message must
// mark it in place, keeping its author and time.
QStringList minimalDeletesOfAnUnknownAndAKnownMessage(HistoryFixture& f) {
    f.post(f.general, 70);
    f.open(f.general);
    // The last shown entry is the oldest of the first page.
    const ChatMessagePtr oldest = f.chat().messages().last();
    f.hubEvent("messageDeletedForEveryone",
               {{"messageId", "no-such-message"}, {"channelId", f.general}, {"isDeleted", true}});
    if (f.shown() != f.history(f.general).mid(0, ChatProvider::pageSize)) return f.shown();
    // The server marks it first, so later fetches return the deleted state too.
    f.community().message(oldest->id)->deletedForEveryoneAt = QDateTime::currentDateTimeUtc();
    f.hubEvent("messageDeletedForEveryone",
               {{"messageId", oldest->id}, {"channelId", f.general}, {"isDeleted", true}});
    const ChatMessagePtr marked = f.chat().messages().last();
    if (!marked->deletedForEveryoneAt || marked->userId != f.bob ||
        marked->createdAt != oldest->createdAt)
        return {"the known message was not marked in place"};
    // Paging goes on from the marked message's own time.
    f.pageToTheEnd();
    // Deleted messages stay in the history because only hiddenFor removes them.
    return f.history(f.general);
}

// The back-end's answer to the first GET is replaced by a page that lists each of the 3 messages
// twice; the feed must show each id once.
QStringList repeatedIdsInAPage(HistoryFixture& f) {
    f.post(f.general, 3);
    QJsonArray page;
    for (const FakeMessage* m : f.community().messagesOf(f.general)) {
        page << f.community().messageJson(*m);
        page << f.community().messageJson(*m);
    }
    FakeFault fault;
    fault.method = "GET";
    fault.path = f.channelPath(f.general);
    fault.status = 200;
    // With status 200 and a body, the fault answers the request itself instead of holding it.
    fault.body = QJsonDocument(page).toJson(QJsonDocument::Compact);
    fault.times = 1;
    f.server.faults().add(fault);
    f.open(f.general);
    return f.history(f.general);
}

// A direct-message send fails after the user has moved to another conversation. The text must not
// appear in carol's composer, and it must come back in bob's composer along with a floating note.
QStringList failedSendAfterSwitchingConversations(HistoryFixture& f) {
    f.post(f.withBob, 2, true);
    f.post(f.withCarol, 1, true, f.carol);
    DirectMessageProvider& dms = f.scope->directMessageProvider();
    runTask(dms.loadConversations());
    // Selects the conversation whose summary has this id; if none matches nothing is selected and
    // the wait times out after 5 s, returning false.
    const auto select = [&](const QString& id) {
        for (const DirectConversationSummaryDto& c : dms.conversations())
            if (c.id == id) dms.selectConversation(c);
        return QTest::qWaitFor(
            [&] { return f.chat().channelId() == id && !f.chat().isRefreshing(); }, 5000);
    };
    // The view is parented to the fixture's window, so it lives as long as the window.
    auto* view = new DirectMessagesChatView(*f.scope, f.window.get());
    view->resize(900, 600);
    view->show();
    if (!select(f.withBob)) return {"bob's conversation did not open"};
    // The same input bar and field serve every conversation, so the checks below read one widget
    // across switches.
    auto* composer = view->findChild<MessageInputBar*>();
    ComposerTextField* field = composer->textField();
    // The send is held and then answered with status 500, so it fails only after carol's
    // conversation is open.
    f.holdNext("POST", "/api/direct-messages/messages", 500);
    field->setFocus();
    QTest::keyClicks(field, "for bob");
    QTest::keyClick(field, Qt::Key_Return);
    if (!f.waitHeld(1)) return {"the send was not held"};
    if (!select(f.withCarol)) return {"carol's conversation did not open"};
    f.server.releaseHeld();
    if (!QTest::qWaitFor([&] { return !composer->isSending(); }, 5000)) return {"still sending"};
    f.settle();
    // carol's composer must be empty once the failed send has settled.
    if (!field->toPlainText().isEmpty()) return {"carol's composer holds: " + field->toPlainText()};
    if (f.shown() != f.history(f.withCarol)) return f.shown();
    // Back with bob, the text is there again, and the user is told.
    if (!select(f.withBob)) return {"bob's conversation did not open again"};
    f.settle();
    if (field->toPlainText() != QLatin1String("for bob"))
        return {"bob's composer holds: " + field->toPlainText()};
    if (!DunapFloatingNote::current(composer)) return {"the failure was not told"};
    return f.history(f.withBob);
}

QStringList editingAVeryLongMultiLineMessage(HistoryFixture& f) {
    // 3 × 13332 characters plus two newlines plus "yz" gives 39996 + 2 + 2 = 40000.
    const QString line(13332, QLatin1Char('x'));
    const QString text = line + "\n" + line + "\n" + line + "yz";  // 40 000 characters
    // Posted by the user themself, so the row offers editing.
    const QString id = f.community().addMessage(f.general, false, f.userId, text).id;
    f.open(f.general);
    auto* feed = new ChatFeed(*f.scope, QStringLiteral("general"), std::nullopt, f.window.get());
    feed->resize(900, 600);
    feed->show();
    f.settle();
    MessageItem* row = feed->messageRow(id);
    if (!row) return {"no row"};
    // Puts the row into its editor, the same state isEditing() reports.
    row->_editDisplayText();
    f.settle();
    // The caret starts after the whole text; Enter starts a fourth line there.
    QWidget* field = row->findChild<QWidget*>("message_edit_field");
    // Enter inside the editor must add a line break, not save; isEditing() below checks that the
    // editor stayed open.
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, "more");
    if (!row->isEditing()) return {"Enter left the editor"};
    row->findChild<QPushButton*>("message_edit_save")->click();
    if (!QTest::qWaitFor([&] { return !row->isEditing(); }, 5000)) return {"still editing"};
    const QString edited = text + "\nmore";
    // On mismatch only the saved length is reported, since the text is too long to print.
    if (f.community().message(id)->text != edited)
        return {"saved " + QString::number(f.community().message(id)->text.size())};
    if (f.chat().messages().first()->text != edited) return {"shown text differs"};
    return f.history(f.general);
}

// What the hub says happened to one message while a page is out, and what the server then
// holds. `removed`: gone for the user (no "isDeleted"); otherwise deleted for everyone with
// the whole message as payload, or only its id ("minimal").
enum class Undo { deleteWhole, deleteMinimal, remove, edit };

// Changes the server's copy first and then emits the hub event, so a page fetched afterwards
// agrees with the event.
void happenTo(HistoryFixture& f, const QString& id, Undo what) {
    FakeMessage* m = f.community().message(id);
    switch (what) {
        case Undo::deleteWhole: {
            m->deletedForEveryoneAt = QDateTime::currentDateTimeUtc();
            QJsonObject payload = f.community().messageJson(*m);
            payload.insert("isDeleted", true);
            f.hubEvent("messageDeletedForEveryone", payload);
            break;
        }
        case Undo::deleteMinimal:
            m->deletedForEveryoneAt = QDateTime::currentDateTimeUtc();
            f.hubEvent("messageDeletedForEveryone",
                       {{"messageId", id}, {"channelId", m->chatId}, {"isDeleted", true}});
            break;
        // A removal uses the key "id" instead of "messageId" and carries no "isDeleted"; hiddenFor
        // keeps it out of history().
        case Undo::remove:
            m->hiddenFor.insert(f.userId);
            f.hubEvent("messageDeletedForEveryone", {{"id", id}, {"channelId", m->chatId}});
            break;
        case Undo::edit:
            m->text = QStringLiteral("edited words");
            m->editedAt = QDateTime::currentDateTimeUtc();
            f.hubEvent("messageUpdated", f.community().messageJson(*m));
            break;
    }
}

// The shown and the cached copy of a message agree with what the server holds now.
QString agreesWithServer(HistoryFixture& f, const QString& chatId, const QString& id, Undo what) {
    const FakeMessage* m = f.community().message(id);
    const auto check = [&](const QList<ChatMessagePtr>& list, const char* where,
                           bool mustBeThere) -> QString {
        for (const ChatMessagePtr& shown : list) {
            if (shown->id != id) continue;
            // For a removal, any listed copy is wrong.
            if (what == Undo::remove) return QString(where) + ": removed message listed";
            if (what == Undo::edit && shown->text != m->text)
                return QString(where) + ": text " + shown->text.value_or("<none>");
            // A deleted copy must have no text and a deletion time.
            if (what != Undo::edit && (shown->text || !shown->deletedForEveryoneAt))
                return QString(where) + ": not shown deleted: " + shown->text.value_or("<none>");
            return {};
        }
        // Absence is fine for a removal, and for the cache, which need not hold the message.
        return what == Undo::remove || !mustBeThere ? QString() : QString(where) + ": missing";
    };
    // The provider's list must contain the message unless it was removed.
    if (QString e = check(f.chat().messages(), "shown", true); !e.isEmpty()) return e;
    // Older pages are not cached; what is cached must not bring the words back.
    if (const auto cached = CachedRecordsOf::messages(f.scope->storageService().cache(), chatId))
        if (QString e = check(*cached, "cached", false); !e.isEmpty()) return e;
    return {};
}

// The message is added without a hub event, so the held reload is the client's first sight of it,
// and the hub's change lands before that page does.
QStringList undoneWhileTheLatestPageIsOut(HistoryFixture& f, Undo what) {
    f.post(f.general, 3);
    f.open(f.general);
    // Posted while the client looked away: the hub said nothing of it.
    const QString id = f.community().addMessage(f.general, false, f.bob, "secret words").id;
    f.holdNext("GET", f.channelPath(f.general));
    auto reload = f.chat().loadMessages();
    if (!f.waitHeld(1)) return {"the latest page was not held"};
    happenTo(f, id, what);
    f.server.releaseHeld();
    runTask(std::move(reload));
    if (QString e = agreesWithServer(f, f.general, id, what); !e.isEmpty()) return {e};
    // Every reopen shows the same.
    f.open(f.design);
    f.open(f.general);
    if (QString e = agreesWithServer(f, f.general, id, what); !e.isEmpty())
        return {"reopened " + e};
    return f.history(f.general);
}

// Here the changed message is already known only from the server's older page, which is held while
// the hub reports the change.
QStringList undoneWhileAnOlderPageIsOut(HistoryFixture& f, Undo what) {
    f.post(f.general, 70);
    f.open(f.general);
    // With 70 messages the entry at index 5 falls outside the first page, so it arrives only with
    // the held older page.
    const QString id = f.community().messagesOf(f.general).at(5)->id;  // in the older page
    f.holdNext("GET", f.channelPath(f.general));
    auto older = f.chat().loadMoreMessages();
    if (!f.waitHeld(1)) return {"the older page was not held"};
    happenTo(f, id, what);
    f.server.releaseHeld();
    runTask(std::move(older));
    if (QString e = agreesWithServer(f, f.general, id, what); !e.isEmpty()) return {e};
    return f.history(f.general);
}

}  // namespace

class TestChatHistory : public QObject {
    Q_OBJECT
  private slots:
    // Runs once before any row.
    void initTestCase() { ScopeFixture::prepareApplication(); }

    void theFeedShowsOneUnbrokenHistory_data() {
        QTest::addColumn<Interleaving>("interleaving");
        QTest::newRow("a hub message and a send while the latest page is held")
            << Interleaving(hubMessageAndSendWhileTheLatestPageIsHeld);
        QTest::newRow("120 messages during an outage, then a reconnect")
            << Interleaving(outageThenReconnect);
        QTest::newRow("A, B (paging) and A again with an older page of A held")
            << Interleaving(switchAwayAndBackWithAnOlderPageHeld);
        QTest::newRow("minimal deletes for an unknown and a known id")
            << Interleaving(minimalDeletesOfAnUnknownAndAKnownMessage);
        QTest::newRow("repeated ids in a page") << Interleaving(repeatedIdsInAPage);
        QTest::newRow("a failed send after switching conversations")
            << Interleaving(failedSendAfterSwitchingConversations);
        QTest::newRow("editing a 40 000-character three-line message")
            << Interleaving(editingAVeryLongMultiLineMessage);
        // Each of the four changes yields two rows, one per held page, added after the seven fixed
        // rows.
        const std::pair<const char*, Undo> undos[] = {{"deleted for everyone", Undo::deleteWhole},
                                                      {"deleted by id only", Undo::deleteMinimal},
                                                      {"removed", Undo::remove},
                                                      {"edited", Undo::edit}};
        for (const auto& [name, what] : undos) {
            QTest::addRow("an unheld message %s while the latest page is out", name)
                << Interleaving([what = what](HistoryFixture& f) {
                       return undoneWhileTheLatestPageIsOut(f, what);
                   });
            QTest::addRow("a message of an older page %s while that page is out", name)
                << Interleaving([what = what](HistoryFixture& f) {
                       return undoneWhileAnOlderPageIsOut(f, what);
                   });
        }
    }
    void theFeedShowsOneUnbrokenHistory() {
        QFETCH(Interleaving, interleaving);
        // A new fixture per row, so no row sees another's back-end, hub or cache.
        HistoryFixture f;
        const QStringList expected = interleaving(f);
        QCOMPARE(f.shown(), expected);
        // Ends the hub connection opened by the fixture's constructor.
        runTask(f.scope->signalRService().disconnect());
    }
};

DUNAP_TEST_MAIN(TestChatHistory)
#include "tst_chat_history.moc"

/*
 * Tests the direct-message provider against a recording HTTP transport, a real storage service and
 * a scripted SignalR hub. Each test builds a DmFixture, which signs in as u1, seeds any stored
 * unread counts, connects the SignalR service and only then creates the provider, so the provider
 * starts with those counts and a live hub. Tests drive the provider with hub signals (dmReceived,
 * conversationUpdated) and with direct calls. List replies are scripted as immediate, queued or
 * held and released later, which lets the tests check unread counting, overlapping reloads, the
 * cache, group joins and leaves, and sign-out.
 */
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include "app/core/network/api_fixture.h"
#include "core/network/signalr_service.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "support/cached_records.h"
#include "support/scripted_hub_connection.h"
#include "support/test_environment.h"

namespace {
// The request line the transport records for a list fetch; listRequests counts how many times it
// was sent.
const QString listLine = QStringLiteral("GET /api/direct-messages/conversations");

// The partner defaults to u2, not the signed-in u1, so a message from the partner counts as coming
// from the other person; no lastMessage is set here.
QJsonObject conversation(const QString& id, const QString& partner = QStringLiteral("u2")) {
    return {{"id", id},
            {"partner", QJsonObject{{"userId", partner}, {"username", "name of " + partner}}},
            {"createdAt", "2026-01-01T10:00:00Z"},
            {"lastMessageAt", "2026-01-01T11:00:00Z"}};
}
// A 200 reply whose body is a compact JSON array of conversations in the given order, so the
// provider's list order can be compared with ids directly.
ScriptedReply list(const QStringList& ids) {
    QJsonArray out;
    for (const QString& id : ids) out.append(conversation(id));
    return ScriptedReply::json(200, QJsonDocument(out).toJson(QJsonDocument::Compact));
}
// Reads the same JSON through the DTO reader, so a selected summary carries the same id as the
// list entries built from it.
DirectConversationSummaryDto summary(const QString& id) {
    return DirectConversationSummaryDto::fromJson(conversation(id));
}
// What the store holds for the signed-in user.
QJsonObject storedCounts(StorageService& storage) {
    // Copies the stored hash into a JSON object so a whole QCOMPARE against an object literal
    // works, and value(key).toInt() reads a missing key as 0.
    QJsonObject counts;
    const QHash<QString, int> stored = storage.getDmUnreads();
    for (auto it = stored.begin(); it != stored.end(); ++it) counts.insert(it.key(), it.value());
    return counts;
}
}  // namespace
// Lets ScriptedReply be a data column in anOlderReplyArrivingLateIsDropped_data.
Q_DECLARE_METATYPE(ScriptedReply)

// A DirectMessageProvider over a recording transport, a real store and a connected scripted hub.
struct DmFixture : ApiFixture {
    DirectMessagesApi api_{*api};
    // Shared with the SignalR service it is passed to; last() returns the most recent connection,
    // whose invocations groupCalls reads.
    std::shared_ptr<ScriptedHubConnectionFactory> hubs =
        std::make_shared<ScriptedHubConnectionFactory>();
    std::unique_ptr<SignalRService> signalR;
    std::unique_ptr<DirectMessageProvider> dms;

    explicit DmFixture(const QHash<QString, int>& stored = {}) {
        signIn("access", "refresh");  // the signed-in user is "u1"
        // Seeded before the provider is constructed, so the provider reads these counts at start,
        // as the selecting test checks with " D1".
        if (!stored.isEmpty()) runTask(storage->setDmUnreads(stored));
        // The token callback ignores the requested lifetime and always yields "access".
        signalR = std::make_unique<SignalRService>(
            storage.get(),
            [](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
                co_return QStringLiteral("access");
            },
            hubs);
        // Connected before the provider exists, so every JoinConversation and LeaveConversation
        // the provider sends is recorded on this connection.
        runTask(signalR->connect());
        dms = std::make_unique<DirectMessageProvider>(api_, *storage, *signalR);
    }
    QStringList ids() const {
        QStringList out;
        for (const auto& c : dms->conversations()) out << c.id;
        return out;
    }
    // "JoinConversation d1" for each group invocation, in order.
    QStringList groupCalls() const {
        QStringList out;
        for (const auto& i : hubs->last()->invocations)
            if (i.method.endsWith("Conversation"))
                out << i.method + " " + i.arguments.at(0).toString();
        return out;
    }
    int listRequests() const { return transport->count(listLine); }
};

class TestDirectMessageProvider : public QObject {
    Q_OBJECT
  private slots:
    // payload is the hub message, key is the normalised conversation key to look up, count is how
    // many unread it adds, and reloads is how many list fetches it starts.
    void aReceivedMessage_data() {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("reloads");
        QTest::newRow("another conversation counts")
            << QJsonObject{{"conversationId", "d2"}, {"senderId", "u2"}} << "d2" << 1 << 1;
        // "D1" still matches the selected d1, so the id comparison ignores case; the open
        // conversation gains no unread but is still reloaded.
        QTest::newRow("the selected conversation reloads without counting")
            << QJsonObject{{"conversationId", "D1"}, {"senderId", "u2"}} << "d1" << 0 << 1;
        // The list's preview shows the own message too.
        QTest::newRow("the own echo counts nothing and reloads")
            << QJsonObject{{"conversationId", "d2"}, {"senderId", "U1"}} << "d2" << 0 << 1;
        QTest::newRow("the own echo named by userId counts nothing and reloads")
            << QJsonObject{{"conversationId", "d2"}, {"userId", "u1"}} << "d2" << 0 << 1;
        // With no conversationId, the id is taken from channelId, and failing that from id.
        QTest::newRow("named only by channelId")
            << QJsonObject{{"channelId", "d3"}, {"senderId", "u2"}} << "d3" << 1 << 1;
        QTest::newRow("named only by id") << QJsonObject{{"id", "d4"}} << "d4" << 1 << 1;
        // A JSON null conversationId is treated as absent, so channelId is used.
        QTest::newRow("a null conversationId falls back")
            << QJsonObject{{"conversationId", QJsonValue()}, {"channelId", "d3"}} << "d3" << 1 << 1;
        // " D2 " is trimmed and lowercased to d2, so it adds to the two unread already stored
        // there.
        QTest::newRow("case and blanks count under one key")
            << QJsonObject{{"conversationId", " D2 "}, {"senderId", "u2"}} << "d2" << 1 << 1;
        // Without any id the message is dropped: no count and no reload; key "" reads back 0.
        QTest::newRow("no conversation is ignored")
            << QJsonObject{{"senderId", "u2"}, {"text", "x"}} << "" << 0 << 0;
    }
    void aReceivedMessage() {
        QFETCH(QJsonObject, payload);
        QFETCH(QString, key);
        QFETCH(int, count);
        QFETCH(int, reloads);
        // With d2 at 2, "another conversation counts" expects 2 + 1 = 3 for d2, while a key other
        // than d2 starts from 0.
        DmFixture f({{"d2", 2}});  // d2 had two unread before
        // Every request, the list and any others alike, gets the same d1,d2 list.
        f.transport->setHandler([](const HttpRequest&) { return list({"d1", "d2"}); });
        f.dms->selectConversation(summary("d1"));
        // Clears the requests made so far so listRequests counts only what the hub message starts.
        f.transport->clear();
        emit f.signalR->dmReceived(payload);
        const int expected = (key == "d2" ? 2 : 0) + count;
        QCOMPARE(f.dms->getUnreadCount(key), expected);
        // QTRY because the reload runs after the signal handler returns.
        QTRY_COMPARE(f.listRequests(), reloads);
        // Only rows that add a count check storage, where the new total must already be written.
        if (count > 0) QCOMPARE(storedCounts(*f.storage).value(key).toInt(), expected);
        if (reloads) QTRY_COMPARE(f.ids(), QStringList({"d1", "d2"}));
    }

    // Messages that came while the hub was down or the client closed: a reload counts a
    // conversation whose last message is new, from the other person and not open.
    void aReloadCountsWhatTheHubNeverTold_data() {
        // beforeLast "" means d2 has no lastMessage in the first reply; a "mine:" prefix makes the
        // user u1 the sender and is removed from the message id.
        QTest::addColumn<QString>("beforeLast");  // d2's last message in the list held before
        QTest::addColumn<QString>("nowLast");     // in the reply; "mine:" sent by the user
        QTest::addColumn<int>("stored");          // d2's count before
        QTest::addColumn<int>("count");
        // A changed last-message id from u2 on a conversation that is not open adds one unread.
        QTest::newRow("a new last message") << "a"
                                            << "b" << 0 << 1;
        QTest::newRow("the first message") << ""
                                           << "b" << 0 << 1;
        QTest::newRow("the same last message") << "a"
                                               << "a" << 0 << 0;
        QTest::newRow("the user's own") << "a"
                                        << "mine:b" << 0 << 0;
        // A conversation that already has a count keeps 3 rather than gaining one more from the
        // reload.
        QTest::newRow("already counted") << "a"
                                         << "b" << 3 << 3;
    }
    void aReloadCountsWhatTheHubNeverTold() {
        QFETCH(QString, beforeLast);
        QFETCH(QString, nowLast);
        QFETCH(int, stored);
        QFETCH(int, count);
        // Builds d1 and d2 with the given last-message ids; for example "mine:b" becomes id "b"
        // with senderId "u1".
        const auto listWith = [](const QString& d1Last, const QString& d2Last) {
            QJsonArray out;
            for (const auto& [id, last] :
                 {std::pair(QString("d1"), d1Last), std::pair(QString("d2"), d2Last)}) {
                QJsonObject c = conversation(id);
                if (!last.isEmpty()) {
                    const bool mine = last.startsWith("mine:");
                    c["lastMessage"] = QJsonObject{{"id", mine ? last.mid(5) : last},
                                                   {"senderId", mine ? "u1" : "u2"},
                                                   {"text", "hi"},
                                                   {"createdAt", "2026-01-01T11:00:00Z"}};
                }
                out << c;
            }
            return ScriptedReply::json(200, QJsonDocument(out).toJson(QJsonDocument::Compact));
        };
        // Storage is seeded only for a nonzero count, so the zero rows start with no stored key.
        DmFixture f(stored ? QHash<QString, int>{{"d2", stored}} : QHash<QString, int>{});
        f.transport->queue(listLine, listWith("x", beforeLast));
        runTask(f.dms->loadConversations());
        // The first load only takes the baseline and does not change the seeded count.
        QCOMPARE(f.dms->getUnreadCount("d2"), stored);
        // first() is d1 because the reply lists d1 before d2.
        f.dms->selectConversation(f.dms->conversations().first());  // d1 is open
        // The hub was down: both conversations got a new message meanwhile.
        f.transport->queue(listLine, listWith("y", nowLast));
        runTask(f.dms->loadConversations());
        QCOMPARE(f.dms->getUnreadCount("d2"), count);
        // d1 also got a new last message ("x" to "y"), but it is open, so it stays at 0.
        QCOMPARE(f.dms->getUnreadCount("d1"), 0);
        // Storage is checked only when the reload changed the count; the "already counted" row
        // must leave it at 3.
        if (count != stored) QCOMPARE(storedCounts(*f.storage).value("d2").toInt(), count);
    }

    // Five messages each add one unread right away and each start a reload; none of the five
    // overlapping list replies may reset or recount d2.
    void aBurstCountsEveryMessageWhileReloadsOverlap() {
        DmFixture f;
        f.transport->setHandler([](const HttpRequest&) { return ScriptedReply::hold(); });
        for (int i = 0; i < 5; ++i)
            emit f.signalR->dmReceived({{"conversationId", "d2"}, {"senderId", "u2"}});
        // All five are counted before any list reply has arrived.
        QCOMPARE(f.dms->getUnreadCount("d2"), 5);
        QVERIFY(QTest::qWaitFor([&] { return f.transport->heldCount() == 5; }, 5000));
        // Each held request gets a list with d2 and no lastMessage, so no reload adds a count of
        // its own.
        for (int i = 0; i < 5; ++i) f.transport->release(list({"d2"}));
        QTRY_VERIFY(!f.dms->isLoading());
        QCOMPARE(storedCounts(*f.storage).value("d2").toInt(), 5);
    }

    // The late reply of the older load is either a list or a failure; neither may reach the
    // provider's state.
    void anOlderReplyArrivingLateIsDropped_data() {
        QTest::addColumn<ScriptedReply>("late");
        QTest::newRow("an older list") << list({"old"});
        QTest::newRow("an older failure") << ScriptedReply::fail();
    }
    void anOlderReplyArrivingLateIsDropped() {
        QFETCH(ScriptedReply, late);
        DmFixture f;
        // The first list request is held; later ones are answered at once by the handler.
        f.transport->queue(listLine, ScriptedReply::hold());
        f.transport->setHandler([](const HttpRequest&) { return list({"new", "d1"}); });
        // Started but not awaited, so this older load waits on the held request while the newer
        // load completes.
        auto stale = f.dms->loadConversations();
        QVERIFY(QTest::qWaitFor([&] { return f.transport->heldCount() == 1; }, 5000));
        runTask(f.dms->loadConversations());
        QCOMPARE(f.ids(), QStringList({"new", "d1"}));
        QVERIFY(!f.dms->isLoading());
        // Attached after the newer load, so it records only what the late reply causes.
        QSignalSpy changed(f.dms.get(), &DirectMessageProvider::changed);
        f.transport->release(late);
        runTask(std::move(stale));
        QCOMPARE(f.ids(), QStringList({"new", "d1"}));
        QCOMPARE(changed.size(), 0);
        // The cache still starts with "new", so the stale reply was not written there either.
        QCOMPARE(CachedRecordsOf::conversations(f.storage->cache()).value(0).id, QString("new"));
    }

    // A list already in the cache shows as soon as loading starts, and the network reply replaces
    // both the list and the cache.
    void theCachedListShowsBeforeTheReply() {
        DmFixture f;
        runTask(
            CachedRecordsOf::saveConversations(f.storage->cache(), {summary("c1"), summary("c2")}));
        f.transport->setHandler([](const HttpRequest&) { return ScriptedReply::hold(); });
        QList<QStringList> seen;
        connect(f.dms.get(), &DirectMessageProvider::changed, [&] { seen << f.ids(); });
        auto loading = f.dms->loadConversations();
        // Two changed notifications, both already showing the cached c1,c2, arrive before
        // loadConversations first suspends.
        QCOMPARE(seen, QList<QStringList>({{"c1", "c2"}, {"c1", "c2"}}));
        QVERIFY(f.dms->isLoading());
        QVERIFY(QTest::qWaitFor([&] { return f.transport->heldCount() == 1; }, 5000));
        f.transport->release(list({"c3"}));
        runTask(std::move(loading));
        QCOMPARE(f.ids(), QStringList{"c3"});
        QVERIFY(!f.dms->isLoading());
        // QTRY because the cache write may finish after the load returns; one entry means c3
        // replaced c1,c2.
        QTRY_COMPARE(CachedRecordsOf::conversations(f.storage->cache()).size(), 1);
    }

    // A 500 reply leaves the earlier list in place and ends loading, with exactly two change
    // notifications during the failed load.
    void aFailedListKeepsTheList() {
        DmFixture f;
        f.transport->setHandler([](const HttpRequest&) { return list({"c1"}); });
        runTask(f.dms->loadConversations());
        f.transport->setHandler([](const HttpRequest&) { return ScriptedReply::json(500); });
        QSignalSpy changed(f.dms.get(), &DirectMessageProvider::changed);
        runTask(f.dms->loadConversations());
        QCOMPARE(f.ids(), QStringList{"c1"});
        QVERIFY(!f.dms->isLoading());
        QCOMPARE(changed.size(), 2);
    }

    void selecting() {
        DmFixture f({{"d1", 3}});
        // The key is trimmed and lowercased on lookup, and the count was read from storage when
        // the provider was created.
        QCOMPARE(f.dms->getUnreadCount(" D1"), 3);  // read back at start
        QSignalSpy changed(f.dms.get(), &DirectMessageProvider::changed);
        f.dms->selectConversation(summary("d1"));
        QCOMPARE(f.dms->getUnreadCount("d1"), 0);
        QCOMPARE(storedCounts(*f.storage), QJsonObject({{"d1", 0}}));
        QCOMPARE(changed.size(), 2);  // the count, the selection
        // Again: no leave, no join, no notification.
        f.dms->selectConversation(summary("d1"));
        QCOMPARE(changed.size(), 2);
        // Without a count nothing is stored.
        f.storage->settings().remove(StorageKeys::unreadDmCounts);
        f.dms->selectConversation(summary("d2"));
        QVERIFY(!f.storage->settings().contains(StorageKeys::unreadDmCounts));
        QCOMPARE(f.dms->selectedConversation()->id, QString("d2"));
        // QTRY because hub invocations are sent asynchronously; switching from d1 to d2 leaves d1
        // before joining d2.
        QTRY_COMPARE(f.groupCalls(), QStringList({"JoinConversation d1", "LeaveConversation d1",
                                                  "JoinConversation d2"}));
        // Disposing leaves the open conversation's group and stops counting, so the later d5
        // message stays at 0.
        f.dms->dispose();
        QTRY_COMPARE(f.groupCalls().last(), QString("LeaveConversation d2"));
        emit f.signalR->dmReceived({{"conversationId", "d5"}});
        QCOMPARE(f.dms->getUnreadCount("d5"), 0);
    }

    void openingAConversationWithAUser_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("ids");
        // A conversation with the user that is already listed is swapped for the reply at its
        // index; an unknown one is put at the front.
        QTest::newRow("an existing one is replaced in place")
            << "d2" << QStringList{"d1", "d2", "d3"};
        QTest::newRow("a new one goes first") << "d9" << QStringList{"d9", "d1", "d2", "d3"};
    }
    void openingAConversationWithAUser() {
        QFETCH(QString, id);
        QFETCH(QStringList, ids);
        DmFixture f;
        // Only the request for user u7 gets the single conversation; every other request gets the
        // d1,d2,d3 list.
        f.transport->setHandler([id](const HttpRequest& r) {
            if (r.url.path() == "/api/direct-messages/users/u7")
                return ScriptedReply::json(
                    200, QJsonDocument(conversation(id, "u7")).toJson(QJsonDocument::Compact));
            return list({"d1", "d2", "d3"});
        });
        runTask(f.dms->loadConversations());
        const auto opened = runTask(f.dms->openConversationWithUser("u7"));
        QCOMPARE(opened.id, id);
        QCOMPARE(f.ids(), ids);
        // The entry at the opened id's position is the reply itself, whose partner is u7 and not
        // the list's u2.
        QCOMPARE(f.dms->conversations().at(ids.indexOf(id)).partner.userId, QString("u7"));
        QCOMPARE(f.dms->selectedConversation()->id, id);
        // The list is not written to the cache here.
        QCOMPARE(CachedRecordsOf::conversations(f.storage->cache()).size(), 3);
    }

    // A 404 from the open request is thrown to the caller, and no conversation becomes selected.
    void openingFailsTowardsTheCaller() {
        DmFixture f;
        f.transport->setHandler([](const HttpRequest&) {
            return ScriptedReply::json(404, "{\"message\":\"USER_NOT_FOUND\"}");
        });
        QVERIFY_THROWS_EXCEPTION(std::exception, runTask(f.dms->openConversationWithUser("u7")));
        QVERIFY(!f.dms->selectedConversation());
    }

    // One conversationUpdated signal starts exactly one list fetch.
    void conversationUpdatedReloads() {
        DmFixture f;
        f.transport->setHandler([](const HttpRequest&) { return list({"d1"}); });
        emit f.signalR->conversationUpdated();
        QTRY_COMPARE(f.ids(), QStringList{"d1"});
        QCOMPARE(f.listRequests(), 1);
    }

    // Sign-out clears the list, the selection, the counts and the loading flag, and a load still
    // in flight must not refill the list when its reply arrives.
    void signOutDropsTheUsersConversations() {
        DmFixture f({{"d1", 4}});
        f.transport->setHandler([](const HttpRequest&) { return list({"d1"}); });
        runTask(f.dms->loadConversations());
        f.dms->selectConversation(summary("d2"));
        f.transport->setHandler([](const HttpRequest&) { return ScriptedReply::hold(); });
        auto late = f.dms->loadConversations();
        QVERIFY(QTest::qWaitFor([&] { return f.transport->heldCount() == 1; }, 5000));
        f.dms->onSignedOut();
        QVERIFY(f.dms->conversations().isEmpty());
        QVERIFY(!f.dms->selectedConversation());
        QVERIFY(f.dms->unreadCounts().isEmpty());
        QVERIFY(!f.dms->isLoading());
        // The released reply lists d1 again; the list staying empty shows the provider dropped the
        // stale load.
        f.transport->release(list({"d1"}));
        runTask(std::move(late));
        QVERIFY(f.dms->conversations().isEmpty());
    }
};

DUNAP_TEST_MAIN(TestDirectMessageProvider)
#include "tst_direct_message_provider.moc"

/*
 * Qt Test suite that drives a ChatProvider through ChatFixture, whose scripted transport answers
 * each request from a handler and can hold requests until the test releases a reply. The tests
 * cover opening channels and direct conversations, the latest page, older pages, replies that
 * arrive after a switch, and sign out, and they check the shown ids, the flags and the cache.
 * Tests whose name ends in _data fill rows that the matching test reads with QFETCH, and Step lets
 * a row carry a coroutine action on the provider. Holding and releasing requests lets a test
 * interleave a second action while the first load is still waiting.
 */
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <functional>

#include "chat_fixture.h"
#include "support/test_environment.h"

namespace {
// Snapshot of everything the provider exposes about loading, so one equality check shows that a
// stale reply changed none of it; the defaulted operator== compares all five members.
struct Flags {
    bool loading, refreshing, loadingMore, hasMore;
    QStringList ids;
    bool operator==(const Flags&) const = default;
};
// Reads the provider's four flags and the shown ids at the moment of the call, so the snapshot is
// only as fresh as the call.
Flags flagsOf(ChatFixture& f) {
    return {f.chat->isLoading(), f.chat->isRefreshing(), f.chat->isLoadingMore(), f.chat->hasMore(),
            f.ids()};
}
using Step = std::function<QCoro::Task<void>(ChatProvider&)>;
}  // namespace
// Registering Step, and ScriptedReply on the next line, lets them be QTest columns that QFETCH can
// read back.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(ScriptedReply)

class TestChatLoading : public QObject {
    Q_OBJECT
  private slots:
    // Each row opens two targets one after the other and gives the expected GET count per kind;
    // the second open requests again only when the channel-or-conversation kind or the server
    // differs.
    void openingTheOpenTargetAgainLoadsOnce_data() {
        QTest::addColumn<Step>("first");
        QTest::addColumn<Step>("second");
        QTest::addColumn<int>("channelGets");
        QTest::addColumn<int>("dmGets");
        // The channel and the conversation share the id c1, so the rows show that the kind of
        // target, not the id alone, decides whether a target is already open.
        const Step channel = [](ChatProvider& c) {
            return c.setChannel("s1", "c1");
        };
        const Step dm = [](ChatProvider& c) {
            return c.setDmConversation("c1", "u2");
        };
        QTest::newRow("same channel twice") << channel << channel << 1 << 0;
        QTest::newRow("same conversation twice") << dm << dm << 0 << 1;
        QTest::newRow("the same id as a channel after a conversation") << dm << channel << 1 << 1;
        QTest::newRow("the same id as a conversation after a channel") << channel << dm << 1 << 1;
        QTest::newRow("the same channel id on another server")
            << channel << Step([](ChatProvider& c) { return c.setChannel("s2", "c1"); }) << 2 << 0;
    }
    void openingTheOpenTargetAgainLoadsOnce() {
        QFETCH(Step, first);
        QFETCH(Step, second);
        QFETCH(int, channelGets);
        QFETCH(int, dmGets);
        ChatFixture f;
        // Every request gets a page of three messages, so whichever open actually loads, the view
        // ends up showing m3..m1.
        f.transport->setHandler([](const HttpRequest&) { return ChatFixture::pageReply(1, 3); });
        runTask(first(*f.chat));
        runTask(second(*f.chat));
        // Summing the s1 and s2 paths lets one column serve all rows: for example, s1 then s2
        // gives 1 + 1 = 2.
        QCOMPARE(f.transport->count(ChatFixture::channelPath("s1", "c1")) +
                     f.transport->count(ChatFixture::channelPath("s2", "c1")),
                 channelGets);
        QCOMPARE(f.transport->count(ChatFixture::dmPath("c1")), dmGets);
        QCOMPARE(f.ids(), ChatFixture::idRange(3, 1));
    }

    void openingShowsTheCachedMessagesAtOnce_data() {
        // 49 versus 50 brackets the page size of 50: a full cached page implies older messages may
        // exist.
        QTest::addColumn<int>("cached");  // -1: nothing cached
        QTest::addColumn<bool>("loading");
        QTest::addColumn<bool>("hasMore");
        QTest::newRow("no cache") << -1 << true << true;
        QTest::newRow("49 cached") << 49 << false << false;
        QTest::newRow("50 cached") << 50 << false << true;
    }
    void openingShowsTheCachedMessagesAtOnce() {
        QFETCH(int, cached);
        QFETCH(bool, loading);
        QFETCH(bool, hasMore);
        ChatFixture f;
        // The cache key "C1" differs from the " c1" passed below only in case and a space, so the
        // rows with a cache pass only if both reduce to one key.
        if (cached >= 0) f.cacheMessages("C1", 1, cached);
        // The held request keeps the open mid-flight, so the assertions see only what setChannel
        // did before its first suspension.
        f.holdAll(ChatFixture::channelPath("s1", "c1"));
        QSignalSpy changed(f.chat.get(), &ChatProvider::changed);
        // Hydration is looked up under the normalised id; the request keeps the id as given.
        auto open = f.chat->setChannel("s1", " c1");
        // The task is left unfinished on purpose, so the request stays held while the state is
        // checked.
        Q_UNUSED(open);
        QCOMPARE(changed.size(), 2);  // the cached view, then the request
        // With -1 nothing was cached, so std::max turns the expected count into 0.
        QCOMPARE(f.chat->messages().size(), std::max(cached, 0));
        QCOMPARE(f.chat->isLoading(), loading);
        QCOMPARE(f.chat->hasMore(), hasMore);
        // Refreshing is set in every row because the network request is still held, even when the
        // cache already filled the view.
        QVERIFY(f.chat->isRefreshing());
        QCOMPARE(f.chat->serverId(), std::optional<QString>("s1"));
        QVERIFY(!f.chat->isDirectMessage());
    }

    // The page size is 50: a full page keeps hasMore true, while a short or empty page ends
    // paging.
    void theLatestPageSizeDecidesHasMore_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("hasMore");
        QTest::newRow("50") << 50 << true;
        QTest::newRow("49") << 49 << false;
        QTest::newRow("empty") << 0 << false;
    }
    void theLatestPageSizeDecidesHasMore() {
        QFETCH(int, count);
        QFETCH(bool, hasMore);
        ChatFixture f;
        f.transport->setHandler(
            [count](const HttpRequest&) { return ChatFixture::pageReply(1, count); });
        runTask(f.chat->setDmConversation("d1", "u2"));
        QCOMPARE(f.chat->hasMore(), hasMore);
        QCOMPARE(f.ids(), ChatFixture::idRange(count, 1));
        QVERIFY(!f.chat->isLoading() && !f.chat->isRefreshing());
        // value(0) yields an empty string if no request was made, so this also fails when nothing
        // was sent.
        QCOMPARE(f.transport->lines().value(0),
                 QString("GET /api/direct-messages/conversations/d1/messages?take=50"));
    }

    // Each row starts a second request while the first channel page is still held, so the first
    // reply is stale once it arrives.
    void aStaleLatestPageChangesNothing_data() {
        QTest::addColumn<Step>("meanwhile");
        QTest::newRow("switched to another channel")
            << Step([](ChatProvider& c) { return c.setChannel("s1", "c2"); });
        QTest::newRow("switched to a conversation with the same id")
            << Step([](ChatProvider& c) { return c.setDmConversation("c1", "u2"); });
        QTest::newRow("a newer request for the same channel")
            << Step([](ChatProvider& c) { return c.loadMessages(); });
    }
    void aStaleLatestPageChangesNothing() {
        QFETCH(Step, meanwhile);
        ChatFixture f;
        f.transport->setHandler([](const HttpRequest&) { return ScriptedReply::hold(); });
        auto first = f.chat->setChannel("s1", "c1");
        // Waiting for the held count makes sure the first request has reached the transport before
        // the second action starts.
        QVERIFY(f.waitHeld(1));
        auto second = meanwhile(*f.chat);
        QVERIFY(f.waitHeld(2));
        // The snapshot is taken after the newer request began, so it already holds that request's
        // loading state.
        const Flags before = flagsOf(f);
        QSignalSpy changed(f.chat.get(), &ChatProvider::changed);
        f.transport->release(ChatFixture::pageReply(1, 5));
        runTask(std::move(first));
        // A stale page must emit no change, leave the flags and ids alone, keep the newer request
        // refreshing and write nothing to the c1 cache.
        QCOMPARE(changed.size(), 0);
        QVERIFY(flagsOf(f) == before);
        QVERIFY(f.chat->isRefreshing());
        QVERIFY(f.cachedIds("c1").isEmpty());
        // Failing the second request lets its task finish; refreshing then clears, which shows the
        // flag belongs to the newer request.
        f.transport->release(ScriptedReply::fail());
        runTask(std::move(second));
        QVERIFY(!f.chat->isRefreshing());
    }

    // A failure of the superseded c1 load must not clear the loading and refreshing flags that the
    // c2 load still owns.
    void aStaleFailureChangesNothing() {
        ChatFixture f;
        f.transport->setHandler([](const HttpRequest&) { return ScriptedReply::hold(); });
        auto first = f.chat->setChannel("s1", "c1");
        auto second = f.chat->setChannel("s1", "c2");
        QVERIFY(f.waitHeld(2));
        QSignalSpy changed(f.chat.get(), &ChatProvider::changed);
        f.transport->release(ScriptedReply::fail());
        runTask(std::move(first));
        QCOMPARE(changed.size(), 0);
        QVERIFY(f.chat->isLoading() && f.chat->isRefreshing());
        // Messages built for c2 answer the current request and become the view.
        f.transport->release(ChatFixture::pageReply(1, 2, "c2"));
        runTask(std::move(second));
        QCOMPARE(f.ids(), ChatFixture::idRange(2, 1));
    }

    // The server error keeps the ten cached messages on screen; the three changes are the cached
    // view, the request start and the end of the failed request.
    void aFailedLatestPageKeepsTheMessagesShown() {
        ChatFixture f;
        f.cacheMessages("c1", 1, 10);
        f.transport->setHandler(
            [](const HttpRequest&) { return ScriptedReply::json(500, "{\"message\":\"down\"}"); });
        QSignalSpy changed(f.chat.get(), &ChatProvider::changed);
        runTask(f.chat->setChannel("s1", "c1"));
        QCOMPARE(f.ids(), ChatFixture::idRange(10, 1));
        QVERIFY(!f.chat->isLoading() && !f.chat->isRefreshing());
        QCOMPARE(changed.size(), 3);
    }

    // After setup the view holds m81..m200 from three pages; each row replaces the latest page
    // with first..last, optionally without the message gone.
    void aLatestPageMergesIntoOlderLoadedPages_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("gone");  // a message of the page's range the server no longer has
        QTest::addColumn<QStringList>("ids");
        // m140..m81 are the loaded messages older than the oldest message of the first row's page,
        // and they stay below it.
        const QStringList older = ChatFixture::idRange(140, 81);
        QTest::newRow("repeats part of the page shown")
            << 141 << 190 << 0 << ChatFixture::idRange(190, 141) + older;
        QTest::newRow("newer messages on top")
            << 161 << 210 << 0 << ChatFixture::idRange(210, 161) + ChatFixture::idRange(160, 81);
        QTest::newRow("starts at the newest held")
            << 200 << 249 << 0 << ChatFixture::idRange(249, 200) + ChatFixture::idRange(199, 81);
        // The page covers m140..m190 without m150, so m150 disappears from the merged list while
        // m149 and older stay.
        QTest::newRow("a covered message deleted meanwhile")
            << 140 << 190 << 150 << ChatFixture::idRange(190, 151) + ChatFixture::idRange(149, 81);
    }
    void aLatestPageMergesIntoOlderLoadedPages() {
        // 120 shown: m81..m200 (the latest page and two older ones). The new latest page
        // repeats part of them: everything newer than its oldest message is the page's, the
        // older loaded messages stay, each listed once.
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, gone);
        QFETCH(QStringList, ids);
        ChatFixture f;
        // Without a before cursor the handler gives m151..m200, with the cursor of m151 it gives
        // m101..m150, and otherwise m81..m100.
        f.transport->setHandler([](const HttpRequest& r) {
            const QString before = QUrlQuery(r.url).queryItemValue("before", QUrl::FullyDecoded);
            if (before.isEmpty()) return ChatFixture::pageReply(151, 200);
            if (before == ChatFixture::createdText(151)) return ChatFixture::pageReply(101, 150);
            return ChatFixture::pageReply(81, 100);
        });
        runTask(f.chat->setChannel("s1", "c1"));
        runTask(f.chat->loadMoreMessages());
        runTask(f.chat->loadMoreMessages());
        QCOMPARE(f.chat->messages().size(), 120);
        // The third page held 20 messages, fewer than 50, so paging ended.
        QVERIFY(!f.chat->hasMore());
        // The page is built as raw JSON so that a single message, gone, can be left out of the
        // range.
        f.transport->setHandler([first, last, gone](const HttpRequest&) {
            QJsonArray list;
            for (int i = first; i <= last; ++i)
                if (i != gone) list.append(ChatFixture::message(i));
            return ScriptedReply::json(200, QJsonDocument(list).toJson(QJsonDocument::Compact));
        });
        runTask(f.chat->loadMessages());
        QCOMPARE(f.ids(), ids);
        // Every row's page holds 50 messages, so the refresh turns hasMore back on after paging
        // had ended.
        QVERIFY(f.chat->hasMore());
        // Only the latest page is cached, in memory and on disk.
        QCOMPARE(f.cachedIds("c1"), ids.mid(0, 50));
        // Paging on from the kept tail lists a repeated message once.
        f.transport->setHandler([](const HttpRequest&) { return ChatFixture::pageReply(61, 90); });
        // m61..m90 overlaps the kept tail at m81..m90, so only m80..m61 are appended.
        runTask(f.chat->loadMoreMessages());
        QCOMPARE(f.ids(), ids + ChatFixture::idRange(80, 61));
    }

    // 50 latest plus 20 older messages make 70; an empty latest page then clears older pages as
    // well, not just the page it replaces.
    void anEmptyLatestPageEmptiesALongList() {
        ChatFixture f;
        f.transport->setHandler([](const HttpRequest& r) {
            return QUrlQuery(r.url).hasQueryItem("before") ? ChatFixture::pageReply(1, 20)
                                                           : ChatFixture::pageReply(21, 70);
        });
        runTask(f.chat->setChannel("s1", "c1"));
        runTask(f.chat->loadMoreMessages());
        QCOMPARE(f.chat->messages().size(), 70);
        f.transport->setHandler([](const HttpRequest&) { return ChatFixture::pageReply(1, 0); });
        runTask(f.chat->loadMessages());
        QVERIFY(f.chat->messages().isEmpty());
    }

    // The latest page is m51..m100; each row answers the single older-page request with a
    // different reply.
    void olderPages_data() {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("hasMore");
        const QStringList latest = ChatFixture::idRange(100, 51);
        QTest::newRow("a full page")
            << ChatFixture::pageReply(1, 50) << latest + ChatFixture::idRange(50, 1) << true;
        // m51..m60 are already shown, so only m50..m11 are added; the reply still had 50 entries,
        // so hasMore stays true.
        QTest::newRow("overlap adds only the new ids")
            << ChatFixture::pageReply(11, 60) << latest + ChatFixture::idRange(50, 11) << true;
        QTest::newRow("a short page")
            << ChatFixture::pageReply(31, 50) << latest + ChatFixture::idRange(50, 31) << false;
        QTest::newRow("an empty page ends paging")
            << ChatFixture::pageReply(1, 0) << latest << false;
        // A failed or refused request leaves hasMore as it was, true after a full latest page.
        QTest::newRow("a failure keeps hasMore") << ScriptedReply::fail() << latest << true;
        QTest::newRow("a refused request keeps hasMore")
            << ScriptedReply::json(403, "{\"message\":\"no\"}") << latest << true;
    }
    void olderPages() {
        QFETCH(ScriptedReply, reply);
        QFETCH(QStringList, ids);
        QFETCH(bool, hasMore);
        ChatFixture f;
        f.transport->setHandler([](const HttpRequest&) { return ChatFixture::pageReply(51, 100); });
        runTask(f.chat->setChannel("s1", "c1"));
        f.transport->setHandler([reply](const HttpRequest&) { return reply; });
        // Clearing the log leaves only the older-page request in lines() for the check below.
        f.transport->clear();
        QList<bool> loadingMore;
        // Records isLoadingMore at each change signal, so exactly two emissions are expected: the
        // start and the end of the request.
        connect(f.chat.get(), &ChatProvider::changed,
                [&] { loadingMore << f.chat->isLoadingMore(); });
        runTask(f.chat->loadMoreMessages());
        QCOMPARE(loadingMore, QList<bool>({true, false}));
        QCOMPARE(f.ids(), ids);
        QCOMPARE(f.chat->hasMore(), hasMore);
        // The cursor is the oldest message's creation text as received.
        QCOMPARE(
            f.transport->lines(),
            QStringList("GET /api/servers/s1/channels/c1/messages?before=" +
                        QString::fromLatin1(QUrl::toPercentEncoding(ChatFixture::createdText(51))) +
                        "&take=50"));
        // Older pages are cached nowhere: on disk and in memory only the latest page.
        QCOMPARE(f.cachedIds("c1"), ChatFixture::idRange(100, 51));
        // With both requests held, switching away and back to c1 shows only the cached latest page
        // m100..m51, not the older pages that were loaded.
        f.transport->setHandler([](const HttpRequest&) { return ScriptedReply::hold(); });
        auto other = f.chat->setChannel("s1", "c2");
        auto back = f.chat->setChannel("s1", "c1");
        QCOMPARE(f.ids(), ChatFixture::idRange(100, 51));
        QVERIFY(f.waitHeld(2));
        // Failing both held requests lets the two open tasks finish.
        f.transport->release(ScriptedReply::fail());
        f.transport->release(ScriptedReply::fail());
        runTask(std::move(other));
        runTask(std::move(back));
    }

    // Each row leaves loadMoreMessages with nothing to do: no messages, a short latest page
    // (hasMore false), or a first page still held.
    void olderPagesWaitTheirTurn_data() {
        QTest::addColumn<int>("latest");  // messages of the latest page
        QTest::addColumn<bool>("hold");   // keep the latest page out
        QTest::newRow("nothing shown") << 0 << false;
        QTest::newRow("nothing older") << 10 << false;
        QTest::newRow("the first page is still loading") << 0 << true;
    }
    void olderPagesWaitTheirTurn() {
        QFETCH(int, latest);
        QFETCH(bool, hold);
        ChatFixture f;
        if (hold) {
            f.holdAll(ChatFixture::channelPath("s1", "c1"));
        } else {
            f.transport->setHandler(
                [latest](const HttpRequest&) { return ChatFixture::pageReply(1, latest); });
        }
        auto open = f.chat->setChannel("s1", "c1");
        // In the held row, the open task is run only after its reply is released below.
        if (!hold) runTask(std::move(open));
        // Comparing request counts before and after shows that loadMoreMessages sent nothing.
        const int before = static_cast<int>(f.transport->requests().size());
        runTask(f.chat->loadMoreMessages());
        QCOMPARE(f.transport->requests().size(), before);
        QVERIFY(!f.chat->isLoadingMore());
        if (hold) {
            // An empty page ends the held open so its task can complete.
            f.transport->release(ChatFixture::pageReply(1, 0));
            runTask(std::move(open));
        }
    }

    void oneOlderPageAtATimeAndNoneAfterASwitch() {
        ChatFixture f;
        f.transport->setHandler([](const HttpRequest&) { return ChatFixture::pageReply(51, 100); });
        runTask(f.chat->setChannel("s1", "c1"));
        // Holding starts only after the first load has finished, so just the older-page request is
        // held.
        f.holdAll(ChatFixture::channelPath("s1", "c1"));
        auto more = f.chat->loadMoreMessages();
        QVERIFY(f.waitHeld(1));
        // A second loadMoreMessages while one is in flight sends no request, which leaves one
        // held.
        runTask(f.chat->loadMoreMessages());
        QCOMPARE(f.transport->heldCount(), 1);
        // Caching three c2 messages first means the switch shows them at once.
        f.cacheMessages("c2", 1, 3);
        auto other = f.chat->setChannel("s1", "c2");
        // The older c1 page arrives after the switch and must not be merged into the c2 view.
        f.transport->release(ChatFixture::pageReply(1, 50));
        runTask(std::move(more));
        QCOMPARE(f.ids(), ChatFixture::idRange(3, 1));
        QVERIFY(!f.chat->isLoadingMore());
        QVERIFY(f.chat->hasMore() == false);  // three cached: fewer than a page
        Q_UNUSED(other);
    }

    // Switching back to c1 shows its five messages from memory at once, without loading, and
    // clears the attachments, the reply target and the highlight set while c2 was open.
    void switchingBackShowsTheHeldMessages() {
        ChatFixture f;
        f.transport->setHandler([](const HttpRequest& r) {
            return r.url.path().contains("/c1/") ? ChatFixture::pageReply(1, 5)
                                                 : ChatFixture::pageReply(1, 2, "c2");
        });
        runTask(f.chat->setChannel("s1", "c1"));
        runTask(f.chat->setChannel("s1", "c2"));
        f.chat->addPendingAttachment({"p1", "a.txt", "text/plain", 1, "a"});
        f.chat->setReplyingTo(ChatFixture::record(1, "c2"));
        f.chat->highlightMessage("m1");
        f.holdAll(ChatFixture::channelPath("s1", "c1"));
        auto back = f.chat->setChannel("s1", "c1");
        QCOMPARE(f.ids(), ChatFixture::idRange(5, 1));
        QVERIFY(!f.chat->isLoading());
        QVERIFY(f.chat->pendingAttachments().isEmpty());
        QVERIFY(!f.chat->replyingTo());
        QVERIFY(!f.chat->highlightedMessageId());
        // The held reply with six messages then replaces the five shown.
        f.transport->release(ChatFixture::pageReply(1, 6));
        runTask(std::move(back));
        QCOMPARE(f.ids(), ChatFixture::idRange(6, 1));
    }

    // Sign out emits one change and empties the messages, the target, the drafts and the loading
    // flags.
    void signOutDropsEverythingOfTheUser() {
        ChatFixture f;
        f.transport->setHandler([](const HttpRequest&) { return ChatFixture::pageReply(1, 5); });
        runTask(f.chat->setChannel("s1", "c1"));
        f.chat->addPendingAttachment({"p1", "a.txt", "text/plain", 1, "a"});
        f.chat->setReplyingTo(ChatFixture::record(1));
        // The c2 request stays held so its reply can arrive after sign out.
        f.holdAll(ChatFixture::channelPath("s1", "c2"));
        auto pending = f.chat->setChannel("s1", "c2");
        QVERIFY(f.waitHeld(1));
        QSignalSpy changed(f.chat.get(), &ChatProvider::changed);
        f.chat->onSignedOut();
        QCOMPARE(changed.size(), 1);
        QVERIFY(f.chat->messages().isEmpty());
        QVERIFY(!f.chat->channelId() && !f.chat->serverId());
        QVERIFY(f.chat->pendingAttachments().isEmpty() && !f.chat->replyingTo());
        QVERIFY(!f.chat->isLoading() && !f.chat->isRefreshing());
        // The previous user's reply arrives late and is dropped.
        f.transport->release(ChatFixture::pageReply(1, 9, "c2"));
        runTask(std::move(pending));
        QVERIFY(f.chat->messages().isEmpty());
        // Reopening a chat of the previous user finds nothing in memory.
        f.transport->setHandler([](const HttpRequest&) { return ScriptedReply::hold(); });
        // With the storage cache cleared, an empty view after reopening shows that sign out also
        // dropped the copy held in memory.
        runTask(f.storage->cache().clearAll());
        auto again = f.chat->setChannel("s1", "c1");
        QVERIFY(f.chat->messages().isEmpty());
        // With nothing to show, reopening reports loading.
        QVERIFY(f.chat->isLoading());
        QVERIFY(f.waitHeld(1));
        // An empty page lets the reopen task finish.
        f.transport->release(ChatFixture::pageReply(1, 0));
        runTask(std::move(again));
    }
};

DUNAP_TEST_MAIN(TestChatLoading)
#include "tst_chat_loading.moc"

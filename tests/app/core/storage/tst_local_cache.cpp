#include <QTemporaryDir>

#include "core/storage/local_cache_service.h"
#include "core/storage/settings_store.h"
#include "support/async_test.h"
#include "support/test_environment.h"

namespace {

const QString messagesLru = QStringLiteral("dunap.cache.messages_lru.v1");
const QString detailLru = QStringLiteral("dunap.cache.server_detail_lru.v1");

ChatMessagePtr msg(const QString& id, const QString& text = QStringLiteral("hi")) {
    auto m = std::make_shared<ChatMessageDto>();
    m->id = id;
    m->channelId = QStringLiteral("c1");
    m->userId = QStringLiteral("u1");
    m->username = QStringLiteral("sara");
    m->text = text;
    m->createdAt = QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);
    return m;
}

QList<ChatMessagePtr> msgs(int count, const QString& prefix = QStringLiteral("m")) {
    QList<ChatMessagePtr> list;
    for (int i = 0; i < count; ++i) list << msg(prefix + QString::number(i));
    return list;
}

QStringList idsOf(const std::optional<QList<ChatMessagePtr>>& list) {
    QStringList out;
    if (list)
        for (const auto& m : *list) out << m->id;
    return out;
}

ServerDetailDto detail(const QString& id) {
    ServerDetailDto d;
    d.server.id = id;
    d.server.name = QStringLiteral("Server ") + id;
    d.server.createdAt = d.server.updatedAt = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    ServerChannelDto c;
    c.id = id + QStringLiteral("-general");
    c.createdAt = d.server.createdAt;
    d.channels << c;
    d.permissions.canInviteMembers = true;
    return d;
}

QStringList cacheKeys(const SettingsStore& store) {
    QStringList keys;
    for (const QString& k : store.keys())
        if (k.startsWith(QLatin1String("dunap.cache."))) keys << k;
    keys.sort();
    return keys;
}

}  // namespace

class TestLocalCache : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    std::unique_ptr<SettingsStore> _store;
    std::unique_ptr<LocalCacheService> _cache;
    int _file = 0;

    void reopen() {
        _cache.reset();
        _store.reset();
        _store = SettingsStore::open(_dir.filePath(QStringLiteral("s%1.sqlite3").arg(_file)));
        _cache = std::make_unique<LocalCacheService>(*_store);
    }
    QStringList lru(const QString& key) const {
        return _store->getStringList(key).value_or(QStringList());
    }

  private slots:
    void init() {
        ++_file;
        reopen();
    }

    void serverDetailLimitDropsLeastRecentlyWritten() {
        for (int i = 0; i < 21; ++i)
            runTask(_cache->saveServerDetail(detail(QStringLiteral("s%1").arg(i))));
        QVERIFY(!_cache->getServerDetail("s0"));
        QVERIFY(!_store->contains("dunap.cache.server_detail.v1.s0"));
        QVERIFY(_cache->getServerDetail("s1"));
        QCOMPARE(lru(detailLru).size(), 20);
        QCOMPARE(lru(detailLru).first(), QString("s1"));
        QCOMPARE(lru(detailLru).last(), QString("s20"));
    }

    void savingAgainMovesToTheEnd() {
        for (const char* id : {"a", "b", "c"}) runTask(_cache->saveServerDetail(detail(id)));
        runTask(_cache->saveServerDetail(detail("A ")));
        QCOMPARE(lru(detailLru), (QStringList{"b", "c", "a"}));
        // Reading does not count as use.
        QVERIFY(_cache->getServerDetail("b"));
        QCOMPARE(lru(detailLru), (QStringList{"b", "c", "a"}));
    }

    void detailIdsAreNormalised() {
        runTask(_cache->saveServerDetail(detail(" ABC")));
        const auto read = _cache->getServerDetail("abc");
        QVERIFY(read);
        QCOMPARE(read->server.id, QString(" ABC"));
        QCOMPARE(read->channels.size(), 1);
        QVERIFY(read->permissions.canInviteMembers);
        QCOMPARE(lru(detailLru), QStringList{"abc"});
        runTask(_cache->removeServerDetail("Abc "));
        QVERIFY(!_cache->getServerDetail(" ABC"));
        QVERIFY(lru(detailLru).isEmpty());
    }

    // The write comes after the saving turn; readers have the detail meanwhile. A removal, a
    // clearAll() (sign-out) or a newer save in between leaves nothing of the first save stored.
    void detailIsWrittenAfterTheSavingTurn_data() {
        QTest::addColumn<QString>("between");
        QTest::addColumn<QString>("stored");  // the server name stored in the end, or none
        QTest::newRow("nothing") << "" << "Server s1";
        QTest::newRow("the cache cleared") << "cleared" << "";
        QTest::newRow("the detail removed") << "removed" << "";
        QTest::newRow("saved again") << "saved again" << "second";
        QTest::newRow("the cache destroyed") << "destroyed" << "Server s1";
    }
    void detailIsWrittenAfterTheSavingTurn() {
        QFETCH(QString, between);
        QFETCH(QString, stored);
        const QString key = QStringLiteral("dunap.cache.server_detail.v1.s1");
        QCoro::Task<void> first = _cache->saveServerDetail(detail("s1"));
        QCoreApplication::processEvents();
        QVERIFY(!_store->contains(key));
        QCOMPARE(_cache->getServerDetail("S1")->server.name, QString("Server s1"));
        if (between == "cleared") runTask(_cache->clearAll());
        if (between == "removed") runTask(_cache->removeServerDetail("s1"));
        ServerDetailDto second = detail("s1");
        second.server.name = QStringLiteral("second");
        if (between == "saved again") runTask(_cache->saveServerDetail(second));
        if (between == "destroyed") _cache.reset();
        runTask(std::move(first));
        if (!_cache) _cache = std::make_unique<LocalCacheService>(*_store);
        const auto read = _cache->getServerDetail("s1");
        QCOMPARE(read ? read->server.name : QString(), stored);
        reopen();
        const auto reread = _cache->getServerDetail("s1");
        QCOMPARE(reread ? reread->server.name : QString(), stored);
        QCOMPARE(lru(detailLru), stored.isEmpty() ? QStringList() : QStringList{"s1"});
    }

    // A detail saved again unchanged is not rewritten; whatever happened to the stored copy
    // meanwhile, the next save leaves the store holding the detail it was given.
    void savedDetailIsWhatTheStoreHolds_data() {
        QTest::addColumn<QString>("between");
        QTest::newRow("nothing") << "";
        QTest::newRow("the detail changed") << "changed";
        QTest::newRow("the key written by someone else") << "overwritten";
        QTest::newRow("the detail removed") << "removed";
        QTest::newRow("the cache cleared") << "cleared";
        QTest::newRow("pushed out by 20 others") << "evicted";
    }
    void savedDetailIsWhatTheStoreHolds() {
        QFETCH(QString, between);
        const QString key = QStringLiteral("dunap.cache.server_detail.v1.s1");
        ServerDetailDto d = detail("s1");
        runTask(_cache->saveServerDetail(d));
        const QString first = _store->getString(key).value_or(QString());
        QVERIFY(!first.isEmpty());
        if (between == "changed") d.channels[0].name = QStringLiteral("renamed");
        if (between == "overwritten") _store->setString(key, QStringLiteral("{}"));
        if (between == "removed") runTask(_cache->removeServerDetail("s1"));
        if (between == "cleared") runTask(_cache->clearAll());
        if (between == "evicted") {
            for (int i = 0; i < 20; ++i)
                runTask(_cache->saveServerDetail(detail(QStringLiteral("o%1").arg(i))));
            QVERIFY(!_store->contains(key));
        }
        runTask(_cache->saveServerDetail(d));
        QCOMPARE(_store->getString(key), std::optional<QString>(QString::fromUtf8(d.toJson().toJson())));
        QCOMPARE(lru(detailLru).last(), QString("s1"));
        const auto read = _cache->getServerDetail("s1");
        QVERIFY(read);
        QCOMPARE(read->channels[0].name, d.channels[0].name);
        reopen();
        QCOMPARE(_cache->getServerDetail("s1")->toJson().toJson(), d.toJson().toJson());
    }

    void blankIdsWriteNothing() {
        runTask(_cache->saveServerDetail(detail("  ")));
        runTask(_cache->saveChannelMessages(" ", msgs(2)));
        QVERIFY(cacheKeys(*_store).isEmpty());
        QVERIFY(!_cache->getChannelMessages(" "));
    }

    void messageListLimitDropsLeastRecentlyWritten() {
        for (int i = 0; i < 40; ++i)
            runTask(_cache->saveChannelMessages(QStringLiteral("c%1").arg(i), msgs(1)));
        QVERIFY(_cache->getChannelMessages("c0"));  // reading does not protect it
        runTask(_cache->saveChannelMessages("c40", msgs(1)));
        QVERIFY(!_cache->getChannelMessages("c0"));
        QVERIFY(!_store->contains("dunap.cache.messages.v1.c0"));
        QCOMPARE(lru(messagesLru).size(), 40);
        QCOMPARE(lru(messagesLru).first(), QString("c1"));
    }

    void keepsTheFirstFiftyMessages() {
        runTask(_cache->saveChannelMessages("C1", msgs(60)));
        const auto read = _cache->getChannelMessages("c1");
        QCOMPARE(read->size(), 50);
        QCOMPARE(read->first()->id, QString("m0"));
        QCOMPARE(read->last()->id, QString("m49"));
        QCOMPARE(read->first()->toJson().toJson(), msg("m0")->toJson().toJson());
    }

    void emptyListIsCachedNotAbsent() {
        runTask(_cache->saveChannelMessages("c1", {}));
        QVERIFY(_cache->getChannelMessages("c1"));
        QVERIFY(_cache->getChannelMessages("c1")->isEmpty());
        QVERIFY(!_cache->getChannelMessages("c2"));
    }

    void messageEdits_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QStringList>("expected");  // empty with cached false: still uncached
        QTest::addColumn<QString>("textOfTarget");
        QTest::newRow("upsert new goes first")
            << "upsert"
            << "n" << true << QStringList{"n", "m0", "m1", "m2"} << "new";
        QTest::newRow("upsert known replaces in place")
            << "upsert"
            << "m1" << true << QStringList{"m0", "m1", "m2"} << "new";
        QTest::newRow("upsert into uncached chat") << "upsert"
                                                   << "n" << false << QStringList{} << "";
        QTest::newRow("update known replaces in place")
            << "update"
            << "m2" << true << QStringList{"m0", "m1", "m2"} << "new";
        QTest::newRow("update unknown changes nothing")
            << "update"
            << "old" << true << QStringList{"m0", "m1", "m2"} << "";
        QTest::newRow("update in uncached chat") << "update"
                                                 << "m1" << false << QStringList{} << "";
        QTest::newRow("delete removes") << "delete"
                                        << "m1" << true << QStringList{"m0", "m2"} << "";
        QTest::newRow("delete with replacement")
            << "replace"
            << "m1" << true << QStringList{"m0", "m1", "m2"} << "new";
        QTest::newRow("delete unknown changes nothing")
            << "delete"
            << "M1" << true << QStringList{"m0", "m1", "m2"} << "";
        QTest::newRow("delete in uncached chat") << "delete"
                                                 << "m1" << false << QStringList{} << "";
    }
    void messageEdits() {
        QFETCH(QString, operation);
        QFETCH(QString, messageId);
        QFETCH(bool, cached);
        QFETCH(QStringList, expected);
        QFETCH(QString, textOfTarget);
        if (cached) runTask(_cache->saveChannelMessages("chat", msgs(3)));
        runTask(_cache->saveChannelMessages("other", msgs(1)));
        const QStringList lruBefore = lru(messagesLru);
        const auto changed = msg(messageId, QStringLiteral("new"));
        if (operation == QLatin1String("upsert")) runTask(_cache->upsertMessage("chat", changed));
        if (operation == QLatin1String("update")) runTask(_cache->updateMessage("chat", changed));
        if (operation == QLatin1String("delete")) runTask(_cache->deleteMessage("chat", messageId));
        if (operation == QLatin1String("replace"))
            runTask(_cache->deleteMessage("chat", messageId, changed));

        const auto read = _cache->getChannelMessages("Chat");
        QCOMPARE(read.has_value(), cached);
        QCOMPARE(idsOf(read), expected);
        const bool changes = !textOfTarget.isEmpty() ||
                             (operation == QLatin1String("delete") && expected.size() == 2);
        // A change writes the chat again, which makes it the most recent; no change keeps the
        // order.
        const QStringList written{"other", "chat"};
        QCOMPARE(lru(messagesLru), changes ? written : lruBefore);
        if (!textOfTarget.isEmpty()) {
            const auto it = std::find_if(read->begin(), read->end(),
                                         [&](const auto& m) { return m->id == messageId; });
            QCOMPARE((*it)->text, std::optional<QString>(textOfTarget));
        }
    }

    void upsertIntoFullChatDropsTheOldest() {
        runTask(_cache->saveChannelMessages("c1", msgs(50)));
        runTask(_cache->upsertMessage("c1", msg("new")));
        const auto read = _cache->getChannelMessages("c1");
        QCOMPARE(read->size(), 50);
        QCOMPARE(read->first()->id, QString("new"));
        QCOMPARE(read->last()->id, QString("m48"));
    }

    void unreadableMessages_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("count");  // -1: not cached
        QTest::newRow("non-objects skipped") << "[{\"id\":\"a\"},5,\"x\",null,{\"id\":\"b\"}]" << 2;
        QTest::newRow("one unreadable element") << "[{\"id\":\"a\"},{\"attachments\":{}}]" << -1;
        QTest::newRow("not JSON") << "[{" << -1;
        QTest::newRow("object instead of list") << "{\"id\":\"a\"}" << -1;
        QTest::newRow("empty text") << "" << -1;
    }
    void unreadableMessages() {
        QFETCH(QString, stored);
        QFETCH(int, count);
        QVERIFY(_store->setString("dunap.cache.messages.v1.c1", stored));
        const auto read = _cache->getChannelMessages("c1");
        QCOMPARE(read ? int(read->size()) : -1, count);
    }

    void unreadableListsAndDetails_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("servers");
        QTest::addColumn<int>("conversations");
        QTest::addColumn<bool>("detail");
        QTest::newRow("non-objects skipped") << "[{\"id\":\"s1\"},7]" << 1 << 1 << false;
        // A summary has no field that can fail; a conversation fails on a partner that is no
        // object.
        QTest::newRow("unreadable element")
            << "[{\"id\":\"s1\"},{\"partner\":3}]" << 2 << 0 << false;
        QTest::newRow("not JSON") << "nope" << 0 << 0 << false;
        QTest::newRow("detail object") << "{\"id\":\"s1\",\"channels\":[]}" << 0 << 0 << true;
        QTest::newRow("detail with a bad list")
            << "{\"id\":\"s1\",\"channels\":{}}" << 0 << 0 << false;
    }
    void unreadableListsAndDetails() {
        QFETCH(QString, stored);
        QFETCH(int, servers);
        QFETCH(int, conversations);
        QFETCH(bool, detail);
        _store->setString("dunap.cache.servers.v1", stored);
        _store->setString("dunap.cache.dm_conversations.v1", stored);
        _store->setString("dunap.cache.server_detail.v1.s1", stored);
        QCOMPARE(_cache->getServers().size(), servers);
        QCOMPARE(_cache->getDmConversations().size(), conversations);
        QCOMPARE(bool(_cache->getServerDetail("s1")), detail);
    }

    void clearAllLeavesNoCacheKey() {
        runTask(_cache->saveServers({detail("s1").server}));
        runTask(_cache->saveServerDetail(detail("s1")));
        runTask(_cache->saveChannelMessages("c1", msgs(2)));
        runTask(_cache->saveDmConversations({DirectConversationSummaryDto{}}));
        // Entries no id list remembers: left behind by an older version or a failed write.
        _store->setString("dunap.cache.messages.v1.orphan", "[]");
        _store->setString("dunap.cache.something.v2", "x");
        _store->setString("dunap.locale", "en");
        QVERIFY(cacheKeys(*_store).size() >= 8);
        runTask(_cache->clearAll());
        QVERIFY(cacheKeys(*_store).isEmpty());
        QCOMPARE(_store->getString("dunap.locale"), std::optional<QString>("en"));
        reopen();
        QVERIFY(cacheKeys(*_store).isEmpty());
    }

    void survivesReopeningTheStore() {
        ServerSummaryDto summary = detail("s1").server;
        DirectConversationSummaryDto conversation;
        conversation.id = "d1";
        conversation.partner.userId = "u2";
        conversation.createdAt = conversation.lastMessageAt =
            QDateTime(QDate(2024, 2, 2), QTime(2, 2), Qt::UTC);
        conversation.lastMessage =
            DirectMessagePreviewDto{"m1", "u2", QString("hey"), true, conversation.createdAt};
        runTask(_cache->saveServers({summary}));
        runTask(_cache->saveServerDetail(detail("s1")));
        runTask(_cache->saveChannelMessages("c1", msgs(3)));
        runTask(_cache->saveDmConversations({conversation}));
        reopen();
        QCOMPARE(_cache->getServers().size(), 1);
        QCOMPARE(_cache->getServers()[0].toJson().toJson(), summary.toJson().toJson());
        QCOMPARE(_cache->getServerDetail("s1")->toJson().toJson(), detail("s1").toJson().toJson());
        QCOMPARE(idsOf(_cache->getChannelMessages("c1")), (QStringList{"m0", "m1", "m2"}));
        QCOMPARE(_cache->getDmConversations().size(), 1);
        QCOMPARE(_cache->getDmConversations()[0].toJson().toJson(), conversation.toJson().toJson());
        QCOMPARE(lru(messagesLru), QStringList{"c1"});
    }

    void emptyStoreReadsEmpty() {
        QVERIFY(_cache->getServers().isEmpty());
        QVERIFY(_cache->getDmConversations().isEmpty());
        QVERIFY(!_cache->getServerDetail("s1"));
        QVERIFY(!_cache->getChannelMessages("c1"));
    }
};

DUNAP_TEST_MAIN(TestLocalCache)
#include "tst_local_cache.moc"

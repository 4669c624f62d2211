/*
 * Tests LocalCacheService on top of a SettingsStore database: how many server details and chat
 * message lists it keeps and which it drops first, how it trims and lowercases ids, how it writes
 * details on the store's writer thread, how it handles stored JSON it cannot read, what clearAll()
 * removes, and the exact text of the rows it stores. Before each test, init() opens a new database
 * file in the temporary folder, and reopen() closes the cache and the store and opens the same
 * file again, to check what reached the disk. WriterGate blocks the store's writer thread so a
 * test can look at the state while writes are still queued. The helpers near the top build records
 * with fixed field values, so their JSON text can be compared byte for byte.
 */
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <future>
#include <thread>
#include <vector>

#include "core/storage/local_cache_service.h"
#include "core/storage/settings_store.h"
#include "core/utils/async.h"
#include "support/async_test.h"
#include "support/cached_records.h"
#include "support/test_environment.h"

namespace {

// Store key for the list of chat ids whose messages are cached, oldest write first: once c0 is
// dropped, first() is c1.
const QString messagesLru = QStringLiteral("dunap.cache.messages_lru.v1");
// Store key for the matching list of cached server detail ids, with the same oldest-first order.
const QString detailLru = QStringLiteral("dunap.cache.server_detail_lru.v1");

// Every field except id and text is fixed, so the JSON written for a message is always the same;
// storedRowsKeepTheirForm compares that text exactly.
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

// Ids are the prefix plus the index: msgs(3) gives m0, m1 and m2, in that order.
QList<ChatMessagePtr> msgs(int count, const QString& prefix = QStringLiteral("m")) {
    QList<ChatMessagePtr> list;
    for (int i = 0; i < count; ++i) list << msg(prefix + QString::number(i));
    return list;
}

// An uncached chat and a cached empty chat both give an empty list here, so callers that need the
// difference also check has_value().
QStringList idsOf(const std::optional<QList<ChatMessagePtr>>& list) {
    QStringList out;
    if (list)
        for (const auto& m : *list) out << m->id;
    return out;
}

// Has exactly one channel, named after the server id, and canInviteMembers set, so a read can show
// that channels and permissions came back.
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

// createdAt, lastMessageAt and the preview's time are all the same value, and that value appears
// three times in the stored row that storedRowsKeepTheirForm expects.
DirectConversationSummaryDto conversationD1() {
    DirectConversationSummaryDto conversation;
    conversation.id = "d1";
    conversation.partner.userId = "u2";
    conversation.createdAt = conversation.lastMessageAt =
        QDateTime(QDate(2024, 2, 2), QTime(2, 2), Qt::UTC);
    conversation.lastMessage =
        DirectMessagePreviewDto{"m1", "u2", QString("hey"), true, conversation.createdAt};
    return conversation;
}

// Also the member count checked after each read, which shows that a detail read from the file was
// written in full.
constexpr int largeDetailMembers = 500;

// A detail large enough that serialising and writing it takes the writer thread a while.
ServerDetailDto largeDetail(const QString& id, const QString& name) {
    ServerDetailDto d = detail(id);
    d.server.name = name;
    for (int i = 0; i < largeDetailMembers; ++i) {
        ServerMemberDto m;
        m.id = QStringLiteral("m%1").arg(i);
        m.serverId = id;
        m.userId = QStringLiteral("u%1").arg(i);
        m.username = QStringLiteral("member%1").arg(i);
        m.joinedAt = d.server.createdAt;
        d.members << m;
    }
    return d;
}

// Holds the store's writer thread until released: nothing queued behind it is written.
class WriterGate {
  public:
    // Queues a background write whose prepare step waits on the promise, so the writer thread
    // stops there until release(). The future is shared because the lambda captures it by copy,
    // and std::future cannot be copied.
    explicit WriterGate(SettingsStore& store) {
        SettingsStore::BackgroundWrite hold;
        hold.prepare = [opened = _open.get_future().share()] {
            opened.wait();
        };
        store.writeInBackground(std::move(hold));
    }
    // Releasing in the destructor means the writer thread is never left blocked when a test ends
    // or a failed check returns early.
    ~WriterGate() { release(); }
    // Calling set_value a second time on the same promise throws std::future_error, so _released
    // makes a second call do nothing.
    void release() {
        if (!_released) _open.set_value();
        _released = true;
    }

  private:
    std::promise<void> _open;
    bool _released = false;
};

// Only keys with the cache prefix, sorted. Other settings, such as dunap.locale, are left out, so
// a test can require that no cache key remains without other keys getting in the way.
QStringList cacheKeys(const SettingsStore& store) {
    QStringList keys;
    for (const QString& k : store.keys())
        if (k.startsWith(QLatin1String("dunap.cache."))) keys << k;
    keys.sort();
    return keys;
}

}  // namespace

// _dir exists for the lifetime of the test object, so every test uses the same folder, and _file
// gives each test its own database file in it.
class TestLocalCache : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    std::unique_ptr<SettingsStore> _store;
    std::unique_ptr<LocalCacheService> _cache;
    int _file = 0;

    // The cache holds a reference to *_store, so it must be destroyed before the store and created
    // again after it. The file name does not change, so the new store reads what the old one left
    // on disk.
    void reopen() {
        _cache.reset();
        _store.reset();
        _store = SettingsStore::open(_dir.filePath(QStringLiteral("s%1.sqlite3").arg(_file)));
        _cache = std::make_unique<LocalCacheService>(*_store);
    }
    // Gives an empty list when the key is absent, for example after clearAll() or before the first
    // save.
    QStringList lru(const QString& key) const {
        return _store->getStringList(key).value_or(QStringList());
    }
    // The records' side, as the holders write and read them.
    QCoro::Task<void> saveDetail(ServerDetailDto d) {
        return CachedRecordsOf::saveDetail(*_cache, std::move(d));
    }
    ServerDetailPtr detailOf(const QString& id) const {
        return CachedRecordsOf::detail(*_cache, id);
    }
    QCoro::Task<void> saveMessages(const QString& chat, const QList<ChatMessagePtr>& list) {
        return CachedRecordsOf::saveMessages(*_cache, chat, list);
    }
    std::optional<QList<ChatMessagePtr>> messages(const QString& chat) const {
        return CachedRecordsOf::messages(*_cache, chat);
    }
    QList<ServerSummaryDto> cachedServers() const { return CachedRecordsOf::servers(*_cache); }
    QList<DirectConversationSummaryDto> cachedConversations() const {
        return CachedRecordsOf::conversations(*_cache);
    }

  private slots:
    // QTest calls init before every test function and every data row, so each one starts with an
    // empty database file of its own.
    void init() {
        ++_file;
        reopen();
    }

    // With room for 20 details, the 21st save drops s0: both its stored key and its entry in the
    // id list go. s1 to s20 remain, oldest first.
    void serverDetailLimitDropsLeastRecentlyWritten() {
        for (int i = 0; i < 21; ++i) runTask(saveDetail(detail(QStringLiteral("s%1").arg(i))));
        QVERIFY(!detailOf("s0"));
        QVERIFY(!_store->contains("dunap.cache.server_detail.v1.s0"));
        QVERIFY(detailOf("s1"));
        QCOMPARE(lru(detailLru).size(), 20);
        QCOMPARE(lru(detailLru).first(), QString("s1"));
        QCOMPARE(lru(detailLru).last(), QString("s20"));
    }

    // "A " becomes the id a, so saving it again moves a from the front to the end: a, b, c turns
    // into b, c, a.
    void savingAgainMovesToTheEnd() {
        for (const char* id : {"a", "b", "c"}) runTask(saveDetail(detail(id)));
        runTask(saveDetail(detail("A ")));
        QCOMPARE(lru(detailLru), (QStringList{"b", "c", "a"}));
        // Reading does not count as use.
        QVERIFY(detailOf("b"));
        QCOMPARE(lru(detailLru), (QStringList{"b", "c", "a"}));
    }

    // The key and the id list use the trimmed, lowercased id abc, but the stored record keeps "
    // ABC" unchanged. Removing with "Abc " reaches the same key.
    void detailIdsAreNormalised() {
        runTask(saveDetail(detail(" ABC")));
        const auto read = detailOf("abc");
        QVERIFY(read);
        QCOMPARE(read->server.id, QString(" ABC"));
        QCOMPARE(read->channels.size(), 1);
        QVERIFY(read->permissions.canInviteMembers);
        QCOMPARE(lru(detailLru), QStringList{"abc"});
        runTask(_cache->removeServerDetail("Abc "));
        QVERIFY(!detailOf(" ABC"));
        QVERIFY(lru(detailLru).isEmpty());
    }

    // The write comes after the saving turn; readers have the detail meanwhile. A removal, a
    // clearAll() (sign-out) or a newer save afterwards leaves nothing of the first save stored.
    void detailIsWrittenAfterTheSavingTurn_data() {
        // The steps run between the first save and the point where the test waits for that save to
        // finish.
        QTest::addColumn<QString>("between");
        QTest::addColumn<QString>("stored");  // the server name stored in the end, or none
        QTest::newRow("nothing") << ""
                                 << "Server s1";
        QTest::newRow("the cache cleared") << "cleared"
                                           << "";
        QTest::newRow("the detail removed") << "removed"
                                            << "";
        QTest::newRow("saved again") << "saved again"
                                     << "second";
        QTest::newRow("the cache destroyed") << "destroyed"
                                             << "Server s1";
    }
    // The gate holds the writer, so after one turn of the event loop the key is still missing from
    // the file, yet detailOf already returns the saved detail, even when asked with the id in
    // capitals. The chosen step runs after the gate is released, and only then does the first
    // save's task finish.
    void detailIsWrittenAfterTheSavingTurn() {
        QFETCH(QString, between);
        QFETCH(QString, stored);
        const QString key = QStringLiteral("dunap.cache.server_detail.v1.s1");
        WriterGate gate(*_store);
        QCoro::Task<void> first = saveDetail(detail("s1"));
        QCoreApplication::processEvents();
        QVERIFY(!_store->contains(key));
        QCOMPARE(detailOf("S1")->server.name, QString("Server s1"));
        gate.release();
        if (between == "cleared") runTask(_cache->clearAll());
        if (between == "removed") runTask(_cache->removeServerDetail("s1"));
        ServerDetailDto second = detail("s1");
        second.server.name = QStringLiteral("second");
        if (between == "saved again") runTask(saveDetail(second));
        // The cache is destroyed while the first save has not finished, and the expected result is
        // still Server s1: the queued write belongs to the store and still reaches the file.
        if (between == "destroyed") _cache.reset();
        runTask(std::move(first));
        // Creates the cache again if the destroyed row removed it, so the reads below have a cache
        // to use.
        if (!_cache) _cache = std::make_unique<LocalCacheService>(*_store);
        const auto read = detailOf("s1");
        QCOMPARE(read ? read->server.name : QString(), stored);
        // Reading from a newly opened file shows the result is on disk, not only in the cache's
        // memory.
        reopen();
        const auto reread = detailOf("s1");
        QCOMPARE(reread ? reread->server.name : QString(), stored);
        // s1 stays in the id list only when its detail is still stored.
        QCOMPARE(lru(detailLru), stored.isEmpty() ? QStringList() : QStringList{"s1"});
    }

    // Details are written on the store's writer thread, queued here behind a held writer.
    // Writes of one server land in the order they were made, a removal or clearAll() after
    // them wins, closing the cache and the store writes what is queued, and meanwhile
    // another connection reads the old detail or the new one, whole.
    void detailWritesKeepTheirOrder_data() {
        // "save NAME", "drop NAME" (a save nobody waits for), "other", "flush" (the writer
        // done), "remove", "clear", "close"
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("stored");  // the name stored in the end, or none
        // Each step list runs in order, and the second column is the server name that must be
        // stored at the end.
        QTest::newRow("two saves") << QStringList{"save first", "save second"} << "second";
        QTest::newRow("another server in between")
            << QStringList{"save first", "other", "save second"} << "second";
        QTest::newRow("closed with one queued") << QStringList{"save first", "close"} << "first";
        QTest::newRow("closed with two queued")
            << QStringList{"save first", "save second", "close"} << "second";
        QTest::newRow("removed after a save") << QStringList{"save first", "remove"} << "";
        QTest::newRow("saved again after a removal")
            << QStringList{"save first", "remove", "save second"} << "second";
        QTest::newRow("cleared after a save") << QStringList{"save first", "other", "clear"} << "";
        QTest::newRow("saved after a clear")
            << QStringList{"save first", "clear", "save second", "close"} << "second";
        QTest::newRow("saves nobody waits for")
            << QStringList{"drop first", "drop second", "other", "close"} << "second";
        QTest::newRow("saved again unchanged, nobody waiting")
            << QStringList{"drop first", "flush", "drop first", "other", "close"} << "first";
    }
    // seen holds every name the file may hold at a given moment. Each save or drop adds its name.
    // A step that needs the writer releases the gate, reads the file through a second connection
    // while the writer may still be working, checks that the stored detail has one of those names
    // and all of its members, then runs the step. After that, seen shrinks to the name the cache
    // shows, and a new gate holds the writer again.
    void detailWritesKeepTheirOrder() {
        QFETCH(QStringList, steps);
        QFETCH(QString, stored);
        const QString key = QStringLiteral("dunap.cache.server_detail.v1.s1");
        const QString path = _store->path();
        // The empty string stands for no stored detail at all, which is the state before anything
        // is written.
        QStringList seen{QString()};  // names the file may hold meanwhile; none at first
        auto gate = std::make_unique<WriterGate>(*_store);
        std::vector<QCoro::Task<void>> saves;
        for (const QString& step : steps) {
            // For "save second" this gives second. For "other", "flush", "remove", "clear" and
            // "close" it gives an empty string, which those steps do not use.
            const QString name = step.section(u' ', 1);
            if (step.startsWith(QLatin1String("save ")) ||
                step.startsWith(QLatin1String("drop "))) {
                // The detail is large so that the writer takes a while on it, which makes it
                // likely the second connection reads during a write.
                QCoro::Task<void> save = saveDetail(largeDetail("s1", name));
                if (step.startsWith(QLatin1String("save "))) {
                    saves.push_back(std::move(save));
                } else {
                    // A drop starts the save and nobody ever waits for it, so only the store's
                    // queue makes it reach the file.
                    startDetached(std::move(save));  // as the server holder saves
                }
                seen << name;
                // Readers have the newest save at once, written or not.
                QCOMPARE(detailOf("s1")->server.name, name);
                continue;
            }
            if (step == QLatin1String("other")) {
                // A save of a different server queued between saves of s1. It must not change
                // which s1 detail is stored, and its task is kept so it is awaited at the end.
                saves.push_back(saveDetail(largeDetail("s2", "other")));
                continue;
            }
            // What follows waits for the writer: let it go, and look at the file meanwhile.
            gate->release();
            {
                // A second store opened on the same file reads only what has been committed to
                // disk, not the first store's memory.
                auto reader = SettingsStore::open(path);
                const QString held = reader->getString(key).value_or(QString());
                const auto doc = QJsonDocument::fromJson(held.toUtf8());
                // An empty value means nothing is stored yet; otherwise the stored JSON is parsed
                // to find out which save it came from.
                const QString heldName = held.isEmpty()
                                             ? QString()
                                             : ServerDetailDto::fromJson(doc.object()).server.name;
                QVERIFY2(seen.contains(heldName), qPrintable(heldName));
                if (!held.isEmpty())
                    QCOMPARE(ServerDetailDto::fromJson(doc.object()).members.size(),
                             largeDetailMembers);
            }
            // Waits until the writer has finished everything queued so far.
            if (step == QLatin1String("flush")) _store->finishBackgroundWrites();
            if (step == QLatin1String("remove")) runTask(_cache->removeServerDetail("s1"));
            if (step == QLatin1String("clear")) runTask(_cache->clearAll());
            // Closing destroys the cache and the store while writes are still queued. The rows
            // "closed with one queued" and "closed with two queued" expect the newest of those
            // writes to be in the file afterwards.
            if (step == QLatin1String("close")) {
                _cache.reset();
                _store.reset();
                _store = SettingsStore::open(path);
                _cache = std::make_unique<LocalCacheService>(*_store);
            }
            if (step == QLatin1String("remove") || step == QLatin1String("clear"))
                QVERIFY(!detailOf("s1"));
            const auto now = detailOf("s1");
            // Once the step is done, the file may hold only what the cache now shows, so older
            // names are no longer allowed.
            seen = QStringList{now ? now->server.name : QString()};
            // The old gate was already released. Replacing it destroys it and holds the writer
            // again for the steps that follow.
            gate = std::make_unique<WriterGate>(*_store);
        }
        // Destroying the last gate releases the writer, so the saves awaited below can finish.
        gate.reset();
        for (QCoro::Task<void>& save : saves) runTask(std::move(save));
        const auto read = detailOf("s1");
        QCOMPARE(read ? read->server.name : QString(), stored);
        QCOMPARE(lru(detailLru).contains("s1"), !stored.isEmpty());
        _cache.reset();
        _store.reset();
        _store = SettingsStore::open(path);
        _cache = std::make_unique<LocalCacheService>(*_store);
        const auto reread = detailOf("s1");
        QCOMPARE(reread ? reread->server.name : QString(), stored);
        if (reread) QCOMPARE(reread->members.size(), largeDetailMembers);
        QCOMPARE(lru(detailLru).contains("s1"), !stored.isEmpty());
    }

    // A background write the file took before a write of the same key on this thread reaches
    // memory before it, so memory holds what the file holds.
    void memoryFollowsTheFileOrder() {
        // Queues a background write of "background" behind a held writer, releases it, and waits
        // for the file to change without turning the event loop, so the store has not yet been
        // told that the write finished. A direct write of "here" then comes after it, in the file
        // as in time. Once the store catches up, both memory and the file must hold "here".
        const QString key = QStringLiteral("dunap.cache.probe");
        WriterGate gate(*_store);
        SettingsStore::BackgroundWrite write;
        // The changes callback gets the stored value as an argument, but this write ignores it and
        // always sets the probe key.
        write.changes = [key](const SettingsStore::StoredValue&) {
            return SettingsStore::Changes{{key, QVariant(QStringLiteral("background"))}};
        };
        _store->writeInBackground(std::move(write));
        gate.release();
        // Without turning the event loop: the store has not heard back yet.
        QElapsedTimer waited;
        waited.start();
        // Each check opens a new connection, so it sees what the writer has committed to the file
        // by then.
        while (SettingsStore::open(_store->path())->getString(key) !=
               QStringLiteral("background")) {
            // A ten-second limit makes a stuck writer fail the test instead of hanging it.
            QVERIFY(waited.elapsed() < 10000);
            std::this_thread::yield();
        }
        QVERIFY(_store->setString(key, QStringLiteral("here")));
        // This is where the store hears back about the background write; if that result overwrote
        // memory, the check below would find "background".
        _store->finishBackgroundWrites();
        QCOMPARE(_store->getString(key).value_or(QString()), QStringLiteral("here"));
        reopen();
        QCOMPARE(_store->getString(key).value_or(QString()), QStringLiteral("here"));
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
    // Saves d, runs the chosen step, then saves d again. Whatever happened in between, the store
    // must end up holding exactly d's JSON with s1 last in the id list. In the nothing row the
    // second save has nothing to change. In the overwritten row the store holds "{}", which
    // differs from the cache's copy, and the save must still restore d.
    void savedDetailIsWhatTheStoreHolds() {
        QFETCH(QString, between);
        const QString key = QStringLiteral("dunap.cache.server_detail.v1.s1");
        ServerDetailDto d = detail("s1");
        runTask(saveDetail(d));
        const QString first = _store->getString(key).value_or(QString());
        QVERIFY(!first.isEmpty());
        if (between == "changed") d.channels[0].name = QStringLiteral("renamed");
        if (between == "overwritten") _store->setString(key, QStringLiteral("{}"));
        if (between == "removed") runTask(_cache->removeServerDetail("s1"));
        if (between == "cleared") runTask(_cache->clearAll());
        if (between == "evicted") {
            // Twenty other ids fill all 20 places, so s1 is dropped and its key is gone before the
            // second save.
            for (int i = 0; i < 20; ++i) runTask(saveDetail(detail(QStringLiteral("o%1").arg(i))));
            QVERIFY(!_store->contains(key));
        }
        runTask(saveDetail(d));
        // The stored text must equal the UTF-8 text of d's JSON exactly, so no older form may be
        // left in the store.
        QCOMPARE(_store->getString(key),
                 std::optional<QString>(QString::fromUtf8(d.toJson().toJson())));
        QCOMPARE(lru(detailLru).last(), QString("s1"));
        const auto read = detailOf("s1");
        QVERIFY(read);
        QCOMPARE(read->channels[0].name, d.channels[0].name);
        reopen();
        // After reopening, the detail read back serialises to the same bytes, which shows the
        // second save reached the file.
        QCOMPARE(detailOf("s1")->toJson().toJson(), d.toJson().toJson());
    }

    // Ids that are only spaces create no cache key at all, not even an entry in an id list, and
    // reading such a chat gives no value.
    void blankIdsWriteNothing() {
        runTask(saveDetail(detail("  ")));
        runTask(saveMessages(" ", msgs(2)));
        QVERIFY(cacheKeys(*_store).isEmpty());
        QVERIFY(!messages(" "));
    }

    // 40 chats fill every place. Reading c0 does not move it, so saving c40 drops c0, and c1
    // becomes the oldest of the 40 that remain.
    void messageListLimitDropsLeastRecentlyWritten() {
        for (int i = 0; i < 40; ++i) runTask(saveMessages(QStringLiteral("c%1").arg(i), msgs(1)));
        QVERIFY(messages("c0"));  // reading does not protect it
        runTask(saveMessages("c40", msgs(1)));
        QVERIFY(!messages("c0"));
        QVERIFY(!_store->contains("dunap.cache.messages.v1.c0"));
        QCOMPARE(lru(messagesLru).size(), 40);
        QCOMPARE(lru(messagesLru).first(), QString("c1"));
    }

    // Only the first 50 of 60 messages are kept, m0 to m49 in order. C1 and c1 are the same chat.
    void keepsTheFirstFiftyMessages() {
        runTask(saveMessages("C1", msgs(60)));
        const auto read = messages("c1");
        QCOMPARE(read->size(), 50);
        QCOMPARE(read->first()->id, QString("m0"));
        QCOMPARE(read->last()->id, QString("m49"));
        QCOMPARE(read->first()->toJson().toJson(), msg("m0")->toJson().toJson());
    }

    // A saved empty list gives an empty value, while a chat that was never saved gives no value.
    void emptyListIsCachedNotAbsent() {
        runTask(saveMessages("c1", {}));
        QVERIFY(messages("c1"));
        QVERIFY(messages("c1")->isEmpty());
        QVERIFY(!messages("c2"));
    }

    void messageEdits_data() {
        // In each row, operation is upsert, update, delete, or replace (a delete with a
        // replacement message), and the edited message's text is new.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("messageId");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QStringList>("expected");  // empty with cached false: still uncached
        QTest::addColumn<QString>("textOfTarget");
        // Expected ids after the edit. An upsert of an unknown id puts it first; a known id is
        // replaced where it is.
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
    // The chat gets m0 to m2 when cached is true, and "other" is always saved after it, so the id
    // list is either chat then other, or other alone. The chat is read as "Chat" to use the
    // lowercased id.
    void messageEdits() {
        QFETCH(QString, operation);
        QFETCH(QString, messageId);
        QFETCH(bool, cached);
        QFETCH(QStringList, expected);
        QFETCH(QString, textOfTarget);
        if (cached) runTask(saveMessages("chat", msgs(3)));
        runTask(saveMessages("other", msgs(1)));
        const QStringList lruBefore = lru(messagesLru);
        const auto changed = msg(messageId, QStringLiteral("new"));
        if (operation == QLatin1String("upsert"))
            runTask(_cache->upsertMessage("chat", messageId, changed->toJson()));
        if (operation == QLatin1String("update"))
            runTask(_cache->updateMessage("chat", messageId, changed->toJson()));
        if (operation == QLatin1String("delete")) runTask(_cache->deleteMessage("chat", messageId));
        if (operation == QLatin1String("replace"))
            runTask(_cache->deleteMessage("chat", messageId, changed->toJson()));

        const auto read = messages("Chat");
        QCOMPARE(read.has_value(), cached);
        QCOMPARE(idsOf(read), expected);
        // An edit counts as a change when the target got new text, or when a delete left two of
        // the three messages. Deleting "M1" leaves three, because ids in the list are compared
        // exactly, so nothing changes.
        const bool changes = !textOfTarget.isEmpty() ||
                             (operation == QLatin1String("delete") && expected.size() == 2);
        // A change writes the chat again, which makes it the most recent; no change keeps the
        // order.
        const QStringList written{"other", "chat"};
        // A changed chat moves to the end of the id list. An edit to an uncached chat does not
        // create it, so the list stays as it was, holding only other.
        QCOMPARE(lru(messagesLru), changes ? written : lruBefore);
        if (!textOfTarget.isEmpty()) {
            // Finds the edited message by its exact id. The text field is an optional, so the
            // comparison wraps the expected text in one.
            const auto it = std::find_if(read->begin(), read->end(),
                                         [&](const auto& m) { return m->id == messageId; });
            QCOMPARE((*it)->text, std::optional<QString>(textOfTarget));
        }
    }

    // The list is full at 50, so the new message goes to the front and the last one, m49, is
    // dropped; m48 is now last.
    void upsertIntoFullChatDropsTheOldest() {
        runTask(saveMessages("c1", msgs(50)));
        runTask(_cache->upsertMessage("c1", "new", msg("new")->toJson()));
        const auto read = messages("c1");
        QCOMPARE(read->size(), 50);
        QCOMPARE(read->first()->id, QString("new"));
        QCOMPARE(read->last()->id, QString("m48"));
    }

    void unreadableMessages_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("count");  // -1: not cached
        // Elements that are not objects (5, "x", null) are skipped and the two objects are read.
        // An object that fails to parse, like one whose attachments is an object, makes the whole
        // chat unreadable (-1).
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
        const auto read = messages("c1");
        QCOMPARE(read ? int(read->size()) : -1, count);
    }

    void unreadableListsAndDetails_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("servers");
        QTest::addColumn<int>("conversations");
        QTest::addColumn<bool>("detail");
        // The same text goes into all three keys. A JSON array is never read as a detail, and a
        // JSON object is never read as a list.
        QTest::newRow("non-objects skipped") << "[{\"id\":\"s1\"},7]" << 1 << 1 << false;
        // A summary has no field that can fail; a conversation fails on a partner that is no
        // object.
        QTest::newRow("unreadable element")
            << "[{\"id\":\"s1\"},{\"partner\":3}]" << 2 << 0 << false;
        QTest::newRow("not JSON") << "nope" << 0 << 0 << false;
        // Read as a detail it has an empty channel list. channels given as an object, as in the
        // next row, makes the detail unreadable.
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
        QCOMPARE(cachedServers().size(), servers);
        QCOMPARE(cachedConversations().size(), conversations);
        QCOMPARE(bool(detailOf("s1")), detail);
    }

    // Sets up eight cache keys: the server list, a detail and its id list, a chat's messages and
    // its id list, the conversations, and two keys set directly. clearAll() must remove every key
    // with the cache prefix, including keys no id list mentions, while dunap.locale stays. After
    // reopening, no cache key has come back from the file.
    void clearAllLeavesNoCacheKey() {
        runTask(_cache->saveServers(CachedRecords::toJson(QList{detail("s1").server})));
        runTask(saveDetail(detail("s1")));
        runTask(saveMessages("c1", msgs(2)));
        runTask(_cache->saveDmConversations({DirectConversationSummaryDto{}.toJson()}));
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

    // After reopening, every kind of record reads back with the same JSON text it was saved with,
    // and the message id list still names c1.
    void survivesReopeningTheStore() {
        ServerSummaryDto summary = detail("s1").server;
        const DirectConversationSummaryDto conversation = conversationD1();
        runTask(_cache->saveServers({summary.toJson()}));
        runTask(saveDetail(detail("s1")));
        runTask(saveMessages("c1", msgs(3)));
        runTask(_cache->saveDmConversations({conversation.toJson()}));
        reopen();
        QCOMPARE(cachedServers().size(), 1);
        QCOMPARE(cachedServers()[0].toJson().toJson(), summary.toJson().toJson());
        QCOMPARE(detailOf("s1")->toJson().toJson(), detail("s1").toJson().toJson());
        QCOMPARE(idsOf(messages("c1")), (QStringList{"m0", "m1", "m2"}));
        QCOMPARE(cachedConversations().size(), 1);
        QCOMPARE(cachedConversations()[0].toJson().toJson(), conversation.toJson().toJson());
        QCOMPARE(lru(messagesLru), QStringList{"c1"});
    }

    // The rows as the records were stored before the cache took JSON forms: writing the
    // records gives them byte for byte, and a stored row reads back into records that write
    // it again unchanged.
    void storedRowsKeepTheirForm_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("row");
        const QString message = QStringLiteral(
            "{\"id\":\"m%1\",\"channelId\":\"c1\",\"userId\":\"u1\",\"username\":\"sara\","
            "\"avatarFileId\":null,\"text\":\"hi\",\"createdAt\":\"2024-03-01T10:00:00.000Z\","
            "\"editedAt\":null,\"deletedForEveryoneAt\":null,\"attachments\":[]}");
        QTest::newRow("messages") << "messages"
                                  << "dunap.cache.messages.v1.c1"
                                  << "[" + message.arg(0) + "," + message.arg(1) + "]";
        QTest::newRow("servers")
            << "servers"
            << "dunap.cache.servers.v1"
            << "[{\"id\":\"s1\",\"name\":\"Server s1\",\"description\":null,\"iconUrl\":null,"
               "\"bannerUrl\":null,\"ownerId\":\"\",\"vanityUrl\":null,\"defaultChannelId\":null,"
               "\"createdAt\":\"2024-01-01T00:00:00.000Z\",\"updatedAt\":\"2024-01-01T00:00:00."
               "000Z\"}]";
        // The stored record keeps the id S1 as it was saved, while the key uses the lowercased s1.
        QTest::newRow("detail")
            << "detail"
            << "dunap.cache.server_detail.v1.s1"
            << "{\"server\":{\"id\":\"S1\",\"name\":\"Server S1\",\"description\":null,"
               "\"iconUrl\":null,\"bannerUrl\":null,\"ownerId\":\"\",\"vanityUrl\":null,"
               "\"defaultChannelId\":null,\"createdAt\":\"2024-01-01T00:00:00.000Z\","
               "\"updatedAt\":\"2024-01-01T00:00:00.000Z\"},\"channels\":[{\"id\":\"S1-general\","
               "\"serverId\":\"\",\"categoryId\":null,\"name\":\"\",\"topic\":null,\"type\":1,"
               "\"position\":0,\"isNsfw\":false,\"slowModeInterval\":0,\"userLimit\":null,"
               "\"bitrate\":null,\"isDeleted\":false,\"canWrite\":true,\"createdAt\":\"2024-01-01T"
               "00:00:00.000Z\"}],\"members\":[],\"roles\":[],\"permissions\":{\"isOwner\":false,"
               "\"canCreateChannel\":false,\"canInviteMembers\":true,\"canManageServer\":false,"
               "\"canManageRoles\":false,\"canKickMembers\":false,\"canMuteMembers\":false,"
               "\"canMoveOrDisconnectMembers\":false}}";
        QTest::newRow("conversations")
            << "conversations"
            << "dunap.cache.dm_conversations.v1"
            << "[{\"id\":\"d1\",\"partner\":{\"userId\":\"u2\",\"username\":\"\",\"avatarFileId\":"
               "null},\"createdAt\":\"2024-02-02T02:02:00.000Z\",\"lastMessageAt\":\"2024-02-02T"
               "02:02:00.000Z\",\"lastMessage\":{\"id\":\"m1\",\"senderId\":\"u2\",\"text\":\"hey\","
               "\"hasAttachments\":true,\"createdAt\":\"2024-02-02T02:02:00.000Z\"}}]";
    }
    // The first half saves through the cache and compares the stored row with the expected text
    // exactly. The second half puts that row into a new file by hand, reads it back as records,
    // and writes them out again as a JSON array, which must give the same text.
    void storedRowsKeepTheirForm() {
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(QString, row);
        const DirectConversationSummaryDto conversation = conversationD1();
        if (kind == "messages") runTask(saveMessages("c1", msgs(2)));
        if (kind == "servers") runTask(_cache->saveServers({detail("s1").server.toJson()}));
        if (kind == "detail") runTask(saveDetail(detail("S1")));
        if (kind == "conversations") runTask(_cache->saveDmConversations({conversation.toJson()}));
        QCOMPARE(_store->getString(key), std::optional<QString>(row));

        // A new file number means the second half starts from an empty database, so what it reads
        // can only come from the row set by hand.
        ++_file;
        reopen();
        QVERIFY(_store->setString(key, row));
        QList<OrderedJson> read;
        if (kind == "messages") read = CachedRecords::toJson(messages("c1").value());
        if (kind == "servers") read = CachedRecords::toJson(cachedServers());
        // A detail is a single object, but here it is put into the same array as the other kinds.
        if (kind == "detail") read = {detailOf("s1")->toJson()};
        if (kind == "conversations") read = CachedRecords::toJson(cachedConversations());
        OrderedJson written = OrderedJson::array();
        for (const OrderedJson& r : read) written.append(r);
        const QString again = QString::fromUtf8(written.toJson());
        // For a detail the array is "[{...}]", and cutting the first and last character gives
        // "{...}", which is the stored row.
        QCOMPARE(kind == "detail" ? again.mid(1, again.size() - 2) : again, row);
    }

    // An edit writes the changed message in its form and leaves the other stored messages as
    // they are stored; only elements that are no objects are dropped, as reading drops them.
    void editsKeepTheOtherStoredMessages_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expected");  // "N": msg("n", "new") in its form
        QTest::newRow("upsert new, white space and tricky texts")
            << " [ {\"id\":\"a\", \"text\":\"x],[{\\\"y\\\"}\"} ,\n 7, {\"id\":\"b\"} ] "
            << "upsert"
            << "[N,{\"id\":\"a\", \"text\":\"x],[{\\\"y\\\"}\"},{\"id\":\"b\"}]";
        QTest::newRow("upsert known in place")
            << "[{\"id\":\"a\"},{\"id\":\"n\",\"text\":\"old\"},{\"id\":\"b\",\"x\":[1,{}]}]"
            << "upsert"
            << "[{\"id\":\"a\"},N,{\"id\":\"b\",\"x\":[1,{}]}]";
        QTest::newRow("delete with replacement") << "[{\"id\":\"n\"},{\"id\":\"a\",\"t\":\"\\\\\"}]"
                                                 << "replace"
                                                 << "[N,{\"id\":\"a\",\"t\":\"\\\\\"}]";
        QTest::newRow("delete") << "[{\"id\":\"a\"},{\"id\":\"n\"},null]"
                                << "delete"
                                << "[{\"id\":\"a\"}]";
        QTest::newRow("delete unknown writes nothing") << "[{\"id\":\"a\"}, 7]"
                                                       << "delete"
                                                       << "[{\"id\":\"a\"}, 7]";
        QTest::newRow("upsert into empty list") << "[ ]"
                                                << "upsert"
                                                << "[N]";
    }
    // The stored list is set by hand with unusual spacing and escaped characters. After the edit,
    // the messages that were not edited must keep their exact original text, and elements that are
    // not objects, such as 7 or null, are dropped. In the "delete unknown" row nothing is written,
    // so even the 7 and the original spacing remain.
    void editsKeepTheOtherStoredMessages() {
        QFETCH(QString, stored);
        QFETCH(QString, operation);
        QFETCH(QString, expected);
        const QString key = QStringLiteral("dunap.cache.messages.v1.c1");
        const ChatMessagePtr changed = msg("n", QStringLiteral("new"));
        QVERIFY(_store->setString(key, stored));
        if (operation == "upsert") runTask(_cache->upsertMessage("c1", "n", changed->toJson()));
        if (operation == "replace") runTask(_cache->deleteMessage("c1", "n", changed->toJson()));
        if (operation == "delete") runTask(_cache->deleteMessage("c1", "n"));
        // Every N in the expected text becomes the UTF-8 JSON of the new message, so the
        // comparison is against the exact bytes the cache writes.
        expected.replace("N", QString::fromUtf8(changed->toJson().toJson()));
        QCOMPARE(_store->getString(key), std::optional<QString>(expected));
    }

    // A new file has none of the keys, so both lists are empty and neither the detail nor the
    // chat's messages can be read.
    void emptyStoreReadsEmpty() {
        QVERIFY(cachedServers().isEmpty());
        QVERIFY(cachedConversations().isEmpty());
        QVERIFY(!detailOf("s1"));
        QVERIFY(!messages("c1"));
    }
};

DUNAP_TEST_MAIN(TestLocalCache)
#include "tst_local_cache.moc"

// The local cache at its limits (40 chats of 50 messages) and the parsing of one page of 50
// messages as the back-end sends it.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "core/storage/cached_records.h"
#include "core/storage/local_cache_service.h"
#include "core/storage/settings_store.h"
#include "features/chat/data/chat_message_dto.h"

namespace {

// chats and perChat take the cache's own limits, so fill() loads it exactly to capacity; changing
// those constants in LocalCacheService changes every workload here.
constexpr int chats = LocalCacheService::maxMessageLists;
constexpr int perChat = LocalCacheService::maxMessagesPerChat;

// Pads i with zeros to twelve decimal digits, so i = 7 ends in 000000000007 and each index gives a
// distinct id of the same length.
QString chatId(int i) {
    return QStringLiteral("3f2b8c1e-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
}

// Both chat and i are zero-padded to four digits in the id, so chat 3, message 12 yields 0003 and
// 0012 and each pair gets its own id.
ChatMessagePtr makeMessage(int chat, int i) {
    auto m = std::make_shared<ChatMessageDto>();
    m->id = QStringLiteral("9a1c%1-%2-4c3b-9d2e-5f6a7b8c9d0e")
                .arg(chat, 4, 10, QLatin1Char('0'))
                .arg(i, 4, 10, QLatin1Char('0'));
    m->channelId = chatId(chat);
    m->userId = QStringLiteral("7d3e5f1a-2b4c-4d6e-8f0a-1b2c3d4e5f6a");
    m->username = QStringLiteral("sara");
    m->avatarFileId = QStringLiteral("a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d");
    m->text = QStringLiteral(
        "A message of ordinary length, with a link https://example.org/page and a few words. سلام");
    // Each higher index is one minute older: i = 2 is 120 seconds before the base time.
    m->createdAt = QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC).addSecs(-60 * i);
    // Every fifth message (i = 0, 5, 10, ...) carries one image attachment, so 10 of each chat's
    // 50 messages have one.
    if (i % 5 == 0) {
        ChatAttachmentDto a;
        a.id = m->id + QStringLiteral("-a");
        a.fileId = m->avatarFileId.value();
        a.fileName = QStringLiteral("holiday.jpg");
        a.contentType = QStringLiteral("image/jpeg");
        a.size = 2345678;
        a.kind = ChatAttachmentKind::image;
        m->attachments << a;
    }
    return m;
}

QList<ChatMessagePtr> chatMessages(int chat) {
    QList<ChatMessagePtr> list;
    for (int i = 0; i < perChat; ++i) list << makeMessage(chat, i);
    return list;
}

struct Cache {
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<LocalCacheService> cache;

    Cache() { reopen(); }
    // The cache is dropped before the store it was built from, and a fresh store is then opened on
    // the same file, so data written earlier is read back.
    void reopen() {
        cache.reset();
        store.reset();
        store = SettingsStore::open(dir.filePath(QStringLiteral("bench.sqlite3")));
        cache = std::make_unique<LocalCacheService>(*store);
    }
    void fill() {
        for (int c = 0; c < chats; ++c)
            cache->saveChannelMessages(chatId(c), CachedRecords::toJson(chatMessages(c)));
    }
};

// The message lists are built once, outside the timed loop, so each iteration measures only the
// JSON conversion and the save for all chats.
void BM_WriteFortyChats(benchmark::State& state) {
    Cache c;
    QList<QList<ChatMessagePtr>> lists;
    for (int i = 0; i < chats; ++i) lists << chatMessages(i);
    for (auto _ : state) {
        for (int i = 0; i < chats; ++i)
            c.cache->saveChannelMessages(chatId(i), CachedRecords::toJson(lists[i]));
    }
}
BENCHMARK(BM_WriteFortyChats)->Unit(benchmark::kMillisecond);

void BM_ReadFortyChats(benchmark::State& state) {
    Cache c;
    c.fill();
    for (auto _ : state) {
        for (int i = 0; i < chats; ++i)
            benchmark::DoNotOptimize(CachedRecords::listFromJson<ChatMessagePtr>(
                c.cache->getChannelMessages(chatId(i))));
    }
}
BENCHMARK(BM_ReadFortyChats)->Unit(benchmark::kMillisecond);

void BM_UpsertIntoFullCache(benchmark::State& state) {
    Cache c;
    c.fill();
    int n = 0;
    for (auto _ : state) {
        // n modulo chats spreads the upserts over every chat. Message indexes start at 1000, so
        // the ids differ from the 50 filled per chat.
        const ChatMessagePtr m = makeMessage(n % chats, 1000 + n);
        c.cache->upsertMessage(chatId(n % chats), m->id, m->toJson());
        ++n;
    }
}
BENCHMARK(BM_UpsertIntoFullCache)->Unit(benchmark::kMicrosecond);

void BM_OpenStoreWithFortyChats(benchmark::State& state) {
    Cache c;
    c.fill();
    // Each iteration closes and reopens the store on the filled file, timing an open with every
    // chat already on disk.
    for (auto _ : state) c.reopen();
}
BENCHMARK(BM_OpenStoreWithFortyChats)->Unit(benchmark::kMillisecond);

void BM_ParseFiftyMessagePage(benchmark::State& state) {
    // A page as the back-end sends it: direct-message keys and tick-precision times included.
    QJsonArray page;
    for (const auto& m : chatMessages(0)) {
        QJsonObject o = QJsonDocument::fromJson(m->toJson().toJson()).object();
        // The time is widened to seven fractional digits only where its text contains .000Z; other
        // text is left as it was.
        o.insert(QStringLiteral("createdAt"),
                 o.value(QStringLiteral("createdAt"))
                     .toString()
                     .replace(QLatin1String(".000Z"), QLatin1String(".1234567Z")));
        page.append(o);
    }
    // The page is serialised once, compactly, so the loop times only parsing and building the
    // message objects.
    const QByteArray body = QJsonDocument(page).toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        QList<ChatMessagePtr> messages;
        for (const QJsonValue& item : QJsonDocument::fromJson(body).array())
            messages << std::make_shared<const ChatMessageDto>(
                ChatMessageDto::fromJson(item.toObject()));
        benchmark::DoNotOptimize(messages);
    }
}
BENCHMARK(BM_ParseFiftyMessagePage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The Qt application object exists before any benchmark runs; Initialize then removes its own
    // flags, and any left unrecognised make main return 1.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The chat holder: opening a channel from the local cache, one hub message for the open
// channel, a latest page applied while 10 000 older messages are held, and paging back
// through 100 000.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <functional>

#include "chat_bench_holder.h"
#include "core/network/api_client.h"
#include "core/network/http_transport.h"
#include "core/network/signalr_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/storage/storage_service.h"
#include "core/utils/iso_date_time.h"
#include "features/chat/data/chat_api.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "support/async_test.h"
#include "support/cached_records.h"

namespace {

// Message i of channel c1, created i seconds after a fixed time.
QJsonObject message(int i) {
    return QJsonObject{
        {"id",
         QStringLiteral("9a1c0000-%1-4c3b-9d2e-5f6a7b8c9d0e").arg(i, 8, 10, QLatin1Char('0'))},
        {"channelId", "c1"},
        {"userId", "7d3e5f1a-2b4c-4d6e-8f0a-1b2c3d4e5f6a"},
        {"username", "sara"},
        {"avatarFileId", "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"},
        {"text",
         "A message of ordinary length, with a link https://example.org/page and a few "
         "words. سلام"},
        {"createdAt", QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC)
                              .addSecs(i)
                              .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                          QStringLiteral(".1234567Z")}};
}

// Messages first..last, oldest first, as the back-end sends a page.
QByteArray page(int first, int last) {
    QJsonArray list;
    for (int i = first; i <= last; ++i) list.append(message(i));
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

using Holder = ChatBenchHolder;

void BM_OpenChannelWith50Cached(benchmark::State& state) {
    Holder h;
    QList<ChatMessagePtr> cached;
    for (int i = 50; i >= 1; --i)
        cached << std::make_shared<const ChatMessageDto>(ChatMessageDto::fromJson(message(i)));
    runTask(CachedRecordsOf::saveMessages(h.storage->cache(), QStringLiteral("c1"), cached));
    for (auto _ : state) {
        // Nothing in memory: the list comes from the stored JSON.
        auto open = h.chat->setChannel(QStringLiteral("s1"), QStringLiteral("c1"));
        if (h.chat->messages().size() != 50) state.SkipWithError("not filled");
        state.PauseTiming();
        runTask(std::move(open));
        h.chat->onSignedOut();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenChannelWith50Cached)->Unit(benchmark::kMicrosecond);

void BM_HubMessageForTheOpenChannel(benchmark::State& state) {
    Holder h;
    h.transport->handler = [](const HttpRequest&) {
        return json(page(1, 50));
    };
    runTask(h.chat->setChannel(QStringLiteral("s1"), QStringLiteral("c1")));
    int notified = 0;
    QObject::connect(h.chat.get(), &ChatProvider::changed, [&] { ++notified; });
    int n = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        const QJsonObject payload = message(++n);
        state.ResumeTiming();
        emit h.signalR->messageReceived(payload);
        state.PauseTiming();
        // Back to 50 listed, so every round inserts into the same list.
        emit h.signalR->messageDeleted(
            QJsonObject{{"id", payload.value("id")}, {"channelId", "c1"}});
        state.ResumeTiming();
    }
    if (notified != 2 * static_cast<int>(state.iterations())) state.SkipWithError("no notify");
}
BENCHMARK(BM_HubMessageForTheOpenChannel)->Unit(benchmark::kMicrosecond);

// The latest page merged into 1 000, 10 000 and 50 000 held messages: the cost is the page's.
void BM_LatestPageIntoHeld(benchmark::State& state) {
    Holder h;
    const int held = static_cast<int>(state.range(0));
    h.transport->handler = [held](const HttpRequest& r) {
        const QString before = QUrlQuery(r.url).queryItemValue("before", QUrl::FullyDecoded);
        if (before.isEmpty()) return json(page(held - 49, held));
        // Older pages of 50 below the cursor.
        const QDateTime cursor = IsoDateTime::parse(before).value_or(QDateTime());
        const int oldest =
            static_cast<int>(QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC).secsTo(cursor));
        return json(page(std::max(1, oldest - 50), oldest - 1));
    };
    runTask(h.chat->setChannel(QStringLiteral("s1"), QStringLiteral("c1")));
    while (h.chat->hasMore()) runTask(h.chat->loadMoreMessages());
    if (h.chat->messages().size() != held) state.SkipWithError("not all held");
    // A latest page that overlaps the one shown: new messages on top, the rest kept.
    h.transport->handler = [held](const HttpRequest&) {
        return json(page(held - 39, held + 10));
    };
    for (auto _ : state) {
        runTask(h.chat->loadMessages());
    }
    if (h.chat->messages().size() != held + 10) state.SkipWithError("merge lost messages");
}
BENCHMARK(BM_LatestPageIntoHeld)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Paging back through a channel of 100 000 messages, one older page of 50 at a time: the
// cost of a page must not grow with what is held. Counters: the mean per page over the first
// and over the last 100 pages, and their ratio.
void BM_PageBackThrough100000(benchmark::State& state) {
    constexpr int total = 100000;
    constexpr int sample = 100;
    for (auto _ : state) {
        state.PauseTiming();
        Holder h;
        h.transport->handler = [](const HttpRequest& r) {
            const QString before = QUrlQuery(r.url).queryItemValue("before", QUrl::FullyDecoded);
            if (before.isEmpty()) return json(page(total - 49, total));
            const QDateTime cursor = IsoDateTime::parse(before).value_or(QDateTime());
            const int oldest =
                static_cast<int>(QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC).secsTo(cursor));
            return json(page(std::max(1, oldest - 50), oldest - 1));
        };
        runTask(h.chat->setChannel(QStringLiteral("s1"), QStringLiteral("c1")));
        state.ResumeTiming();
        QList<double> perPage;
        perPage.reserve(total / ChatProvider::pageSize);
        QElapsedTimer clock;
        while (h.chat->hasMore()) {
            clock.start();
            runTask(h.chat->loadMoreMessages());
            perPage << clock.nsecsElapsed() / 1000.0;
        }
        state.PauseTiming();
        if (h.chat->messages().size() != total || perPage.size() < 2 * sample) {
            state.SkipWithError("not every message held");
            return;
        }
        const auto mean = [&](qsizetype from) {
            double sum = 0;
            for (qsizetype i = from; i < from + sample; ++i) sum += perPage.at(i);
            return sum / sample;
        };
        // The last page is the empty reply that ends paging.
        const double first = mean(0);
        const double last = mean(perPage.size() - 1 - sample);
        state.counters["first_pages_us"] = first;
        state.counters["last_pages_us"] = last;
        state.counters["last_over_first"] = last / first;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PageBackThrough100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

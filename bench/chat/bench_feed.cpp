// The message feed: scrolling through all of a feed of 1 000 and 10 000 messages (frame time,
// widgets alive, memory), a hub message to the painted row, and opening a channel from the cache to
// the first paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <algorithm>
#include <chrono>
#include <functional>

#include "chat_bench_holder.h"
#include "core/localization/app_localizations.h"
#include "core/network/api_client.h"
#include "core/network/http_transport.h"
#include "core/network/signalr_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/storage/storage_service.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "core/utils/iso_date_time.h"
#include "features/chat/data/chat_api.h"
#include "features/chat/screens/attachment_services.h"
#include "features/chat/screens/chat_feed.h"
#include "features/chat/screens/message_attachment_factory.h"
#include "features/chat/screens/message_item.h"
#include "features/chat/screens/message_item_context.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/data/direct_messages_api.h"
#include "support/async_test.h"
#include "support/bench_process.h"
#include "support/cached_records.h"
#include "support/widget_bench_main.h"

namespace {
using Clock = std::chrono::steady_clock;
const QDateTime start(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC);

// Message i: a mix of plain and long text, Persian, code blocks, coordinates and replies, by
// authors who take turns every few messages, one minute apart.
QJsonObject message(int i) {
    static const QStringList texts{
        "Short one.",
        "A message of ordinary length, with a link https://example.org/page and a few words.",
        "سلام، این یک پیام فارسی است که کمی طولانی‌تر است تا دو خط بگیرد در عرض معمولی.",
        "```cpp\nint main() {\n    return 0;\n}\n```",
        "> @sara: an earlier message that was quoted\n\nthanks, that helps",
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3",
        "Mixed English و فارسی in one line, then a second paragraph.\nSecond line here.",
        "A much longer message that goes on for a while so that it wraps over several lines "
        "in the feed, as people sometimes write when they explain something in detail and "
        "do not press enter at all while doing it.",
    };
    const int author = (i / 3) % 4;
    return QJsonObject{
        {"id",
         QStringLiteral("9a1c0000-%1-4c3b-9d2e-5f6a7b8c9d0e").arg(i, 8, 10, QLatin1Char('0'))},
        {"channelId", "c1"},
        {"userId", QStringLiteral("user-%1").arg(author)},
        {"username", QStringList{"sara", "ali", "mina", "reza"}.at(author)},
        {"text", texts.at(i % texts.size())},
        {"createdAt",
         start.addSecs(qint64(i) * 60).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
             QStringLiteral(".1234567Z")}};
}

QByteArray page(int first, int last) {
    QJsonArray list;
    for (int i = first; i <= last; ++i) list.append(message(i));
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

struct Holder : ChatBenchHolder {
    std::unique_ptr<AppLocalizations> l10n;
    std::shared_ptr<MessageItemContext> context = std::make_shared<MessageItemContext>();
    QWidget window;

    Holder() {
        l10n = std::make_unique<AppLocalizations>(storage.get());
        runTask(l10n->initialize());
        context->localizations = l10n.get();
        context->chat = chat.get();
        auto services = std::make_shared<AttachmentServices>();
        services->localizations = l10n.get();
        context->attachments = std::make_shared<ChatAttachmentFactory>(services);
        window.resize(900, 700);
        window.show();
    }

    // Opens channel c1 holding messages 1..count.
    void hold(int count) {
        transport->handler = [count](const HttpRequest& r) {
            const QString before = QUrlQuery(r.url).queryItemValue("before", QUrl::FullyDecoded);
            if (before.isEmpty()) return json(page(std::max(1, count - 49), count));
            const QDateTime cursor = IsoDateTime::parse(before).value_or(QDateTime());
            const int oldest = static_cast<int>(start.secsTo(cursor) / 60);
            return json(oldest <= 1 ? QByteArray("[]")
                                    : page(std::max(1, oldest - 50), oldest - 1));
        };
        runTask(chat->setChannel(QStringLiteral("s1"), QStringLiteral("c1")));
        while (chat->hasMore()) runTask(chat->loadMoreMessages());
    }

    static void drain() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};

// Paints what the user would see.
void paint(QWidget* feed, QImage& frame) {
    feed->render(&frame);
}

// The rest of the event loop's turn: layout, the window's paint (once, as on screen; a
// render() on top would paint every frame twice) and the parts replaced meanwhile deleted,
// which outside a running loop would otherwise wait for good.
void finishTurn() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

qint64 residentKb() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * 4 : 0;
}

bool quickPass = false;

QString messageId(int i) {
    return message(i).value("id").toString();
}

// One iteration is a whole pass from the newest message to the oldest of all held, a fast
// wheel's step a frame, so every row is made and laid out once; the counters are per frame.
void BM_ScrollFeed(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Holder h;
    h.hold(count);
    if (h.chat->messages().size() != count) state.SkipWithError("history not held");
    const qint64 before = residentKb();
    ChatFeed feed(h.context, QStringLiteral("general"), std::nullopt, &h.window);
    feed.setGeometry(0, 0, 900, 700);
    feed.show();
    Holder::drain();
    // The quick pass only shows the whole path still runs: three screens a frame.
    const qreal step = quickPass ? 2100 : 97;  // 97: a fast wheel, over a row per frame
    std::vector<double> frames;
    int mostWidgets = 0;
    bool reachedOldest = true;
    for (auto _ : state) {
        feed.setScrollOffset(0);
        finishTurn();
        double passMs = 0;
        // The rows above the viewport are estimated until made, so the end moves as it nears.
        for (qreal offset = 0; offset < feed.maxScrollOffset();) {
            const auto t0 = Clock::now();
            offset = std::min(offset + step, feed.maxScrollOffset());
            feed.setScrollOffset(offset);
            finishTurn();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            frames.push_back(ms);
            passMs += ms;
            mostWidgets = std::max(mostWidgets, int(feed.findChildren<QWidget*>().size()));
        }
        state.SetIterationTime(passMs / 1000.0);
        reachedOldest = reachedOldest && feed.messageRow(messageId(1)) != nullptr;
    }
    if (!reachedOldest) state.SkipWithError("the pass did not reach the oldest message");
    state.counters["frames_per_pass"] =
        double(frames.size()) / std::max<int64_t>(1, state.iterations());
    std::sort(frames.begin(), frames.end());
    if (!frames.empty()) {
        state.counters["median_ms"] = frames[frames.size() / 2];
        state.counters["p99_ms"] = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
    }
    state.counters["widgets"] = mostWidgets;
    state.counters["rows"] = feed.rowWidgetCount();
    state.counters["rss_kb_per_1000"] = double(residentKb() - before) * 1000.0 / std::max(1, count);
}
BENCHMARK(BM_ScrollFeed)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_HubMessageToPaintedRow(benchmark::State& state) {
    Holder h;
    h.hold(50);
    ChatFeed feed(h.context, QStringLiteral("general"), std::nullopt, &h.window);
    feed.setGeometry(0, 0, 900, 700);
    feed.show();
    Holder::drain();
    int n = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        const QJsonObject payload = message(++n);
        const QString id = payload.value("id").toString();
        state.ResumeTiming();
        emit h.signalR->messageReceived(payload);
        finishTurn();
        state.PauseTiming();
        if (!feed.messageRow(id)) state.SkipWithError("row not shown");
        emit h.signalR->messageDeleted(QJsonObject{{"id", id}, {"channelId", "c1"}});
        Holder::drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HubMessageToPaintedRow)->Unit(benchmark::kMillisecond);

void BM_OpenChannelWith50CachedToFirstPaint(benchmark::State& state) {
    Holder h;
    QList<ChatMessagePtr> cached;
    for (int i = 50; i >= 1; --i)
        cached << std::make_shared<const ChatMessageDto>(ChatMessageDto::fromJson(message(i)));
    runTask(CachedRecordsOf::saveMessages(h.storage->cache(), QStringLiteral("c1"), cached));
    QImage frame(QSize(900, 700), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        auto open = h.chat->setChannel(QStringLiteral("s1"), QStringLiteral("c1"));
        auto* feed = new ChatFeed(h.context, QStringLiteral("general"), std::nullopt, &h.window);
        feed->setGeometry(0, 0, 900, 700);
        feed->show();
        paint(feed, frame);
        state.PauseTiming();
        if (feed->rowWidgetCount() == 0) state.SkipWithError("nothing painted");
        runTask(std::move(open));
        delete feed;
        h.chat->onSignedOut();
        Holder::drain();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenChannelWith50CachedToFirstPaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    quickPass = bench::isQuickPass(argc, argv);
    return runWidgetBenchmarks(argc, argv, BenchDisplay::asGiven);
}

// Parsing and dispatching a 50-message page through ApiClient (reply decoding included),
// against an in-memory transport so only the client's own work is measured.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "core/network/api_client.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/storage/storage_service.h"
#include "support/async_test.h"

namespace {

// Builds the page once: 50 messages whose ids differ only by the zero-padded index (i = 7 gives
// "0007"), each with one attachment and null edit and reply fields, inside an object with
// "hasMore" true.
QByteArray messagePage() {
    QJsonArray messages;
    for (int i = 0; i < 50; ++i)
        messages.append(QJsonObject{
            {"id", QString("5d0c%1-1111-4222-8333-444455556666").arg(i, 4, 10, QLatin1Char('0'))},
            {"channelId", "c0ffee00-1111-4222-8333-444455556666"},
            {"authorId", "a11ce000-1111-4222-8333-444455556666"},
            {"authorUsername", "ana"},
            {"content",
             QString("Message %1 with some text, a link https://example.com/x and emoji \u2764")
                 .arg(i)},
            {"createdAt", "2026-12-15T21:07:31.123Z"},
            {"editedAt", QJsonValue::Null},
            {"attachments",
             QJsonArray{QJsonObject{{"fileId", "f"}, {"fileName", "a.png"}, {"size", 1234}}}},
            {"replyToId", QJsonValue::Null}});
    return QJsonDocument(QJsonObject{{"items", messages}, {"hasMore", true}})
        .toJson(QJsonDocument::Compact);
}

// Answers every request with the same page, without a network.
class PageTransport : public HttpTransport {
  public:
    // Built once when the transport is made, so every send returns the same bytes and page
    // building is never timed.
    QByteArray page = messagePage();
    // The request is ignored; every call succeeds with status 200 and a JSON content type.
    QCoro::Task<HttpResponse> send(HttpRequest) override {
        co_return HttpResponse{200, page, "application/json; charset=utf-8"};
    }
};

void BM_MessagePageThroughApiClient(benchmark::State& state) {
    // Storage lives in a temporary directory with an in-memory secret store; all setup stays
    // outside the timed loop.
    QTemporaryDir dir;
    StorageService::Options options;
    options.databasePath = dir.filePath("settings.sqlite3");
    options.secrets = std::make_shared<MemorySecretStore>();
    auto storage = runTask(StorageService::init(options));
    storage->settings().setString(StorageKeys::baseUrl, "https://api.test");
    ApiClient api(*storage, std::make_shared<PageTransport>());
    // Each iteration runs one get to completion through runTask, including decoding the reply.
    for (auto _ : state) {
        const QJsonValue reply =
            runTask(api.get("/api/servers/s/channels/c/messages", {{"limit", 50}}));
        // Using the item count keeps the decoded reply from being optimized away.
        benchmark::DoNotOptimize(reply.toObject().value("items").toArray().size());
    }
}
BENCHMARK(BM_MessagePageThroughApiClient)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is built, so the benchmark runs without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Opening the settings store holding 2 000 rows, and one setting written through.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_service.h"
#include "support/async_test.h"

namespace {

// Built once, on first use through fixture(), so the 2,000-row database is set up before either
// benchmark's timed loop and is shared by both.
struct Fixture {
    QTemporaryDir dir;
    // Kept so that each init reopens the same file with the same in-memory secret store.
    StorageService::Options options;

    Fixture() {
        options.databasePath = dir.filePath(QStringLiteral("settings.sqlite3"));
        options.secrets = std::make_shared<MemorySecretStore>();
        auto storage = runTask(StorageService::init(options));
        // Mostly cache rows of a few hundred bytes, like cached lists and messages.
        const QString payload(300, QLatin1Char('x'));
        QList<std::pair<QString, std::optional<QVariant>>> rows;
        // Each key is distinct, so the store holds 2,000 separate rows of a 300-character payload.
        for (int i = 0; i < 2000; ++i)
            rows.append({QStringLiteral("dunap.cache.messages.v1.channel-%1").arg(i), payload});
        storage->settings().write(rows);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_OpenStoreWith2000Rows(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // Each iteration opens the store anew; reading the locale makes sure the opened store is
        // actually used.
        auto storage = runTask(StorageService::init(f.options));
        benchmark::DoNotOptimize(storage->getLocale());
    }
}
BENCHMARK(BM_OpenStoreWith2000Rows)->Unit(benchmark::kMillisecond);

void BM_WriteOneSetting(benchmark::State& state) {
    auto& f = fixture();
    auto storage = runTask(StorageService::init(f.options));
    int i = 0;
    for (auto _ : state) {
        // A fresh id each time, so every write differs from the value already stored.
        const bool ok = runTask(storage->setLastSelectedServerId(QString::number(++i)));
        if (!ok) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_WriteOneSetting)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // The Qt application object exists before any storage task runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

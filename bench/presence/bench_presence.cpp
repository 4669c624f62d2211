// The presence table at a (re)connect: one "presenceStatusesSync" of 10 000 users, as the hub
// sends it, through SignalRService's handler (budget: under 20 ms in Release).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonObject>

#include "core/network/signalr_service.h"

namespace {

// A connection that is up at once and hands its handlers to the benchmark.
class DirectConnection final : public HubConnection {
  public:
    HubConnectionState state() const override { return _state; }
    void on(const QString& name, Handler handler) override {
        handlers.insert(name.toLower(), std::move(handler));
    }
    void onReconnecting(std::function<void(const QString&)>) override {}
    void onReconnected(std::function<void(const QString&)>) override {}
    void onClosed(std::function<void(const QString&)>) override {}
    QCoro::Task<void> start() override {
        _state = HubConnectionState::connected;
        co_return;
    }
    QCoro::Task<void> stop() override {
        _state = HubConnectionState::disconnected;
        co_return;
    }
    QCoro::Task<QJsonValue> invoke(const QString&, const QJsonArray&) override {
        co_return QJsonValue();
    }

    QHash<QString, Handler> handlers;

  private:
    HubConnectionState _state = HubConnectionState::disconnected;
};

class DirectFactory final : public HubConnectionFactory {
  public:
    std::shared_ptr<HubConnection> create(const QUrl&, HubConnectionOptions) override {
        last = std::make_shared<DirectConnection>();
        return last;
    }
    std::shared_ptr<DirectConnection> last;
};

void presenceStatusesSync(benchmark::State& state) {
    const int users = int(state.range(0));
    const QString statuses[] = {QStringLiteral("online"), QStringLiteral("idle"),
                                QStringLiteral("dnd"), QStringLiteral("offline")};
    QJsonObject map;
    for (int i = 0; i < users; ++i)
        map.insert(QStringLiteral("7D3E5F1A-2B4C-4D6E-8F0A-%1").arg(i, 12, 10, QLatin1Char('0')),
                   statuses[i % 4]);
    const QJsonArray args{map};

    auto factory = std::make_shared<DirectFactory>();
    SignalRService service(
        nullptr,
        [](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("token");
        },
        factory);
    auto connecting = service.connect();
    QCoreApplication::processEvents();
    if (!factory->last ||
        !factory->last->handlers.contains(QStringLiteral("presencestatusessync"))) {
        state.SkipWithError("the hub connection did not start");
        return;
    }
    const auto& handler = factory->last->handlers[QStringLiteral("presencestatusessync")];
    for (auto _ : state) {
        handler(args);
        state.PauseTiming();
        QCoreApplication::processEvents();  // the stream's queued delivery, not timed
        state.ResumeTiming();
    }
    if (!service.isUserOnline(map.begin().key())) state.SkipWithError("the sync was not applied");
    state.SetItemsProcessed(state.iterations() * users);
}
BENCHMARK(presenceStatusesSync)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The presence table at a (re)connect: one "presenceStatusesSync" of 10 000 users as the UI
// thread pays for it (budget: under 20 ms in Release): the hub's record parsed from its bytes,
// SignalRService's handler, its synchronous notification and the queued stream delivered to
// a listener that reads the table as a screen would, with a table that changes every round
// (a quarter of the users change status). Not included: the socket's read and the frame's
// split into records (done before the parse), and what a screen repaints afterwards.
#include <benchmark/benchmark.h>

#include <signalr/json_hub_protocol.h>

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

// The hub's record of one sync in which every user's status moves on by `shift` places.
QByteArray syncRecord(int users, int shift) {
    static const QString statuses[] = {QStringLiteral("online"), QStringLiteral("idle"),
                                       QStringLiteral("dnd"), QStringLiteral("offline")};
    QJsonObject map;
    for (int i = 0; i < users; ++i)
        map.insert(QStringLiteral("7D3E5F1A-2B4C-4D6E-8F0A-%1").arg(i, 12, 10, QLatin1Char('0')),
                   statuses[(i + (i % 4 == 3 ? shift : 0)) % 4]);
    return signalr::JsonHubProtocol::writeInvocation(QStringLiteral("PresenceStatusesSync"),
                                                     QJsonArray{map});
}

void presenceStatusesSync(benchmark::State& state) {
    const int users = int(state.range(0));
    // Four tables, taken in turn: a quarter of the users change status from one to the next.
    QList<QByteArray> records;
    for (int shift = 0; shift < 4; ++shift) {
        QByteArray record = syncRecord(users, shift);
        record.chop(1);  // the record separator, as the connection hands records over
        records << record;
    }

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
    // The listeners a running client has: a holder on the synchronous notification (as
    // UserProvider is), and one on the stream that reads the published table.
    int notified = 0;
    int published = 0;
    QObject::connect(&service, &SignalRService::changed, [&notified] { ++notified; });
    QObject::connect(&service, &SignalRService::presenceStatusesSync,
                     [&published](const PresenceStatuses& table) { published = table.size(); });
    const auto& handler = factory->last->handlers[QStringLiteral("presencestatusessync")];
    qsizetype round = 0;
    for (auto _ : state) {
        const auto message =
            signalr::JsonHubProtocol::parseMessage(records[round++ % records.size()]);
        handler(message->arguments);
        QCoreApplication::processEvents();  // the stream's queued delivery
    }
    if (notified == 0 || published != users)
        state.SkipWithError("the sync did not reach its listeners");
    if (!service.isUserOnline(QStringLiteral("7D3E5F1A-2B4C-4D6E-8F0A-000000000000")))
        state.SkipWithError("the sync was not applied");
    state.SetItemsProcessed(state.iterations() * users);
}
BENCHMARK(presenceStatusesSync)->Arg(2000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

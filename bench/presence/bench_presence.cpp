// The presence table at a (re)connect: one "presenceStatusesSync" of 2 000 to 200 000 users as
// the UI thread pays for it (budget: under 20 ms in Release): the hub client cutting the frame
// into its record and parsing it, SignalRService's handler, its synchronous notification and
// the queued stream delivered to a listener that reads the table as a screen would, with a
// table that changes every round (a quarter of the users change status). The CPU column is
// the UI thread's; the wall time also holds what workers do while it waits. Not included:
// the socket's read and what a screen repaints afterwards.
#include <benchmark/benchmark.h>

#include <signalr/connection.h>
#include <signalr/json_hub_protocol.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QTimer>

#include "core/network/signalr_hub_connection.h"
#include "core/network/signalr_service.h"

namespace {

// A transport that is up at once, answers the handshake and hands over what the benchmark
// makes the server say.
class LoopTransport final : public signalr::Connection {
  public:
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> send(QByteArray data) override {
        if (!_handshaken) {
            _handshaken = true;
            QMetaObject::invokeMethod(
                this, [this] { emit received(QByteArrayLiteral("{}\x1e")); }, Qt::QueuedConnection);
            co_return;
        }
        // Every invocation is answered, as the hub does, so none waits for its time-out.
        for (qsizetype start = 0, end; (end = data.indexOf('\x1e', start)) >= 0; start = end + 1) {
            const auto message =
                signalr::JsonHubProtocol::parseMessage(data.mid(start, end - start));
            if (!message || message->type != signalr::MessageType::Invocation ||
                message->invocationId.isEmpty())
                continue;
            const QByteArray reply =
                signalr::JsonHubProtocol::writeCompletion(message->invocationId, std::nullopt);
            QMetaObject::invokeMethod(
                this, [this, reply] { emit received(reply); }, Qt::QueuedConnection);
        }
        co_return;
    }
    QCoro::Task<void> stop(QString error) override {
        emit closed(error);
        co_return;
    }
    QString connectionId() const override { return QStringLiteral("bench"); }
    void deliver(const QByteArray& frame) { emit received(frame); }

  private:
    bool _handshaken = false;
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

// Runs the event loop until `done` holds; false when it did not within a generous time.
// Sleeps between events, so the UI thread's CPU is what the work costs.
template <typename Done>
bool spinUntil(Done done) {
    const QDeadlineTimer deadline(10000);
    QTimer wake;  // a hang ends at the deadline
    wake.start(10000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void presenceStatusesSync(benchmark::State& state) {
    const int users = int(state.range(0));
    // Four tables, taken in turn: a quarter of the users change status from one to the next.
    QList<QByteArray> frames;
    for (int shift = 0; shift < 4; ++shift) frames << syncRecord(users, shift);

    std::shared_ptr<LoopTransport> transport;
    auto factory = std::make_shared<SignalRHubConnectionFactory>([&transport] {
        transport = std::make_shared<LoopTransport>();
        return transport;
    });
    SignalRService service(
        nullptr,
        [](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("token");
        },
        factory);
    auto connecting = service.connect();
    if (!spinUntil([&service] { return service.isConnected(); })) {
        state.SkipWithError("the hub connection did not start");
        return;
    }
    // The listeners a running client has: a holder on the synchronous notification (as
    // UserProvider is), and one on the stream that reads the published table.
    int notified = 0;
    int published = 0;
    int rounds = 0;
    QObject::connect(&service, &SignalRService::changed, [&notified] { ++notified; });
    QObject::connect(&service, &SignalRService::presenceStatusesSync,
                     [&published, &rounds](const PresenceStatuses& table) {
                         published = table.size();
                         ++rounds;
                     });
    qsizetype round = 0;
    for (auto _ : state) {
        const int before = rounds;
        transport->deliver(frames[round++ % frames.size()]);
        if (!spinUntil([&] { return rounds > before; })) {
            state.SkipWithError("the sync was not published");
            return;
        }
    }
    if (notified == 0 || published != users)
        state.SkipWithError("the sync did not reach its listeners");
    if (!service.isUserOnline(QStringLiteral("7D3E5F1A-2B4C-4D6E-8F0A-000000000000")))
        state.SkipWithError("the sync was not applied");
    state.SetItemsProcessed(state.iterations() * users);
    // Ended as a sign-out ends it, so nothing of the connection outlives the service.
    auto disconnecting = service.disconnect();
    if (!spinUntil([&disconnecting] { return disconnecting.isReady(); }))
        state.SkipWithError("the hub connection did not end");
}
BENCHMARK(presenceStatusesSync)
    ->Arg(2000)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

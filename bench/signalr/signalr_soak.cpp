// Soak: connect, drop and reconnect against the fake hub many times, and report memory (RSS)
// and open file descriptors at the start and the end. Usage: signalr_soak [cycles]
// (default 1000; 100 in the test command's quick pass, which only shows that it still runs).
// Other Google Benchmark flags are accepted and ignored, so the quick pass can start it like
// the others.
#include <signalr/hub_connection.h>
#include <signalr/hub_connection_builder.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "fake_backend/fake_backend_server.h"
#include "fake_backend/hub/fake_hub.h"

#include "support/bench_process.h"

namespace {

class ImmediateRetry final : public signalr::RetryPolicy {
  public:
    std::optional<qint64> nextRetryDelayInMilliseconds(const signalr::RetryContext&) override {
        return 0;
    }
};

long rssKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

int openFds() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                   .size());
}

// Runs an event loop until `done` holds or a few seconds pass. A real loop, not bare
// processEvents(), so deferred deletions happen as they do in the application.
bool waitFor(const std::function<bool()>& done) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(0);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int cycles = bench::isQuickPass(argc, argv) ? 100 : 1000;
    for (int i = 1; i < argc; ++i) {
        bool ok = false;
        const int n = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (ok && n > 0) cycles = n;
    }

    FakeBackendServer server;
    FakeHub* hub = FakeHub::of(server);
    server.start();
    const QString userId =
        server.model().addUser(QStringLiteral("soak"), QStringLiteral("secret1")).id;
    QUrl url = server.baseUrl();
    url.setPath(QString::fromLatin1(FakeHub::Path));
    signalr::HttpConnectionOptions options;
    options.accessTokenFactory = [&]() -> QCoro::Task<QString> {
        co_return server.model().issueAccessToken(userId);
    };

    auto connection = signalr::HubConnectionBuilder()
                          .withUrl(url, options)
                          .withAutomaticReconnect(std::make_shared<ImmediateRetry>())
                          .build();
    int reconnects = 0;
    connection->onReconnected([&](const std::optional<QString>&) { ++reconnects; });

    bool started = false;
    auto start = [&] {
        started = false;
        [](signalr::HubConnection* c, bool* flag) -> QCoro::Task<void> {
            co_await c->start();
            *flag = true;
        }(connection.get(), &started);
        return waitFor([&] { return started; });
    };
    auto stop = [&] {
        bool stopped = false;
        [](signalr::HubConnection* c, bool* flag) -> QCoro::Task<void> {
            co_await c->stop();
            *flag = true;
        }(connection.get(), &stopped);
        return waitFor([&] { return stopped; });
    };

    // One warm-up cycle so the start figures include what a first connection allocates.
    if (!start() || !stop()) {
        std::fprintf(stderr, "signalr_soak: could not connect to the fake hub\n");
        return 1;
    }
    waitFor([&] { return hub->connectionIds().isEmpty(); });
    QCoreApplication::processEvents();
    const long rssStart = rssKb();
    const int fdStart = openFds();
    QElapsedTimer elapsed;
    elapsed.start();

    for (int i = 0; i < cycles; ++i) {
        if (!start()) {
            std::fprintf(stderr, "signalr_soak: start failed in cycle %d\n", i);
            return 1;
        }
        const int before = reconnects;
        const QStringList ids = hub->connectionIds();
        if (!ids.isEmpty()) hub->drop(ids.first());
        if (!waitFor([&] { return reconnects > before; })) {
            std::fprintf(stderr, "signalr_soak: no reconnection in cycle %d\n", i);
            return 1;
        }
        if (!stop()) return 1;
        // The fake server logs every request and negotiation; those logs are not the client's
        // memory.
        server.clearRequests();
        hub->clearNegotiations();
    }
    waitFor([&] { return hub->connectionIds().isEmpty(); });
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

    std::printf("signalr_soak: %d connect/drop/reconnect/stop cycles in %lld ms\n", cycles,
                elapsed.elapsed());
    std::printf("  RSS       start %ld kB, end %ld kB (%+ld kB)\n", rssStart, rssKb(),
                rssKb() - rssStart);
    std::printf("  open fds  start %d, end %d (%+d)\n", fdStart, openFds(), openFds() - fdStart);
    return 0;
}

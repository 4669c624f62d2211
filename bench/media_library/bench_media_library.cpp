// The first use of the media layer in a process: the library (GStreamer, its WebRTC stack,
// protobuf) loads on a worker while the UI thread goes on; its longest wait is measured with a
// 2 ms timer. Then the noise filter's question, which sets GStreamer up and reads its plug-in
// registry, also on a worker. Each figure must be a process's first, so every iteration runs
// in a child process of its own.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "livekit/media_library.h"
#include "support/async_test.h"
#include "support/ui_stall_monitor.h"
#include "test_definitions.h"

namespace {

constexpr char childVariable[] = "DUNAP_BENCH_MEDIA_LIBRARY_CHILD";

// In the child: the four figures on one line.
int measureFirstUse() {
    livekit::MediaClient client =
        livekit::libraryMediaClient(QString::fromUtf8(DUNAP_MEDIA_LIBRARY));
    // With no display the screen list needs nothing but the library.
    qunsetenv("DISPLAY");
    UiStallMonitor monitor;
    QElapsedTimer wall;
    wall.start();
    runTask(client.desktopCapturer->getSources({livekit::SourceType::Screen}, {}));
    const double loadMs = wall.nsecsElapsed() / 1e6;
    const double loadStallMs = monitor.takeLongest();
    wall.restart();
    runTask(livekit::NoiseFilterProcessor::resolveOffUiThread());
    const double gstreamerMs = wall.nsecsElapsed() / 1e6;
    const double gstreamerStallMs = monitor.takeLongest();
    std::printf("%f %f %f %f\n", loadMs, loadStallMs, gstreamerMs, gstreamerStallMs);
    livekit::NoiseFilterProcessor::setFactory({});
    return 0;
}

void BM_FirstUseLoad(benchmark::State& state) {
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            state.SkipWithError("the measuring process failed");
            return;
        }
        const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 4) {
            state.SkipWithError("the measuring process printed no figures");
            return;
        }
        state.counters["load_ms"] = figures[0].toDouble();
        state.counters["load_ui_stall_ms"] = figures[1].toDouble();
        state.counters["gstreamer_ms"] = figures[2].toDouble();
        state.counters["gstreamer_ui_stall_ms"] = figures[3].toDouble();
        state.SetIterationTime(figures[0].toDouble() / 1000.0);
    }
}
BENCHMARK(BM_FirstUseLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable)) return measureFirstUse();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

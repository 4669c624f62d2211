// The same figures as bench_livekit's, taken of LiveKit's official Rust SDK (@livekit/rtc-node,
// installed with the test server) through the same server in the same run; node runs
// rtc_node_reference.mjs, which says how each is taken.
#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <optional>

#include "platform/livekit/cpu_pressure.h"
#include "platform/livekit/sfu_fixture.h"
#include "reference_sdk.h"
#include "test_definitions.h"

namespace {

// Counts calls to reference() across the whole process, so each node run gets a distinct fifth
// argument ("reference1", "reference2", ...) even when several benchmarks use the same server.
int runNumber = 0;

// The figures of one run of the script, or why there are none.
QList<double> reference(const char* mode, int amount, QString* error, const QStringList& extra = {},
                        TestSfu* sfu = benchSfu()) {
    // With no server the error is set and an empty list is returned; every caller checks the error
    // first and skips the benchmark.
    if (!sfu) {
        *error = QStringLiteral("no server for this run");
        return {};
    }
    const QString dir = qEnvironmentVariable("LIVEKIT_TEST_SFU_DIR");
    QString admin = sfu->url;
    admin.replace(QStringLiteral("ws://"), QStringLiteral("http://"));
    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // libwebrtc skips loopback interfaces; the server's shim shows lo as an ordinary one.
    env.insert(QStringLiteral("LD_PRELOAD"), dir + QStringLiteral("/shim/lo-not-loopback.so"));
    env.insert(QStringLiteral("NODE_ENV"), QStringLiteral("production"));
    // The child does not inherit this process's sanitizer settings.
    env.remove(QStringLiteral("ASAN_OPTIONS"));
    env.remove(QStringLiteral("LSAN_OPTIONS"));
    node.setProcessEnvironment(env);
    // node's stderr goes straight to this process's stderr; only stdout is kept, and it must hold
    // the JSON answer alone.
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The script's arguments in order: script path, mode, admin URL, server URL, run name, amount,
    // then any mode-specific extras.
    const QStringList arguments = QStringList{QString::fromUtf8(DUNAP_RTC_NODE_REFERENCE),
                                              QString::fromLatin1(mode),
                                              admin,
                                              sfu->url,
                                              QStringLiteral("reference%1").arg(++runNumber),
                                              QString::number(amount)} +
                                  extra;
    node.start(QStringLiteral("node"), arguments);
    // Waits at most 120 s; on timeout the process is killed and reaped before returning, so the
    // QProcess is not destroyed while node still runs.
    if (!node.waitForFinished(120000)) {
        node.kill();
        node.waitForFinished();
        *error = QStringLiteral("the reference SDK did not finish");
        return {};
    }
    // Output that is not a JSON object parses to an empty object, which has no "results" and so
    // takes the error path below.
    const QJsonObject out =
        QJsonDocument::fromJson(node.readAllStandardOutput().trimmed()).object();
    if (out.contains(QStringLiteral("error")) || !out.contains(QStringLiteral("results"))) {
        *error =
            QStringLiteral("the reference SDK: ") + out.value(QStringLiteral("error")).toString();
        return {};
    }
    QList<double> figures;
    for (const QJsonValue& v : out.value(QStringLiteral("results")).toArray())
        figures << v.toDouble();
    return figures;
}

// One node run yields every iteration's figure at once: with Iterations(3) it asks for 3 figures
// in milliseconds and reports them in turn as manual times in seconds, e.g. 120 ms becomes 0.120.
void timed(benchmark::State& state, const char* mode, TestSfu* server = benchSfu()) {
    QString error;
    const QList<double> ms = reference(mode, int(state.max_iterations), &error, {}, server);
    // The exact count is required because the loop below reads one figure per iteration with
    // at(i++).
    if (!error.isEmpty() || ms.size() != int(state.max_iterations)) {
        state.SkipWithError(error.isEmpty() ? "the reference SDK gave too few figures"
                                            : error.toUtf8().constData());
        return;
    }
    int i = 0;
    for (auto _ : state) state.SetIterationTime(ms.at(i++) / 1000.0);
}

// With `spinners`, node runs on the one CPU this process then shares with them (it inherits
// the mask), as BM_PublishCamera720p30UnderCpuPressure does, and its CPU share is left out.
void cpu(benchmark::State& state, const char* mode, int spinners = 0) {
    // Each iteration is a whole node run sampling 2000 times; the benchmark's own timing covers
    // that run.
    for (auto _ : state) {
        QString error;
        std::optional<CpuPressure> pressure;
        // The spinners start before node, so node is launched while they are running.
        if (spinners > 0) pressure.emplace(spinners);
        const QList<double> share =
            reference(mode, 2000, &error,
                      spinners > 0 ? QStringList{QString::number(benchWindowMs(kPressureSettleMs))}
                                   : QStringList{});
        // The spinners stop as soon as node is done, before any result is read.
        pressure.reset();
        if (!error.isEmpty() || share.isEmpty()) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
        if (spinners == 0) state.counters["cpu_share"] = share.first();
        // The camera's run also says what the server received meanwhile.
        if (share.size() >= 5) {
            state.counters["sent_fps"] = share.at(1);
            state.counters["sent_kbps"] = share.at(2);
            state.counters["sent_w"] = share.at(3);
            state.counters["sent_h"] = share.at(4);
        }
    }
}

void BM_RtcNode_ConnectToFirstRemoteAudio(benchmark::State& state) {
    timed(state, "first-audio");
}
BENCHMARK(BM_RtcNode_ConnectToFirstRemoteAudio)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_RtcNode_ConnectToFirstRemoteAudioRelayOnly(benchmark::State& state) {
    // The same measurement against the server that allows only TURN relay.
    timed(state, "first-audio", benchRelayOnlySfu());
}
BENCHMARK(BM_RtcNode_ConnectToFirstRemoteAudioRelayOnly)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_RtcNode_MouthToEar(benchmark::State& state) {
    timed(state, "mouth-to-ear");
}
BENCHMARK(BM_RtcNode_MouthToEar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// BM_ReceivedVideo's figures, of the SDK.
void BM_RtcNode_ReceivedVideo(benchmark::State& state) {
    for (auto _ : state) {
        QString error;
        // The loss percentage from the benchmark argument is passed as the amount, and a measuring
        // window of 4000 ms, or shorter in the quick pass, as the extra argument.
        const QList<double> f = reference("received-video", int(state.range(0)), &error,
                                          {QString::number(benchWindowMs(4000))});
        if (!error.isEmpty() || f.size() < 5) {
            state.SkipWithError(error.isEmpty() ? "the reference SDK gave too few figures"
                                                : error.toUtf8().constData());
            return;
        }
        state.counters["received_fps"] = f.at(0);
        state.counters["longest_freeze_ms"] = f.at(1);
        state.counters["nacks_per_s"] = f.at(2);
        state.counters["rtx_per_s"] = f.at(3);
        state.counters["keyframe_requests_per_s"] = f.at(4);
    }
}
// Two instances run, at 0 % and at 5 % loss, one iteration each.
BENCHMARK(BM_RtcNode_ReceivedVideo)
    ->ArgName("loss_pct")
    ->Arg(0)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_RtcNode_PublishMicrophoneCpu(benchmark::State& state) {
    cpu(state, "mic-cpu");
}
BENCHMARK(BM_RtcNode_PublishMicrophoneCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RtcNode_PublishCamera720p30Cpu(benchmark::State& state) {
    cpu(state, "camera-cpu");
}
BENCHMARK(BM_RtcNode_PublishCamera720p30Cpu)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RtcNode_PublishCamera720p30UnderCpuPressure(benchmark::State& state) {
    cpu(state, "camera-cpu", kPressureSpinners);
}
BENCHMARK(BM_RtcNode_PublishCamera720p30UnderCpuPressure)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

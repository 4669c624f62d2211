// The media layer through the test server on loopback: time from connect() to the first
// remote sound (also with every client relaying through coturn), mouth-to-ear latency (microphone
// unmuted until the other side decodes sound, the server's own decode and re-encode included),
// received video, each with and without random loss (the server's media gate drops a share of each
// participant's datagrams), and the CPU of publishing a microphone and a 720p30 VP8 camera, what
// such a camera sends on a machine short of processor, and how long the UI thread is held up by a
// join, a publish, an unpublish and a leave. Runs itself inside a network namespace where only
// loopback is up.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

#include "livekit/rtc_media_client.h"
#include "livekit/video_sink.h"
#include "platform/livekit/cpu_pressure.h"
#include "platform/livekit/sfu_fixture.h"
#include "platform/livekit/turn_fixture.h"
#include "reference_sdk.h"
#include "room/rtc_room.h"
#include "support/async_test.h"
#include "support/bench_process.h"
#include "support/ui_stall_monitor.h"
#include "test_definitions.h"

using namespace livekit;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kWaitMs = 10000;
TestSfu* sfu = nullptr;
// A second server whose clients may only relay through coturn (none without coturn).
TestSfu* relayOnly = nullptr;
bool quickPass = false;

// A measuring window of `ms`, or a tenth of it in the test command's quick pass, which only shows
// that the benchmarks still run.
int windowMs(int ms) {
    return quickPass ? std::max(100, ms / 10) : ms;
}
int roomNumber = 0;

// Sound of one remote track as it leaves the decoder: when it last carried more than silence.
struct Ear {
    std::atomic<qint64> firstSampleNs{0};
    std::atomic<qint64> lastLoudNs{0};
    std::atomic<qint64> samples{0};
    void feed(const qint16* s, int n) {
        const qint64 now = Steady::now().time_since_epoch().count();
        qint64 expected = 0;
        firstSampleNs.compare_exchange_strong(expected, now);
        samples += n;
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += double(s[i]) * s[i];
        if (n > 0 && std::sqrt(sum / n) > 1000) lastLoudNs = now;
    }
};

AudioCaptureOptions plain() {
    AudioCaptureOptions o;
    o.noiseSuppression = o.echoCancellation = o.autoGainControl = o.highPassFilter = false;
    return o;
}

std::shared_ptr<Room> makeRoom(Ear* ear, QString camera = {}, RoomOptions options = {}) {
    RtcSettings settings;
    settings.audio.microphone = QStringLiteral(
        "audiotestsrc is-live=true wave=sine freq=440 volume=0.3 samplesperbuffer=480");
    settings.audio.speaker = QStringLiteral("fakesink sync=true");
    if (ear)
        settings.audio.tap = [ear](const QString&, const qint16* s, int n) {
            ear->feed(s, n);
        };
    settings.camera = camera;
    return RtcRoomFactory(settings).create(std::move(options));
}

bool waitUntil(const std::function<bool()>& done, int ms = kWaitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

std::shared_ptr<RemoteAudioTrack> remoteAudio(const std::shared_ptr<Room>& room) {
    for (const auto& p : room->remoteParticipants())
        for (const auto& pub : p->audioTrackPublications())
            if (auto t = std::dynamic_pointer_cast<RemoteAudioTrack>(pub->track())) return t;
    return nullptr;
}

void hear(const std::shared_ptr<RemoteAudioTrack>& track) {
    track->setMediaEnabled(true);
    runTask(track->setVolume(1.0));
}

QString nextRoom() {
    return QStringLiteral("bench%1").arg(++roomNumber);
}

// Drops `pct` % of the participant's media datagrams each way at the server's gate.
void setLoss(const QString& room, const QString& identity, int pct) {
    if (pct > 0)
        sfu->post(QStringLiteral("/admin/rooms/%1/participants/%2/fault?loss_pct=%3")
                      .arg(room, identity)
                      .arg(pct));
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Holds the event loop running for `ms` and returns the CPU share used meanwhile (1.0: one core).
double cpuShareOver(int ms) {
    const double before = cpuSeconds();
    QElapsedTimer t;
    t.start();
    // A real event loop: the measurement must not spin itself.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return (cpuSeconds() - before) / (t.elapsed() / 1000.0);
}

// Join (the first of the process: GStreamer's set-up included), publish the microphone and a
// camera, unpublish the camera, switch the microphone, have the server unpublish the camera,
// leave, list the devices, each with the stall monitor running: the longest gap of the UI
// thread in each. Registered
// first, so its join is the process's first.
void BM_UiThreadStalls(benchmark::State& state) {
    for (auto _ : state) {
        const QString room = nextRoom();
        auto alice = makeRoom(nullptr, QStringLiteral("videotestsrc is-live=true pattern=ball"));
        UiStallMonitor monitor;
        runTask(alice->connect(sfu->url, sfu->token(room, "alice")), kWaitMs);
        state.counters["join_ms"] = monitor.takeLongest();
        runTask(alice->localParticipant()->setMicrophoneEnabled(true, AudioCaptureOptions{}),
                kWaitMs);
        state.counters["publish_mic_ms"] = monitor.takeLongest();
        CameraCaptureOptions camera;
        camera.params = VideoParameters{{640, 360}, {30, 1'000'000}};
        runTask(alice->localParticipant()->setCameraEnabled(true, camera), kWaitMs);
        state.counters["publish_camera_ms"] = monitor.takeLongest();
        runTask(alice->localParticipant()->setCameraEnabled(false), kWaitMs);
        state.counters["unpublish_ms"] = monitor.takeLongest();
        // Another microphone chosen in the call: the capture starts again.
        runTask(alice->setAudioInputDevice(MediaDevice{QStringLiteral("bench-mic-2"),
                                                       QStringLiteral("Second microphone"),
                                                       QStringLiteral("audioinput"),
                                                       {}}),
                kWaitMs);
        waitUntil([] { return false; }, windowMs(500));
        state.counters["switch_mic_ms"] = monitor.takeLongest();
        // The server takes the camera off (a moderator, a lost permission).
        runTask(alice->localParticipant()->setCameraEnabled(true, camera), kWaitMs);
        monitor.takeLongest();
        QString cameraSid;
        for (const auto& pub : alice->localParticipant()->trackPublications())
            if (pub->source() == TrackSource::Camera) cameraSid = pub->sid();
        sfu->post(QStringLiteral("/admin/rooms/%1/participants/alice/unpublish?track=%2")
                      .arg(room, cameraSid));
        waitUntil([&] { return !alice->localParticipant()->publication(TrackSource::Camera); });
        waitUntil([] { return false; }, windowMs(500));
        state.counters["server_unpublish_ms"] = monitor.takeLongest();
        runTask(alice->dispose(), kWaitMs);
        state.counters["leave_ms"] = monitor.takeLongest();
        // The device lists of a call's first look at them: the monitor starts on a worker.
        const MediaClient client = rtcMediaClient();
        runTask(client.mediaDevices->audioInputs(), kWaitMs);
        state.counters["device_list_ms"] = monitor.takeLongest();
    }
}
BENCHMARK(BM_UiThreadStalls)->Unit(benchmark::kMillisecond)->Iterations(1);

// Bob joins late, alice already speaking: from his connect() to his first decoded sample.
void firstRemoteAudio(benchmark::State& state, TestSfu* server, int lossPct) {
    if (!server) {
        state.SkipWithError("coturn is not installed: no relay-only server");
        return;
    }
    const QString room = nextRoom();
    auto alice = makeRoom(nullptr);
    runTask(alice->connect(server->url, server->token(room, "alice")), kWaitMs);
    runTask(alice->localParticipant()->setMicrophoneEnabled(true, plain()), kWaitMs);
    setLoss(room, "alice", lossPct);
    int n = 0;
    for (auto _ : state) {
        Ear ear;
        auto bob = makeRoom(&ear);
        const auto start = Steady::now();
        const QString identity = QStringLiteral("bob%1").arg(++n);
        runTask(bob->connect(server->url, server->token(room, identity)), kWaitMs);
        // Before his media path is up: only the join itself is spared.
        setLoss(room, identity, lossPct);
        if (!waitUntil([&] { return ear.samples > 0; })) {
            state.SkipWithError("no remote sound arrived");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(
                Steady::time_point(Steady::duration(ear.firstSampleNs.load())) - start)
                .count());
        runTask(bob->dispose());
    }
    runTask(alice->dispose());
}

void BM_ConnectToFirstRemoteAudio(benchmark::State& state) {
    firstRemoteAudio(state, sfu, int(state.range(0)));
}
BENCHMARK(BM_ConnectToFirstRemoteAudio)
    ->ArgName("loss_pct")
    ->Arg(0)
    ->Arg(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same when every client may only relay through TURN (coturn over UDP on loopback).
void BM_ConnectToFirstRemoteAudioRelayOnly(benchmark::State& state) {
    firstRemoteAudio(state, relayOnly, 0);
}
BENCHMARK(BM_ConnectToFirstRemoteAudioRelayOnly)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_MouthToEar(benchmark::State& state) {
    const QString room = nextRoom();
    Ear ear;
    auto alice = makeRoom(nullptr), bob = makeRoom(&ear);
    runTask(alice->connect(sfu->url, sfu->token(room, "alice")), kWaitMs);
    runTask(bob->connect(sfu->url, sfu->token(room, "bob")), kWaitMs);
    runTask(alice->localParticipant()->setMicrophoneEnabled(true, plain()), kWaitMs);
    if (!waitUntil([&] { return remoteAudio(bob) != nullptr; }))
        state.SkipWithError("bob got no track");
    else
        hear(remoteAudio(bob));
    auto mic = std::dynamic_pointer_cast<LocalAudioTrack>(
        alice->localParticipant()->publication(TrackSource::Microphone)->track());
    setLoss(room, "alice", int(state.range(0)));
    setLoss(room, "bob", int(state.range(0)));
    for (auto _ : state) {
        if (!mic) break;
        mic->setMediaEnabled(false);
        // Quiet for a while at the ear before the next word.
        if (!waitUntil([&] {
                return Steady::now().time_since_epoch().count() - ear.lastLoudNs > 300'000'000;
            })) {
            state.SkipWithError("the sound did not stop");
            break;
        }
        const qint64 before = ear.lastLoudNs;
        const auto spoken = Steady::now();
        mic->setMediaEnabled(true);
        if (!waitUntil([&] { return ear.lastLoudNs != before; })) {
            state.SkipWithError("the sound did not arrive");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(
                Steady::time_point(Steady::duration(ear.lastLoudNs.load())) - spoken)
                .count());
    }
    runTask(bob->dispose());
    runTask(alice->dispose());
}
BENCHMARK(BM_MouthToEar)
    ->ArgName("loss_pct")
    ->Arg(0)
    ->Arg(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Pictures shown at the receiver, and the longest wait between two of them.
struct Eye : VideoSink {
    std::atomic<int> frames{0};
    std::atomic<qint64> lastNs{0}, longestGapNs{0};
    void onFrame(const QImage&) override {
        const qint64 now = Steady::now().time_since_epoch().count(), last = lastNs.exchange(now);
        if (last > 0 && now - last > longestGapNs) longestGapNs = now - last;
        ++frames;
    }
};

// Alice's 640x360 camera at 30 fps as bob receives it, with `loss_pct` % of bob's datagrams
// lost: the frames a second he decodes, his longest freeze, and what his repair asked of the
// server meanwhile (NACKs, retransmissions it sent him, key frame requests), per second.
void BM_ReceivedVideo(benchmark::State& state) {
    const QString room = nextRoom();
    auto alice = makeRoom(nullptr, QStringLiteral("videotestsrc is-live=true pattern=ball")),
         bob = makeRoom(nullptr);
    runTask(alice->connect(sfu->url, sfu->token(room, "alice")), kWaitMs);
    runTask(bob->connect(sfu->url, sfu->token(room, "bob")), kWaitMs);
    CameraCaptureOptions options;
    options.params = VideoParameters{{640, 360}, {30, 1'000'000}};
    runTask(alice->localParticipant()->setCameraEnabled(true, options), kWaitMs);
    std::shared_ptr<RemoteVideoTrack> video;
    waitUntil([&] {
        for (const auto& p : bob->remoteParticipants())
            for (const auto& pub : p->videoTrackPublications())
                if ((video = std::dynamic_pointer_cast<RemoteVideoTrack>(pub->track())))
                    return true;
        return false;
    });
    Eye eye;
    if (!video)
        state.SkipWithError("bob got no video");
    else
        video->addSink(&eye);
    if (video && !waitUntil([&] { return eye.frames > 0; }))
        state.SkipWithError("no picture arrived");
    setLoss(room, "bob", int(state.range(0)));
    cpuShareOver(windowMs(1000));  // past the first losses
    const auto repair = [&] {
        return sfu->participant(room, "bob").value("repair").toObject();
    };
    for (auto _ : state) {
        if (!video) break;
        const QJsonObject before = repair();
        const int frames = eye.frames;
        eye.longestGapNs = 0;
        QElapsedTimer window;
        window.start();
        cpuShareOver(windowMs(4000));
        const double seconds = window.elapsed() / 1000.0;
        const QJsonObject after = repair();
        const auto perSecond = [&](std::initializer_list<const char*> names) {
            double n = 0;
            for (const char* name : names)
                n += after.value(name).toDouble() - before.value(name).toDouble();
            return n / seconds;
        };
        state.counters["received_fps"] = (eye.frames - frames) / seconds;
        state.counters["longest_freeze_ms"] = eye.longestGapNs / 1e6;
        state.counters["nacks_per_s"] = perSecond({"nacksReceived"});
        state.counters["rtx_per_s"] = perSecond({"retransmittedPacketsSent"});
        state.counters["keyframe_requests_per_s"] = perSecond({"plisReceived", "firsReceived"});
    }
    if (video) video->removeSink(&eye);
    runTask(bob->dispose());
    runTask(alice->dispose());
}
BENCHMARK(BM_ReceivedVideo)
    ->ArgName("loss_pct")
    ->Arg(0)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// With adaptive stream, what a tile costs bob while it shows alice's 640x360 camera and while
// it is out of sight (scrolled away, a hidden call view): the video bytes the server sends him
// a second, and the pictures he decodes.
void BM_VideoOfAHiddenTile(benchmark::State& state) {
    const bool shown = state.range(0) != 0;
    const QString room = nextRoom();
    RoomOptions adaptive;
    adaptive.adaptiveStream = true;
    auto alice = makeRoom(nullptr, QStringLiteral("videotestsrc is-live=true pattern=ball")),
         bob = makeRoom(nullptr, {}, adaptive);
    runTask(alice->connect(sfu->url, sfu->token(room, "alice")), kWaitMs);
    runTask(bob->connect(sfu->url, sfu->token(room, "bob")), kWaitMs);
    CameraCaptureOptions options;
    options.params = VideoParameters{{640, 360}, {30, 1'000'000}};
    runTask(alice->localParticipant()->setCameraEnabled(true, options), kWaitMs);
    std::shared_ptr<RemoteVideoTrack> video;
    waitUntil([&] {
        for (const auto& p : bob->remoteParticipants())
            for (const auto& pub : p->videoTrackPublications())
                if ((video = std::dynamic_pointer_cast<RemoteVideoTrack>(pub->track())))
                    return true;
        return false;
    });
    struct Tile : Eye {
        bool seen = true;
        bool isShown() const override { return seen; }
        QSize shownSize() const override { return seen ? QSize(640, 360) : QSize(); }
    } tile;
    tile.seen = shown;
    if (!video)
        state.SkipWithError("bob got no video");
    else
        video->addSink(&tile);
    // The server's word on the tile: forwarding on or off.
    const auto forwarding = [&] {
        const QJsonArray subs = sfu->participant(room, "bob").value("subscriptions").toArray();
        return !subs.isEmpty() && !subs.first().toObject().value("disabled").toBool();
    };
    if (video && !waitUntil([&] { return forwarding() == shown; }))
        state.SkipWithError("the server did not follow the tile");
    const auto bytesToBob = [&] {
        double n = 0;
        for (const QJsonValue& s :
             sfu->participant(room, "bob").value("subscriberStats")["outbound"].toArray())
            if (s["kind"].toString() == "video") n += s["bytesSent"].toDouble();
        return n;
    };
    cpuShareOver(windowMs(1000));
    for (auto _ : state) {
        if (!video) break;
        const double before = bytesToBob();
        const int frames = tile.frames;
        QElapsedTimer window;
        window.start();
        cpuShareOver(windowMs(3000));
        const double seconds = window.elapsed() / 1000.0;
        state.counters["received_kbps"] = (bytesToBob() - before) * 8 / 1000 / seconds;
        state.counters["decoded_fps"] = (tile.frames - frames) / seconds;
    }
    if (video) video->removeSink(&tile);
    runTask(bob->dispose());
    runTask(alice->dispose());
}
BENCHMARK(BM_VideoOfAHiddenTile)
    ->ArgName("shown")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// What the server receives of a participant's camera: frames and bytes so far, the last size.
struct SentVideo {
    double frames = 0, bytes = 0, width = 0, height = 0;
};

SentVideo sentVideo(const QString& room, const QString& identity) {
    const QJsonObject p = sfu->participant(room, identity);
    SentVideo sent;
    for (const QJsonValue& t : p.value("tracks").toArray()) {
        if (t["type"].toString() != "VIDEO") continue;
        sent.frames = t["framesReceived"].toDouble();
        sent.width = t["format"]["width"].toDouble();
        sent.height = t["format"]["height"].toDouble();
    }
    for (const QJsonValue& s : p.value("publisherStats")["inbound"].toArray())
        if (s["kind"].toString() == "video") sent.bytes += s["bytesReceived"].toDouble();
    return sent;
}

// With `spinners`, the camera is published on a machine short of processor (CpuPressure):
// the process's CPU share then counts the spinners too and is not reported.
void publishCpu(benchmark::State& state, bool camera, VideoDimensions size = {1280, 720},
                int spinners = 0) {
    const QString room = nextRoom();
    auto alice = makeRoom(nullptr, QStringLiteral("videotestsrc is-live=true pattern=ball"));
    runTask(alice->connect(sfu->url, sfu->token(room, "alice")), kWaitMs);
    if (camera) {
        CameraCaptureOptions options;
        options.params = VideoParameters{size, {30, 1'700'000}};
        runTask(alice->localParticipant()->setCameraEnabled(true, options), kWaitMs);
    } else {
        // The voice holder's capture: echo cancellation, noise suppression, gain control.
        runTask(alice->localParticipant()->setMicrophoneEnabled(true, AudioCaptureOptions{}),
                kWaitMs);
    }
    // The pressure starts once the track is sent and ends before the room goes: starting or
    // leaving a call beside the spinners can take longer than the waits (the sanitized pass).
    std::optional<CpuPressure> pressure;
    if (spinners > 0) pressure.emplace(spinners);
    // Past the start; under pressure, past the adaptation's first steps too.
    cpuShareOver(windowMs(pressure ? kPressureSettleMs : 500));
    for (auto _ : state) {
        const SentVideo before = camera ? sentVideo(room, "alice") : SentVideo{};
        QElapsedTimer window;
        window.start();
        const double share = cpuShareOver(windowMs(2000));
        if (!pressure) state.counters["cpu_share"] = share;
        if (!camera) continue;
        // What was sent meanwhile, so the comparison with the reference is of the same picture.
        const SentVideo after = sentVideo(room, "alice");
        const double seconds = window.elapsed() / 1000.0;
        state.counters["sent_fps"] = (after.frames - before.frames) / seconds;
        state.counters["sent_kbps"] = (after.bytes - before.bytes) * 8 / 1000 / seconds;
        state.counters["sent_w"] = after.width;
        state.counters["sent_h"] = after.height;
    }
    pressure.reset();
    runTask(alice->dispose());
}

void BM_PublishMicrophoneCpu(benchmark::State& state) {
    publishCpu(state, false);
}
BENCHMARK(BM_PublishMicrophoneCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PublishCamera720p30Cpu(benchmark::State& state) {
    publishCpu(state, true);
}
BENCHMARK(BM_PublishCamera720p30Cpu)->Unit(benchmark::kMillisecond)->Iterations(1);

// The picture the reference SDK really sends when asked for 720p (its libwebrtc starts lower
// and had not come back up within the measurement), so the two can be compared like for like.
void BM_PublishCamera360p30Cpu(benchmark::State& state) {
    publishCpu(state, true, {640, 360});
}
BENCHMARK(BM_PublishCamera360p30Cpu)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 720p camera with this process on one CPU beside eight threads that never rest: the size and
// frame rate the server receives once the sender has adapted (BM_RtcNode_ has the SDK's).
void BM_PublishCamera720p30UnderCpuPressure(benchmark::State& state) {
    publishCpu(state, true, {1280, 720}, kPressureSpinners);
}
BENCHMARK(BM_PublishCamera720p30UnderCpuPressure)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

TestSfu* benchSfu() {
    return sfu;
}
TestSfu* benchRelayOnlySfu() {
    return relayOnly;
}
int benchWindowMs(int ms) {
    return windowMs(ms);
}

int main(int argc, char** argv) {
    const QString dir = qEnvironmentVariable("LIVEKIT_TEST_SFU_DIR", DUNAP_SFU_DIR);
    // Into a namespace of our own first, so nothing leaves the machine; but the server's
    // install needs npm's registry, so it happens before, outside the namespace.
    if (qEnvironmentVariableIsEmpty("DUNAP_BENCH_IN_NETNS")) {
        if (!QFile::exists(dir + "/.installed") &&
            QProcess::execute("sh", {DUNAP_SFU_INSTALL, DUNAP_SFU_SOURCE, dir}) != 0) {
            std::fprintf(stderr,
                         "bench_livekit: the test server is not installed; nothing measured\n");
            return 0;
        }
        qputenv("DUNAP_BENCH_IN_NETNS", "1");
        QStringList args{"-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""};
        for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
        if (getuid() != 0) args.prepend("-r");
        std::vector<QByteArray> storage;
        std::vector<char*> raw{const_cast<char*>("unshare")};
        for (const QString& a : args) storage.push_back(a.toLocal8Bit());
        for (auto& s : storage) raw.push_back(s.data());
        raw.push_back(nullptr);
        execvp("unshare", raw.data());
        std::fprintf(stderr, "bench_livekit: no network namespace here; nothing measured\n");
        return 0;
    }
    QApplication app(argc, argv);
    if (!QFile::exists(dir + "/.installed")) {
        std::fprintf(stderr, "bench_livekit: the test server is not installed; nothing measured\n");
        return 0;
    }
    qputenv("LIVEKIT_TEST_SFU_DIR", dir.toLocal8Bit());
    TestSfu server;
    // Through the media gate, so a benchmark can lose packets; the rows without loss pass it too.
    if (!server.startTestServer({"--media-gate"})) {
        std::fprintf(stderr, "bench_livekit: the test server did not start\n");
        return 1;
    }
    sfu = &server;
    TestTurn turn;
    TestSfu relayServer;
    if (TestTurn::installed() && turn.start() &&
        relayServer.startTestServer({"--force-relay", "--ice-servers",
                                     TestTurn::iceServers("turn:127.0.0.1:3478?transport=udp")}))
        relayOnly = &relayServer;
    quickPass = bench::isQuickPass(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

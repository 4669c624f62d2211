// Start-up to the sign-in page against a bare Qt window, both started in the same iteration
// on an X display of the benchmark's own: time from exec to the window shown at its own size
// (820x560) with the frame it settles on, the size the client's window was first shown at, and
// the resident memory of each one's process tree 5 s after that. A first start in a fresh
// profile, then starts of a profile that has run once. Once with no session bus, once with a
// session bus that has no Secret Service, once with gnome-keyring's Secret Service on it. Runs
// itself in a network namespace where only loopback is up, so nothing the client asks for leaves
// the machine.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "desktop_session.h"
#include "support/bench_process.h"
#include "test_definitions.h"

namespace {

constexpr QSize signInSize(820, 560);
XDisplay* display = nullptr;
int rssDelayMs = 5000;

void report(benchmark::State& state, const StartFigures& bare, const StartFigures& client) {
    state.counters["bare_ms"] = bare.paintedMs;
    state.counters["over_bare"] = client.paintedMs / bare.paintedMs;
    state.counters["first_shown_ms"] = client.firstShownMs;
    state.counters["first_shown_w"] = client.firstShownSize.width();
    state.counters["first_shown_h"] = client.firstShownSize.height();
    state.counters["ui_cpu_ms"] = client.uiCpuMs;
    state.counters["bare_ui_cpu_ms"] = bare.uiCpuMs;
    state.counters["ui_wait_ms"] = client.uiWaitMs;
    state.counters["rss_mb"] = client.rssMb;
    state.counters["bare_rss_mb"] = bare.rssMb;
    state.counters["rss_over_bare"] = client.rssMb / bare.rssMb;
}

void BM_StartToSignInPage(benchmark::State& state, DesktopProfile::Secrets secrets) {
    DesktopProfile profile(secrets, display->name());
    if (!profile.error().isEmpty()) {
        state.SkipWithError(profile.error().toUtf8().constData());
        return;
    }
    // A profile that has started once (settings store, caches), as on any start but the first.
    const StartFigures first =
        measureStart(*display, QString::fromUtf8(DUNAP_CLIENT), profile, signInSize, 0);
    if (!first.error.isEmpty()) {
        state.SkipWithError(first.error.toUtf8().constData());
        return;
    }
    for (auto _ : state) {
        const StartFigures bare = measureStart(*display, QString::fromUtf8(DUNAP_BARE_WINDOW),
                                               profile, signInSize, rssDelayMs);
        const StartFigures client = measureStart(*display, QString::fromUtf8(DUNAP_CLIENT), profile,
                                                 signInSize, rssDelayMs);
        for (const StartFigures* f : {&bare, &client}) {
            if (!f->error.isEmpty()) {
                state.SkipWithError(f->error.toUtf8().constData());
                return;
            }
        }
        state.SetIterationTime(client.paintedMs / 1000.0);
        report(state, bare, client);
    }
}
BENCHMARK_CAPTURE(BM_StartToSignInPage, no_session_bus, DesktopProfile::Secrets::noSessionBus)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_StartToSignInPage, bus_without_secret_service,
                  DesktopProfile::Secrets::busWithoutSecretService)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_StartToSignInPage, gnome_keyring, DesktopProfile::Secrets::gnomeKeyring)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The very first start: a fresh profile each iteration, with no settings store or caches yet.
void BM_FirstStartToSignInPage(benchmark::State& state) {
    for (auto _ : state) {
        DesktopProfile bareProfile(DesktopProfile::Secrets::noSessionBus, display->name());
        DesktopProfile profile(DesktopProfile::Secrets::noSessionBus, display->name());
        for (const DesktopProfile* p : {&bareProfile, &profile}) {
            if (!p->error().isEmpty()) {
                state.SkipWithError(p->error().toUtf8().constData());
                return;
            }
        }
        const StartFigures bare = measureStart(*display, QString::fromUtf8(DUNAP_BARE_WINDOW),
                                               bareProfile, signInSize, rssDelayMs);
        const StartFigures client = measureStart(*display, QString::fromUtf8(DUNAP_CLIENT), profile,
                                                 signInSize, rssDelayMs);
        for (const StartFigures* f : {&bare, &client}) {
            if (!f->error.isEmpty()) {
                state.SkipWithError(f->error.toUtf8().constData());
                return;
            }
        }
        state.SetIterationTime(client.paintedMs / 1000.0);
        report(state, bare, client);
    }
}
BENCHMARK(BM_FirstStartToSignInPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    bench::enterLoopbackNamespace(argc, argv, "bench_startup");
    QCoreApplication app(argc, argv);
    if (bench::isQuickPass(argc, argv)) rssDelayMs = 200;
    // Before the display starts: "--help" ends the process in here, which would leave the
    // Xvfb running.
    benchmark::Initialize(&argc, argv);
    XDisplay x;
    if (!x.ok()) {
        std::fprintf(stderr, "bench_startup: Xvfb did not start; nothing measured\n");
        return 0;
    }
    display = &x;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

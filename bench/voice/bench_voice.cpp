// The call grid: 12 participant cards, four of them showing camera video, one frame of the
// grid painted after each of the four videos got a new picture (what 30 fps asks for 30 times
// a second).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

#include "app/features/voice/presentation/voice_screen_fixture.h"
#include "features/voice/presentation/voice_participant_card.h"
#include "features/voice/presentation/voice_participant_grid.h"
#include "support/widget_bench_main.h"

namespace {

QImage frame(int seed) {
    QImage image(1280, 720, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor::fromHsv(seed * 37 % 360, 120, 180));
    p.setBrush(QColor(240, 200, 170));
    p.drawEllipse(QPoint(640 + seed % 7 * 10, 300), 140, 170);
    return image;
}

void BM_CallGrid12Cards4Videos(benchmark::State& state) {
    VoiceScreenFixture v;
    v.join();
    QList<std::shared_ptr<fakemedia::FakeVideoTrack>> cameras;
    for (int i = 1; i < 12; ++i) {
        const QString id = QStringLiteral("id-%1").arg(i);
        const bool camera = i <= 4;
        auto remote = v.addRemote(id, QStringLiteral("user %1").arg(i),
                                  camera ? QJsonObject{{"isCameraEnabled", true}} : QJsonObject{});
        if (camera)
            cameras << std::dynamic_pointer_cast<fakemedia::FakeVideoTrack>(
                v.publishVideo(remote, livekit::TrackSource::Camera)->currentTrack);
    }
    VoiceParticipantGrid grid(v.scope(), v.f.window.get());
    grid.resize(1280, 720);
    grid.setParticipants(v.voice().participants());
    grid.show();
    VoiceScreenFixture::drain();
    const QList<QImage> pictures = {frame(1), frame(2), frame(3), frame(4), frame(5)};
    QImage target(grid.size(), QImage::Format_ARGB32_Premultiplied);
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < cameras.size(); ++i) cameras[i]->deliver(pictures[(n + i) % pictures.size()]);
        ++n;
        QPainter painter(&target);
        grid.render(&painter);
    }
    state.counters["cards"] = grid.cards().size();
    state.counters["videos"] = cameras.size();
}
BENCHMARK(BM_CallGrid12Cards4Videos)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runWidgetBenchmarks(argc, argv);
}

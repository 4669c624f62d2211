// The call grid: 12 participant cards, four of them showing camera video, one frame of the
// grid painted after each of the four videos got a new picture (what 30 fps asks for 30 times
// a second). And what the call view does for speaking changes: widgets made, style sheets
// polished again and paint events.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QChildEvent>
#include <QElapsedTimer>
#include <QPainter>
#include <QThread>

#include "app/features/voice/screens/voice_screen_fixture.h"
#include "features/voice/screens/voice_call_view.h"
#include "features/voice/screens/voice_participant_card.h"
#include "features/voice/screens/voice_participant_grid.h"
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
        for (int i = 0; i < cameras.size(); ++i)
            cameras[i]->deliver(pictures[(n + i) % pictures.size()]);
        ++n;
        QPainter painter(&target);
        grid.render(&painter);
    }
    state.counters["cards"] = grid.cards().size();
    state.counters["videos"] = cameras.size();
}
BENCHMARK(BM_CallGrid12Cards4Videos)->Unit(benchmark::kMillisecond);

// Counts, application-wide, the widgets made (a widget child added), the style re-polishes (a
// style change reaching a widget: a style sheet set, even the same one, polishes the widget and
// its children again) and the paint events. With BENCH_VOICE_PAINTS set it also lists the paints
// by widget class and name.
class WidgetWork : public QObject {
  public:
    int made = 0, repolished = 0, painted = 0;
    WidgetWork() { qApp->installEventFilter(this); }
    const bool listPaints = qEnvironmentVariableIsSet("BENCH_VOICE_PAINTS");
    QHash<QString, int> byClass;
    ~WidgetWork() override {
        qApp->removeEventFilter(this);
        for (auto it = byClass.begin(); it != byClass.end(); ++it)
            qInfo("%s %d", qPrintable(it.key()), it.value());
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::ChildAdded:
                if (static_cast<QChildEvent*>(event)->child()->isWidgetType()) ++made;
                break;
            case QEvent::StyleChange:
                if (watched->isWidgetType()) ++repolished;
                break;
            case QEvent::Paint:
                ++painted;
                if (listPaints)
                    ++byClass[QString::fromLatin1(watched->metaObject()->className()) + u'/' +
                              watched->objectName()];
                break;
            default:
                break;
        }
        return false;
    }
};

// Five people in the call view (1280x720): the four others take turns speaking, ten changes a
// second for 2 s (or, with `silent`, nobody speaks for those 2 s: the latency poll alone). The
// voice clock follows the real one in 16 ms frames, so the border transitions (voice clock) and
// the avatars' rings (real-time animations) both paint their frames as on screen.
void speakingChanges(benchmark::State& state, VoiceLayoutMode layout, bool silent) {
    VoiceScreenFixture v;
    v.join();
    QStringList others;
    for (int i = 1; i <= 4; ++i) {
        others << QStringLiteral("id-%1").arg(i);
        v.addRemote(others.last(), QStringLiteral("user %1").arg(i));
    }
    v.voice().setLayoutMode(layout);
    VoiceCallView view(v.scope(), {}, v.f.window.get());
    view.setGeometry(0, 0, 1280, 720);
    v.f.window->resize(1280, 720);
    v.f.window->show();
    view.show();
    VoiceScreenFixture::drain();
    int step = 0;
    double made = 0, repolished = 0, painted = 0;
    for (auto _ : state) {
        WidgetWork work;
        for (int change = 0; change < 20; ++change, ++step) {
            if (!silent)
                v.room()->emitActiveSpeakers(step % 2 ? QStringList()
                                                      : QStringList{others[step / 2 % 4]});
            QElapsedTimer tenth;
            tenth.start();
            for (qint64 shown = 0; shown < 100;) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 16);
                QThread::usleep(500);
                const qint64 now = std::min<qint64>(tenth.elapsed(), 100);
                v.clock.advance(std::chrono::milliseconds(now - shown));
                shown = now;
            }
        }
        made += work.made;
        repolished += work.repolished;
        painted += work.painted;
    }
    const double n = double(state.iterations());
    state.counters["widgets_made"] = made / n;
    state.counters["repolishes"] = repolished / n;
    state.counters["paints"] = painted / n;
}

void BM_SpeakingChanges10PerSecond(benchmark::State& state) {
    speakingChanges(state, state.range(0) ? VoiceLayoutMode::speaker : VoiceLayoutMode::grid,
                    false);
}
BENCHMARK(BM_SpeakingChanges10PerSecond)
    ->ArgName("speaker_layout")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Silence2Seconds(benchmark::State& state) {
    speakingChanges(state, state.range(0) ? VoiceLayoutMode::speaker : VoiceLayoutMode::grid, true);
}
BENCHMARK(BM_Silence2Seconds)
    ->ArgName("speaker_layout")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return runWidgetBenchmarks(argc, argv);
}

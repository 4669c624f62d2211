#include <QtTest>

#include "media/video_adaptation.h"
#include "room/rtc_objects.h"

using namespace livekit;

Q_DECLARE_METATYPE(livekit::VideoDimensions)

// How a camera's sent picture follows the encoder's load: windows of one second, written as
// letters: B busy (encoder 90 % of the time), D dropping (a quarter of the pictures lost in
// the queue), S starved (18 of 30 pictures, the encoder's thread waiting for a processor most
// of its time), L late (15 of 30, an idle machine), j jitter (two of thirty lost), M middling
// (60 %), C calm (20 %), E nothing offered.
class TestLiveKitVideoAdaptation : public QObject {
    Q_OBJECT

    static SendWindow window(QChar c) {
        SendWindow w{1.0, 30, 0, 0.2, 0.2, 30};
        switch (c.toLatin1()) {
            case 'B':
                w.encodeSeconds = w.encodeCpuSeconds = 0.9;
                break;
            case 'D':
                w.encodeSeconds = w.encodeCpuSeconds = 0.5, w.framesDropped = 8;
                break;
            case 'j':
                w.encodeSeconds = w.encodeCpuSeconds = 0.5, w.framesDropped = 2;
                break;
            case 'M':
                w.encodeSeconds = w.encodeCpuSeconds = 0.6;
                break;
            case 'S':
                w.framesIn = 18, w.encodeSeconds = 0.6, w.encodeCpuSeconds = 0.08;
                break;
            case 'L':
                w.framesIn = 15, w.encodeSeconds = w.encodeCpuSeconds = 0.1;
                break;
            case 'E':
                w.framesIn = 0, w.encodeSeconds = w.encodeCpuSeconds = 0;
                break;
            default:
                break;
        }
        return w;
    }
    // "B2C9" is two busy windows, then nine calm ones.
    static QList<SendWindow> windows(const QString& script) {
        QList<SendWindow> out;
        static const QRegularExpression part(QStringLiteral("([A-Za-z])(\\d*)"));
        for (auto it = part.globalMatch(script); it.hasNext();) {
            const auto m = it.next();
            const int n = m.captured(2).isEmpty() ? 1 : m.captured(2).toInt();
            for (int i = 0; i < n; ++i) out << window(m.captured(1).at(0));
        }
        return out;
    }

  private slots:
    void theStepsShrinkThePictureBeforeTheFrameRate_data() {
        QTest::addColumn<VideoDimensions>("full");
        QTest::addColumn<int>("fps");
        QTest::addColumn<VideoDimensions>("firstStep");
        QTest::addColumn<int>("firstStepFps");
        QTest::addColumn<VideoDimensions>("smallest");
        QTest::addColumn<int>("slowest");
        QTest::newRow("720p30") << VideoDimensions{1280, 720} << 30 << VideoDimensions{960, 540}
                                << 30 << VideoDimensions{320, 180} << 10;
        QTest::newRow("360p30") << VideoDimensions{640, 360} << 30 << VideoDimensions{480, 270}
                                << 30 << VideoDimensions{320, 180} << 10;
        // Odd sizes stay even, as the encoder's picture format needs.
        QTest::newRow("an odd size")
            << VideoDimensions{1366, 768} << 25 << VideoDimensions{1024, 576} << 25
            << VideoDimensions{340, 192} << 12;
        QTest::newRow("already small: only the frame rate")
            << VideoDimensions{320, 240} << 15 << VideoDimensions{320, 240} << 10
            << VideoDimensions{320, 240} << 10;
    }
    void theStepsShrinkThePictureBeforeTheFrameRate() {
        QFETCH(VideoDimensions, full);
        QFETCH(int, fps);
        QFETCH(VideoDimensions, firstStep);
        QFETCH(int, firstStepFps);
        QFETCH(VideoDimensions, smallest);
        QFETCH(int, slowest);
        VideoSendAdaptation a(full, fps);
        QCOMPARE(a.dimensions(), full);
        QCOMPARE(a.framerate(), fps);
        VideoDimensions previous = full;
        bool first = true;
        for (int i = 0; i < 100; ++i) {
            if (!a.update(window('B'))) continue;
            if (first) {
                QCOMPARE(a.dimensions(), firstStep);
                QCOMPARE(a.framerate(), firstStepFps);
                first = false;
            }
            QVERIFY(a.dimensions().width % 2 == 0 && a.dimensions().height % 2 == 0);
            QVERIFY(a.dimensions().width <= previous.width);
            // The frame rate falls only once the picture is at its smallest.
            if (a.framerate() < fps) QCOMPARE(a.dimensions(), smallest);
            previous = a.dimensions();
        }
        QCOMPARE(a.level(), a.levels() - 1);
        QCOMPARE(a.dimensions(), smallest);
        QCOMPARE(a.framerate(), slowest);
    }

    void theLevelFollowsTheLoad_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("level");
        QTest::newRow("one busy window is not enough") << "B" << 0;
        QTest::newRow("two busy windows step down") << "B2" << 1;
        QTest::newRow("a dropping queue steps down") << "D2" << 1;
        QTest::newRow("late pictures with the encoder waiting for a processor step down")
            << "S2" << 1;
        QTest::newRow("late pictures from an idle machine are the camera's own rate") << "L20" << 0;
        QTest::newRow("a few drops are the capture's jitter") << "j6" << 0;
        QTest::newRow("busy windows apart do not add up") << "BMBMB" << 0;
        QTest::newRow("windows without pictures neither count nor reset") << "BE3B" << 1;
        // Each step's first window is the encoder's restart, not judged.
        QTest::newRow("the window of a step is not judged") << "B2B2" << 1;
        QTest::newRow("a steady overload walks down") << "B8" << 3;
        QTest::newRow("it stays at the bottom") << "B40" << 7;
        QTest::newRow("a middling load holds the step") << "B2M30" << 1;
        QTest::newRow("the calm must last before a step up") << "B2C10" << 1;
        QTest::newRow("a long calm steps back up") << "B2C11" << 0;
        QTest::newRow("a drop in the calm starts it over") << "B2C10jC9" << 1;
        QTest::newRow("a camera's own low rate is calm enough to step up") << "B2L11" << 0;
        QTest::newRow("one step up at a time") << "B5C11" << 1;
        QTest::newRow("a step up taken back waits twice as long") << "B2C11B3C20" << 1;
        QTest::newRow("then it steps up again") << "B2C11B3C21" << 0;
        QTest::newRow("a step up kept for long resets nothing") << "B2C11M31B3C11" << 0;
    }
    void theLevelFollowsTheLoad() {
        QFETCH(QString, script);
        QFETCH(int, level);
        VideoSendAdaptation a({1280, 720}, 30);
        for (const SendWindow& w : windows(script)) a.update(w);
        QCOMPARE(a.level(), level);
    }

    // What the server is asked to send of a received video, from the views on it: nothing while
    // none is seen, else the largest size seen (each side on its own), any size when a sink that
    // is no view takes it. Sinks as "WxH" (seen at that size), "hidden", or "any".
    void whatTheViewsOfAVideoDemand_data() {
        QTest::addColumn<QStringList>("sinks");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QSize>("size");
        QTest::newRow("no view") << QStringList{} << false << QSize(0, 0);
        QTest::newRow("hidden only") << QStringList{"hidden", "hidden"} << false << QSize(0, 0);
        QTest::newRow("one tile") << QStringList{"320x180"} << true << QSize(320, 180);
        QTest::newRow("largest of two")
            << QStringList{"320x180", "1280x720"} << true << QSize(1280, 720);
        QTest::newRow("each side its own")
            << QStringList{"640x100", "200x480"} << true << QSize(640, 480);
        QTest::newRow("a hidden big one does not count")
            << QStringList{"hidden", "320x180"} << true << QSize(320, 180);
        QTest::newRow("a sink that is no view")
            << QStringList{"any", "320x180"} << true << QSize(0, 0);
    }
    void whatTheViewsOfAVideoDemand() {
        QFETCH(QStringList, sinks);
        struct Sink final : VideoSink {
            bool shown = true;
            QSize size;
            bool isShown() const override { return shown; }
            QSize shownSize() const override { return size; }
            void onFrame(const QImage&) override {}
        };
        std::vector<std::unique_ptr<Sink>> owned;
        VideoSinks list;
        for (const QString& s : sinks) {
            auto sink = std::make_unique<Sink>();
            sink->shown = s != "hidden";
            if (s.contains('x'))
                sink->size = QSize(s.section('x', 0, 0).toInt(), s.section('x', 1).toInt());
            list.add(sink.get());
            owned.push_back(std::move(sink));
        }
        const VideoSinks::Demand d = list.demand();
        QTEST(d.shown, "shown");
        QTEST(QSize(d.width, d.height), "size");
    }
};

QTEST_APPLESS_MAIN(TestLiveKitVideoAdaptation)
#include "tst_livekit_video_adaptation.moc"

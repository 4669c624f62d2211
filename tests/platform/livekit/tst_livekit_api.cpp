/*
 * Unit tests for the media client API, run against small in-memory stubs of publications,
 * participants, a video track and a noise filter processor. The participant tests fill a stub's
 * publication list and check the library's own lookup and flag helpers on it. The noise filter
 * tests install a factory or a lazy resolver and watch when it is consulted; process-wide state is
 * reset after each test. The VideoView tests watch the stub track's sink list and its change
 * counter to see how the view attaches, moves its sink and reports when it is visible and how big
 * it is.
 */
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include "livekit/livekit.h"
#include "livekit/video_view.h"
#include "support/async_test.h"

using namespace livekit;

namespace {

// Publication with a fixed source, kind and mute flag, no track and always local; enough for the
// participant helpers that only read these fields.
class StubPublication final : public TrackPublication {
  public:
    StubPublication(TrackSource source, TrackKind kind, bool muted)
        : _source(source), _kind(kind), _muted(muted) {}
    QString sid() const override { return {}; }
    QString name() const override { return {}; }
    TrackSource source() const override { return _source; }
    TrackKind kind() const override { return _kind; }
    bool isMuted() const override { return _muted; }
    std::shared_ptr<Track> track() const override { return nullptr; }
    bool isRemote() const override { return false; }

  private:
    TrackSource _source;
    TrackKind _kind;
    bool _muted;
};

// The tests assign the public list directly; trackPublications hands it back, so every participant
// helper sees exactly that list in that order.
class StubParticipant final : public Participant {
  public:
    QList<std::shared_ptr<TrackPublication>> publications;
    QString identity() const override { return {}; }
    QString name() const override { return {}; }
    QString sid() const override { return {}; }
    bool isSpeaking() const override { return false; }
    bool isLocal() const override { return false; }
    QList<std::shared_ptr<TrackPublication>> trackPublications() const override {
        return publications;
    }
};

// Records the sinks added and removed and counts sinkChanged calls, so a test can see which track
// a view is attached to and whether the view reported a change.
class StubVideoTrack final : public VideoTrack {
  public:
    StubVideoTrack(TrackSource source, bool remote) : _source(source), _remote(remote) {}
    QList<VideoSink*> sinks;
    QString sid() const override { return {}; }
    TrackSource source() const override { return _source; }
    bool isRemote() const override { return _remote; }
    bool isMediaEnabled() const override { return true; }
    void setMediaEnabled(bool) override {}
    void addSink(VideoSink* sink) override { sinks.append(sink); }
    void removeSink(VideoSink* sink) override { sinks.removeAll(sink); }
    VideoDimensions dimensions() const override { return {}; }
    void sinkChanged(VideoSink*) override { ++changes; }
    int changes = 0;

  private:
    TrackSource _source;
    bool _remote;
};

// Keeps only the bypass flag; dispose has nothing to release.
class CountingProcessor final : public NoiseFilterProcessor {
  public:
    QCoro::Task<void> setBypass(bool bypass) override {
        _bypassed = bypass;
        co_return;
    }
    bool isBypassed() const override { return _bypassed; }
    QCoro::Task<void> dispose() override { co_return; }

  private:
    bool _bypassed = false;
};

}  // namespace

class TestLiveKitApi : public QObject {
    Q_OBJECT

  private slots:
    // QTest runs this after every test function, so a factory or resolver installed by one test
    // cannot make a later one, such as the no-factory check, see support.
    void cleanup() { NoiseFilterProcessor::setFactory({}); }

    // Each row is one publication of the given source and mute state, with the three flags
    // expected. A flag turns on only for an unmuted publication of its own source, and screen
    // share audio is not counted as the microphone.
    void publicationFlags_data() {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("screen");
        QTest::newRow("microphone on")
            << int(TrackSource::Microphone) << false << true << false << false;
        QTest::newRow("microphone muted")
            << int(TrackSource::Microphone) << true << false << false << false;
        QTest::newRow("camera on") << int(TrackSource::Camera) << false << false << true << false;
        QTest::newRow("screen on")
            << int(TrackSource::ScreenShare) << false << false << false << true;
        QTest::newRow("screen audio is not the microphone")
            << int(TrackSource::ScreenShareAudio) << false << false << false << false;
    }

    void publicationFlags() {
        QFETCH(int, source);
        QFETCH(bool, muted);
        // Camera and screen share publish video and every other source audio, so the stub's kind
        // agrees with its source.
        const auto kind = TrackSource(source) == TrackSource::Camera ||
                                  TrackSource(source) == TrackSource::ScreenShare
                              ? TrackKind::Video
                              : TrackKind::Audio;
        StubParticipant participant;
        participant.publications = {
            std::make_shared<StubPublication>(TrackSource(source), kind, muted)};
        QTEST(participant.isMicrophoneEnabled(), "microphone");
        QTEST(participant.isCameraEnabled(), "camera");
        QTEST(participant.isScreenShareEnabled(), "screen");
    }

    // Two microphone publications, muted first, show that lookup by source returns the first match
    // in list order. Audio and video are split by kind and keep list order, and a ScreenShare
    // lookup finds nothing even though ScreenShareAudio is present.
    void publicationLookupTakesTheFirstOfItsSourceAndSplitsByKind() {
        StubParticipant participant;
        const auto screenAudio = std::make_shared<StubPublication>(TrackSource::ScreenShareAudio,
                                                                   TrackKind::Audio, false);
        const auto camera =
            std::make_shared<StubPublication>(TrackSource::Camera, TrackKind::Video, false);
        const auto firstMic =
            std::make_shared<StubPublication>(TrackSource::Microphone, TrackKind::Audio, true);
        const auto secondMic =
            std::make_shared<StubPublication>(TrackSource::Microphone, TrackKind::Audio, false);
        participant.publications = {screenAudio, camera, firstMic, secondMic};
        QCOMPARE(participant.publication(TrackSource::Microphone), firstMic);
        QCOMPARE(participant.publication(TrackSource::ScreenShare), nullptr);
        QCOMPARE(participant.audioTrackPublications(),
                 (QList<std::shared_ptr<TrackPublication>>{screenAudio, firstMic, secondMic}));
        QCOMPARE(participant.videoTrackPublications(),
                 (QList<std::shared_ptr<TrackPublication>>{camera}));
        // The flag follows the first microphone publication, which is muted, even though a later
        // one is not.
        QVERIFY(!participant.isMicrophoneEnabled());
    }

    // With no factory, support is off and create returns null. Once a factory is installed, each
    // create calls it again, so two calls give two distinct processors.
    void noiseFilterSupportFollowsTheInstalledFactory() {
        QVERIFY(!NoiseFilterProcessor::isSupported());
        QCOMPARE(NoiseFilterProcessor::create(), nullptr);
        NoiseFilterProcessor::setFactory([] { return std::make_shared<CountingProcessor>(); });
        QVERIFY(NoiseFilterProcessor::isSupported());
        const auto first = NoiseFilterProcessor::create();
        QVERIFY(first);
        QVERIFY(first != NoiseFilterProcessor::create());
    }

    void noiseFilterResolverRunsOnceWhenFirstAsked_data() {
        QTest::addColumn<bool>("available");
        QTest::newRow("the platform has a processor") << true;
        QTest::newRow("the platform has none") << false;
    }

    // Start-up installs the question; the answer (loading the media framework) waits for use.
    void noiseFilterResolverRunsOnceWhenFirstAsked() {
        QFETCH(bool, available);
        int asked = 0;
        // The resolver counts how often it runs. An empty Factory means the platform has no
        // processor, so both support and create follow the row's flag.
        NoiseFilterProcessor::setFactoryResolver(
            [&asked, available]() -> NoiseFilterProcessor::Factory {
                ++asked;
                if (!available) return {};
                return [] {
                    return std::make_shared<CountingProcessor>();
                };
            });
        // Installing the resolver must not run it.
        QCOMPARE(asked, 0);
        // The first question runs the resolver; create then reuses its answer, which is why the
        // count is still one afterwards.
        QCOMPARE(NoiseFilterProcessor::isSupported(), available);
        QCOMPARE(NoiseFilterProcessor::create() != nullptr, available);
        QCOMPARE(asked, 1);
        // A factory installed before the first question replaces the pending resolver.
        NoiseFilterProcessor::setFactoryResolver([&asked]() -> NoiseFilterProcessor::Factory {
            ++asked;
            return {};
        });
        // This factory arrives before anything asks, so the second resolver never runs and the
        // count stays one.
        NoiseFilterProcessor::setFactory([] { return std::make_shared<CountingProcessor>(); });
        QVERIFY(NoiseFilterProcessor::isSupported());
        QCOMPARE(asked, 1);
    }

    // A client built by unavailableMediaClient fails on connect with the given message and leaves
    // the room Disconnected with no local participant. Its device list is empty, selecting a
    // device throws, and it offers no desktop sources.
    void unavailableClientFailsToConnectAndToSelect() {
        const auto client = unavailableMediaClient("No media layer in this build");
        const auto room = client.roomFactory->create(RoomOptions{});
        QString error;
        try {
            // runTask drives the coroutine to its end and rethrows its exception here.
            runTask(room->connect("wss://media.invalid", "token"));
        } catch (const LiveKitException& e) {
            error = e.message();
        }
        QCOMPARE(error, QString("No media layer in this build"));
        QCOMPARE(room->connectionState(), ConnectionState::Disconnected);
        QVERIFY(!room->localParticipant());
        QVERIFY(runTask(client.mediaDevices->audioInputs()).isEmpty());
        QVERIFY_THROWS_EXCEPTION(LiveKitException,
                                 runTask(client.mediaDevices->selectAudioOutput(MediaDevice{})));
        QVERIFY(runTask(client.desktopCapturer->getSources({SourceType::Screen}, QSize(320, 180)))
                    .isEmpty());
    }

    // Before dispose an emitted signal reaches the spy; after it the same emit adds nothing, so
    // the count stays one.
    void disposedListenerEmitsNothing() {
        RoomListener listener;
        QSignalSpy spy(&listener, &RoomListener::participantConnected);
        emit listener.participantConnected(nullptr);
        QCOMPARE(spy.count(), 1);
        runTask(listener.dispose());
        QVERIFY(listener.isDisposed());
        emit listener.participantConnected(nullptr);
        QCOMPARE(spy.count(), 1);
    }

    // Only a local camera is mirrored by default. The explicit On and Off settings apply to every
    // row, whatever the source.
    void videoViewMirrorsOnlyTheLocalCameraByDefault_data() {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("local camera") << int(TrackSource::Camera) << false << true;
        QTest::newRow("remote camera") << int(TrackSource::Camera) << true << false;
        QTest::newRow("local screen") << int(TrackSource::ScreenShare) << false << false;
    }

    void videoViewMirrorsOnlyTheLocalCameraByDefault() {
        QFETCH(int, source);
        QFETCH(bool, remote);
        VideoView view;
        view.setTrack(std::make_shared<StubVideoTrack>(TrackSource(source), remote));
        QTEST(view.isMirrored(), "mirrored");
        view.setMirror(VideoView::Mirror::On);
        QVERIFY(view.isMirrored());
        view.setMirror(VideoView::Mirror::Off);
        QVERIFY(!view.isMirrored());
    }

    // A view attaches exactly one sink to its track and shows the placeholder until a frame
    // arrives. The 64x36 red frame paints the centre pixel (80,45) of the 160x90 view red.
    // Switching tracks moves the sink, clears the picture and brings the placeholder back.
    void videoViewMovesItsSinkAndShowsThePlaceholderUntilAPicture() {
        auto first = std::make_shared<StubVideoTrack>(TrackSource::Camera, true);
        auto second = std::make_shared<StubVideoTrack>(TrackSource::Camera, true);
        {
            VideoView view;
            auto* placeholder = new QWidget;
            view.setPlaceholder(placeholder);
            view.resize(160, 90);
            view.show();
            view.setTrack(first);
            QCOMPARE(first->sinks.size(), 1);
            QVERIFY(placeholder->isVisible());

            QImage frame(64, 36, QImage::Format_RGB32);
            frame.fill(Qt::red);
            first->sinks.front()->onFrame(frame);
            QVERIFY(view.hasPicture());
            QVERIFY(!placeholder->isVisible());
            const QImage painted = view.grab().toImage();
            QCOMPARE(painted.pixelColor(80, 45), QColor(Qt::red));

            view.setTrack(second);
            QVERIFY(first->sinks.isEmpty());
            QCOMPARE(second->sinks.size(), 1);
            QVERIFY(!view.hasPicture());
            QVERIFY(placeholder->isVisible());
        }
        // The view went out of scope at the end of the block, and its destruction took its sink
        // off the second track.
        QVERIFY(second->sinks.isEmpty());
    }

    // A view tells its track when it goes out of sight and comes back, in whichever way: a
    // filmstrip scrolled past it, a hidden call view, a minimised window; and when it is resized.
    void videoViewTellsWhenItIsSeen_data() {
        // Names the way the view is taken out of sight in this row; the away lambda below reads
        // it.
        QTest::addColumn<QString>("way");
        QTest::newRow("scrolled away") << "scroll";
        QTest::newRow("page hidden") << "page";
        QTest::newRow("window minimised") << "minimise";
        QTest::newRow("view hidden") << "hide";
    }
    // Builds a window holding a stacked widget of two pages; the first page is a scroll area over
    // a tall strip with the view near its top. The view has to disappear and reappear, and each
    // change must reach the track through sinkChanged.
    void videoViewTellsWhenItIsSeen() {
        QFETCH(QString, way);
        QWidget window;
        window.resize(400, 300);
        auto* pages = new QStackedWidget(&window);
        pages->setGeometry(0, 0, 400, 300);
        auto* other = new QWidget;
        auto* scroll = new QScrollArea;
        pages->addWidget(scroll);
        pages->addWidget(other);
        auto* strip = new QWidget;
        // At 2000 pixels tall, scrolling to 1500 carries the view, which sits between y 10 and
        // 100, well out of the viewport.
        strip->resize(380, 2000);
        scroll->setWidget(strip);
        auto* view = new VideoView(strip);
        view->setGeometry(10, 10, 160, 90);
        auto track = std::make_shared<StubVideoTrack>(TrackSource::Camera, true);
        view->setTrack(track);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Being shown is settled through the event loop after exposure, hence the polling.
        QTRY_VERIFY(view->isShown());
        // The size is in device pixels: 160x90 at a device pixel ratio of 2 gives 320x180.
        QCOMPARE(view->shownSize(), QSize(160, 90) * view->devicePixelRatioF());

        int before = track->changes;
        // away(true) moves the view out of sight in the row's way, and away(false) undoes exactly
        // that step.
        const auto away = [&](bool out) {
            if (way == "scroll")
                scroll->verticalScrollBar()->setValue(out ? 1500 : 0);
            else if (way == "page")
                pages->setCurrentWidget(out ? other : scroll);
            else if (way == "minimise")
                window.setWindowState(out ? Qt::WindowMinimized : Qt::WindowNoState);
            else
                view->setVisible(!out);
        };
        away(true);
        QTRY_VERIFY(!view->isShown());
        // A view out of sight reports an empty size.
        QVERIFY(view->shownSize().isEmpty());
        QVERIFY(track->changes > before);
        before = track->changes;
        away(false);
        QTRY_VERIFY(view->isShown());
        QVERIFY(track->changes > before);

        before = track->changes;
        // A resize while shown updates the reported size and also notifies the track.
        view->resize(320, 180);
        QCOMPARE(view->shownSize(), QSize(320, 180) * view->devicePixelRatioF());
        QVERIFY(track->changes > before);
    }
};

// QTEST_MAIN creates the application object and runs every private slot as a test.
QTEST_MAIN(TestLiveKitApi)
#include "tst_livekit_api.moc"

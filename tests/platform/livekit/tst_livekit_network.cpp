#include <QApplication>

#include "live_room_fixture.h"
#include "livekit/video_view.h"
#include "media/video_chains.h"
#include "turn_fixture.h"

using namespace livekit;
using namespace liveroom;

// What real networks and servers do to a call, against the test server in a loopback-only
// namespace: relay-only policies through TURN, and the server's own mutes.
class TestLiveKitNetwork : public LiveRoomTest {
    Q_OBJECT

    QString base(const QString& identity) const {
        return QStringLiteral("/admin/rooms/%1/participants/%2/").arg(_room, identity);
    }
    // The admin JSON's selected pair of one of the server's connections to `identity`.
    QJsonObject selectedRemote(const QString& identity, const char* stats) {
        return _sfu.participant(_room, identity)
            .value(stats)
            .toObject()
            .value("selectedCandidatePair")
            .toObject()
            .value("remote")
            .toObject();
    }
    static bool isRelay(const QJsonObject& candidate) {
        const int port = candidate.value("port").toInt();
        return candidate.value("candidateType").toString() == "relay" && port >= TestTurn::kMinRelayPort &&
               port <= TestTurn::kMaxRelayPort;
    }
    static QString json(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

    // Alice's small camera, shown to bob: the remote track and the view it paints into.
    std::shared_ptr<RemoteVideoTrack> cameraAtBob(Client& alice, Client& bob) {
        QSignalSpy subscribed(bob.listener.get(), &RoomListener::trackSubscribed);
        CameraCaptureOptions camera;
        camera.params = VideoParameters{{320, 240}, {15, 300'000}};
        runTask(alice.room->localParticipant()->setCameraEnabled(true, camera), kWaitMs);
        if (!subscribed.wait(kWaitMs) && subscribed.isEmpty()) return nullptr;
        return std::dynamic_pointer_cast<RemoteVideoTrack>(subscribed.first().at(2).value<std::shared_ptr<Track>>());
    }
    // The codec the server sends bob's one subscription in, e.g. "video/VP9".
    QString sentCodec(const QString& identity) {
        for (const QJsonValue& s : _sfu.participant(_room, identity).value("subscriptions").toArray())
            if (!s.toObject().value("sentCodec").toString().isEmpty()) return s.toObject().value("sentCodec").toString();
        return QString();
    }

  private slots:
    void initTestCase() {
        if (!TestSfu::installed())
            QSKIP("the test server is not installed (no shared/ beside this checkout)");
    }
    void init() { _room = QStringLiteral("net%1").arg(++_roomNumber); }
    void cleanup() {
        _sfu.stop();
        QTRY_COMPARE_WITH_TIMEOUT(TestSfu::mediaPipelineThreads(), 0, kWaitMs);
    }

    // The server hands out only a TURN server and asks for relayed candidates alone: both
    // clients reach it through coturn, and the sound goes through.
    void aRelayOnlyCallThroughTurnCarriesAudio_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("TURN over UDP") << "turn:127.0.0.1:3478?transport=udp";
        QTest::newRow("TURN over TCP") << "turn:127.0.0.1:3478?transport=tcp";
        QTest::newRow("TURN over TLS") << "turns:127.0.0.1:5349?transport=tcp";
    }
    void aRelayOnlyCallThroughTurnCarriesAudio() {
        guard([&] {
            QFETCH(QString, url);
            QVERIFY2(TestTurn::installed(), "coturn is not installed (scripts/packages.txt)");
            TestTurn turn;
            QVERIFY2(turn.start(), qPrintable(turn.log()));
            QVERIFY2(_sfu.start({"--force-relay", "--ice-servers", TestTurn::iceServers(url)}),
                     "the test server did not start");
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            auto track = awaitTone(bob, 440);
            QVERIFY2(track, qPrintable(turn.log().right(3000)));
            // The server's ends of both connections meet the clients at coturn's relay ports.
            QTRY_VERIFY2_WITH_TIMEOUT(isRelay(selectedRemote("alice", "publisherStats")),
                                      qPrintable(json(selectedRemote("alice", "publisherStats"))), kWaitMs);
            QTRY_VERIFY2_WITH_TIMEOUT(isRelay(selectedRemote("bob", "subscriberStats")),
                                      qPrintable(json(selectedRemote("bob", "subscriberStats"))), kWaitMs);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // The server mutes alice's microphone: her own room reports it muted and stops sending, and
    // bob hears the silence.
    void aMuteTheServerAppliesMutesTheMicrophone() {
        guard([&] {
            QVERIFY2(_sfu.start(), "the test server did not start");
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            auto track = awaitTone(bob, 440);
            QVERIFY(track);
            const auto mine = alice.room->localParticipant()->publication(TrackSource::Microphone);
            QSignalSpy muted(alice.listener.get(), &RoomListener::trackMuted);

            _sfu.post(base("alice") + "mute?track=" + mine->sid() + "&muted=1");
            QTRY_COMPARE_WITH_TIMEOUT(muted.count(), 1, kWaitMs);
            QVERIFY(muted.first().at(0).value<std::shared_ptr<Participant>>() ==
                    std::static_pointer_cast<Participant>(alice.room->localParticipant()));
            QVERIFY(mine->isMuted());
            QVERIFY(!alice.room->localParticipant()->isMicrophoneEnabled());
            auto local = std::dynamic_pointer_cast<LocalAudioTrack>(mine->track());
            QVERIFY(local && !local->isMediaEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(bob.room->remoteParticipants().first()->audioTrackPublications().first()->isMuted(),
                                     kWaitMs);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // Whatever codec the server forwards video in, the picture sent is the one decoded.
    void videoInTheCodecTheServerSendsIsDecoded_data() {
        QTest::addColumn<QString>("codec");
        QTest::newRow("VP8") << "vp8";
        QTest::newRow("VP9") << "vp9";
    }
    void videoInTheCodecTheServerSendsIsDecoded() {
        guard([&] {
            QFETCH(QString, codec);
            QVERIFY2(_sfu.start({"--video-codec", codec}), "the test server did not start");
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            auto video = cameraAtBob(alice, bob);
            QVERIFY(video);
            VideoView view;
            view.resize(320, 240);
            view.setTrack(video);
            QTRY_VERIFY_WITH_TIMEOUT(view.hasPicture(), kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(sentCodec("bob"), "video/" + codec.toUpper(), kWaitMs);
            // Colour bars: white on the left, blue on the right.
            const QImage picture = view.grab().toImage();
            const QColor left = picture.pixelColor(8, 40), right = picture.pixelColor(picture.width() - 8, 40);
            QVERIFY2(left.red() > 200 && left.green() > 200 && left.blue() > 200, qPrintable(left.name()));
            QVERIFY2(right.blue() > 180 && right.red() < 80 && right.green() < 80, qPrintable(right.name()));
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }
    // Codecs the test server cannot send (H.264 from other SDKs and the web client): a local
    // RTP stream of each goes through the receive chain.
    void eachDecodableCodecIsDecoded_data() {
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("VP8") << "vp8enc deadline=1 ! rtpvp8pay pt=96" << "VP8";
        QTest::newRow("VP9") << "vp9enc deadline=1 ! rtpvp9pay pt=98" << "VP9";
        QTest::newRow("H.264") << "openh264enc ! rtph264pay pt=102" << "H264";
    }
    void eachDecodableCodecIsDecoded() {
        QFETCH(QString, encoder);
        QFETCH(QString, encoding);
        QVERIFY(ensureGStreamer());
        GstElement* pipeline = gst_pipeline_new(nullptr);
        GError* error = nullptr;
        GstElement* sender = gst_parse_bin_from_description(
            qPrintable("videotestsrc is-live=true pattern=smpte100 ! video/x-raw,width=320,height=240,framerate=15/1 "
                       "! videoconvert ! " + encoder),
            TRUE, &error);
        QVERIFY2(sender, error ? error->message : "no sender");
        gst_bin_add(GST_BIN(pipeline), sender);
        QObject owner;
        auto relay = std::make_shared<FrameRelay>(std::make_shared<UiPoster>(&owner));
        QImage last;
        int frames = 0;
        relay->setTarget([&](const QImage& frame) {
            last = frame;
            ++frames;
        });
        // The pad carries its RTP caps before the chain is built, as webrtcbin's does.
        GstPad* out = gst_element_get_static_pad(sender, "src");
        gst_pad_set_active(out, TRUE);
        gst_pad_store_sticky_event(out, gst_event_new_stream_start("video"));
        GstCaps* caps = gst_caps_from_string(
            qPrintable("application/x-rtp,media=video,clock-rate=90000,encoding-name=" + encoding));
        gst_pad_store_sticky_event(out, gst_event_new_caps(caps));
        gst_caps_unref(caps);
        VideoReceiveChain chain(pipeline, out, relay);
        gst_object_unref(out);
        QCOMPARE(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE, true);
        QTRY_VERIFY_WITH_TIMEOUT(frames >= 5, kWaitMs);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        QCOMPARE(last.size(), QSize(320, 240));
        const QColor left = last.pixelColor(8, 40), right = last.pixelColor(last.width() - 8, 40);
        QVERIFY2(left.red() > 200 && left.green() > 200 && left.blue() > 200, qPrintable(left.name()));
        QVERIFY2(right.blue() > 180 && right.red() < 80 && right.green() < 80, qPrintable(right.name()));
    }
};

QTEST_MAIN(TestLiveKitNetwork)
#include "tst_livekit_network.moc"

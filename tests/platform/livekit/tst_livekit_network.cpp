#include <QApplication>
#include <QPointer>
#include <QScopeGuard>
#include <atomic>
#include <optional>

#include <gst/gst.h>

#include "cpu_pressure.h"
#include "live_room_fixture.h"
#include "livekit/video_view.h"
#include "media/audio_chains.h"
#include "media/video_chains.h"
#include "network_faults.h"
#include "turn_fixture.h"

using namespace livekit;
using namespace liveroom;

// A view that counts pictures and says whether it is seen.
struct SeenSink final : VideoSink {
    bool shown = true;
    int frames = 0;
    void onFrame(const QImage&) override { ++frames; }
    bool isShown() const override { return shown; }
    QSize shownSize() const override { return shown ? QSize(320, 240) : QSize(); }
};

// What a receiving pipeline of this process makes of VP8 video, by the frames' RTP timestamps:
// the frames of which at least one packet reached the depayloader, and those the decoder put
// out. Counted on the streaming threads in media time, so a busy machine (a late UI thread, a
// slow sender) does not change the result, only how long it takes to gather.
class MediaFrames {
  public:
    struct Window {
        int arrived = 0;
        int decoded = 0;
        // The longest run of arrived frames not decoded, as the media time from the last
        // decoded frame before it to the first after it.
        qint64 longestStopMs = 0;
        // Packets the depayloader never got (gaps in the sequence numbers), of those sent.
        int packetsMissing = 0;
        int packetsSent = 0;
        double share() const { return arrived ? double(decoded) / arrived : 0.0; }
    };

    // Watches the VP8 depayloaders and decoders made from now on, until stopWatching().
    static std::shared_ptr<MediaFrames> watch() {
        auto frames = std::make_shared<MediaFrames>();
        {
            QMutexLocker locked(&watching());
            current() = frames;
        }
        static GstTracer* tracer = [] {
            gst_init(nullptr, nullptr);  // the hooks' table is made there
            auto* t = GST_TRACER(g_object_new(media_frames_tracer_get_type(), nullptr));
            gst_tracing_register_hook(t, "element-new", G_CALLBACK(&onElementNew));
            return t;
        }();
        Q_UNUSED(tracer);
        return frames;
    }
    // Elements made from now on are not watched; those watched keep their share.
    static void stopWatching() {
        QMutexLocker locked(&watching());
        current().reset();
    }

    void restart() {
        QMutexLocker locked(&_lock);
        _rtpTimeOf.clear();
        _arrived.clear();
        _decoded.clear();
        _first.reset();
        _sequence.clear();
        _firstSequence.reset();
    }
    int arrived() {
        QMutexLocker locked(&_lock);
        return int(_arrived.size());
    }
    Window window() {
        QMutexLocker locked(&_lock);
        Window w;
        w.arrived = int(_arrived.size());
        if (!_first) return w;
        const auto [low, high] = std::minmax_element(_sequence.cbegin(), _sequence.cend());
        w.packetsSent = int(*high - *low + 1);
        w.packetsMissing = w.packetsSent - int(_sequence.size());
        // Unwrapped against the first frame: a window is far shorter than the 32-bit wrap.
        const quint32 origin = *_first;
        std::vector<std::pair<qint64, bool>> frames;
        for (quint32 ts : _arrived)
            frames.emplace_back(qint64(qint32(ts - origin)), _decoded.contains(ts));
        std::sort(frames.begin(), frames.end());
        qint64 lastDecoded = frames.front().first;
        bool inStop = false;
        for (const auto& [ts, decoded] : frames) {
            if (decoded) {
                ++w.decoded;
                if (inStop) w.longestStopMs = std::max(w.longestStopMs, (ts - lastDecoded) / 90);
                lastDecoded = ts;
                inStop = false;
            } else {
                inStop = true;
            }
        }
        if (inStop)
            w.longestStopMs = std::max(w.longestStopMs, (frames.back().first - lastDecoded) / 90);
        return w;
    }

  private:
    struct Tracer {
        GstTracer parent;
    };
    struct TracerClass {
        GstTracerClass parent;
    };
    static GType media_frames_tracer_get_type() {
        static const GType type = g_type_register_static_simple(
            GST_TYPE_TRACER, "DunapMediaFramesTracer", sizeof(TracerClass), nullptr, sizeof(Tracer),
            nullptr, GTypeFlags(0));
        return type;
    }
    static QMutex& watching() {
        static QMutex lock;
        return lock;
    }
    static std::shared_ptr<MediaFrames>& current() {
        static std::shared_ptr<MediaFrames> frames;
        return frames;
    }

    static void onElementNew(GObject*, GstClockTime, GstElement* element) {
        GstElementFactory* factory = gst_element_get_factory(element);
        if (!factory) return;
        const QByteArray name = GST_OBJECT_NAME(factory);
        const bool depayloader = name == "rtpvp8depay";
        if (!depayloader && name != "vp8dec") return;
        std::shared_ptr<MediaFrames> frames;
        {
            QMutexLocker locked(&watching());
            frames = current();
        }
        if (!frames) return;
        GstPad* pad = gst_element_get_static_pad(element, depayloader ? "sink" : "src");
        if (!pad) return;
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, depayloader ? &onPacket : &onDecoded,
                          new std::shared_ptr<MediaFrames>(frames),
                          [](gpointer p) { delete static_cast<std::shared_ptr<MediaFrames>*>(p); });
        gst_object_unref(pad);
    }
    static GstPadProbeReturn onPacket(GstPad*, GstPadProbeInfo* info, gpointer data) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        guint8 header[8];
        if (gst_buffer_extract(buffer, 0, header, sizeof header) == sizeof header) {
            const quint16 sequence = quint16(header[2] << 8 | header[3]);
            const quint32 ts = quint32(header[4]) << 24 | quint32(header[5]) << 16 |
                               quint32(header[6]) << 8 | header[7];
            auto& frames = **static_cast<std::shared_ptr<MediaFrames>*>(data);
            QMutexLocker locked(&frames._lock);
            frames._rtpTimeOf.insert(GST_BUFFER_PTS(buffer), ts);
            frames._arrived.insert(ts);
            if (!frames._first) frames._first = ts;
            if (!frames._firstSequence) frames._firstSequence = sequence;
            frames._sequence.insert(qint16(quint16(sequence - *frames._firstSequence)));
        }
        return GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn onDecoded(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto& frames = **static_cast<std::shared_ptr<MediaFrames>*>(data);
        QMutexLocker locked(&frames._lock);
        const auto at =
            frames._rtpTimeOf.constFind(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info)));
        if (at != frames._rtpTimeOf.cend() && frames._arrived.contains(*at))
            frames._decoded.insert(*at);
        return GST_PAD_PROBE_OK;
    }

    QMutex _lock;
    QHash<GstClockTime, quint32> _rtpTimeOf;
    QSet<quint32> _arrived;
    std::optional<quint32> _first;
    // Relative to the first, as a window holds far fewer than 32768 packets.
    QSet<int> _sequence;
    std::optional<quint16> _firstSequence;
    QSet<quint32> _decoded;
};

// The real signalling sockets, with a way for the test to speak as the server on the latest.
class TappedConnector final : public SignalConnector {
    class Socket final : public SignalSocket {
      public:
        explicit Socket(std::unique_ptr<SignalSocket> inner) : _inner(std::move(inner)) {
            connect(_inner.get(), &SignalSocket::opened, this, &SignalSocket::opened);
            connect(_inner.get(), &SignalSocket::frameReceived, this, &SignalSocket::frameReceived);
            connect(_inner.get(), &SignalSocket::closed, this, &SignalSocket::closed);
        }
        void open(const QUrl& url, const QString& token) override { _inner->open(url, token); }
        void send(const QByteArray& frame) override { _inner->send(frame); }
        void close() override { _inner->close(); }

      private:
        std::unique_ptr<SignalSocket> _inner;
    };

  public:
    std::unique_ptr<SignalSocket> createSocket() override {
        auto socket = std::make_unique<Socket>(_real->createSocket());
        _latest = socket.get();
        return socket;
    }
    QCoro::Task<QString> explainRefusal(QUrl url, QString token) override {
        return _real->explainRefusal(std::move(url), std::move(token));
    }
    void say(const proto::SignalResponse& response) {
        QVERIFY(_latest);
        emit _latest->frameReceived(QByteArray::fromStdString(response.SerializeAsString()));
    }

  private:
    std::shared_ptr<SignalConnector> _real = SignalConnector::webSockets();
    QPointer<SignalSocket> _latest;
};

// What real networks and servers do to a call, against the test server in a loopback-only
// namespace: relay-only policies through TURN, the server's own mutes, a media path that
// breaks while the signal stays up, refused resumes, rejoins, and muted late joins.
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
        return candidate.value("candidateType").toString() == "relay" &&
               port >= TestTurn::kMinRelayPort && port <= TestTurn::kMaxRelayPort;
    }
    static QString json(const QJsonObject& o) {
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }

    // A client for which AV1 is one of the codecs it cannot decode.
    static void withoutAv1(RtcSettings& settings) {
        settings.decodable = [](const QString& codec) {
            return codec.toUpper() != "AV1" && !videoDecodeElements(codec).isEmpty();
        };
    }

    // Alice's small camera, shown to bob: the remote track and the view it paints into.
    std::shared_ptr<RemoteVideoTrack> cameraAtBob(Client& alice, Client& bob,
                                                  VideoParameters params = {{320, 240},
                                                                            {15, 300'000}}) {
        QSignalSpy subscribed(bob.listener.get(), &RoomListener::trackSubscribed);
        CameraCaptureOptions camera;
        camera.params = params;
        runTask(alice.room->localParticipant()->setCameraEnabled(true, camera), kWaitMs);
        if (!subscribed.wait(kWaitMs) && subscribed.isEmpty()) return nullptr;
        return std::dynamic_pointer_cast<RemoteVideoTrack>(
            subscribed.first().at(2).value<std::shared_ptr<Track>>());
    }
    // The codec the server sends bob's one subscription in, e.g. "video/VP9".
    QString sentCodec(const QString& identity) {
        for (const QJsonValue& s :
             _sfu.participant(_room, identity).value("subscriptions").toArray())
            if (!s.toObject().value("sentCodec").toString().isEmpty())
                return s.toObject().value("sentCodec").toString();
        return QString();
    }

    // The sessions the server itself lists in the room, as "identity sid", sorted.
    QStringList serverSessions() {
        QStringList out;
        for (const QJsonValue& p : _sfu.participants(_room))
            out << p.toObject().value("identity").toString() + ' ' +
                       p.toObject().value("sid").toString();
        out.sort();
        return out;
    }
    static QStringList sessions(const QList<std::shared_ptr<RemoteParticipant>>& participants) {
        QStringList out;
        for (const auto& p : participants) out << p->identity() + ' ' + p->sid();
        out.sort();
        return out;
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
            QVERIFY2(
                _sfu.startTestServer({"--force-relay", "--ice-servers", TestTurn::iceServers(url)}),
                "the test server did not start");
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            auto track = awaitTone(bob, 440);
            QVERIFY2(track, qPrintable(turn.log().right(3000)));
            // The server's ends of both connections meet the clients at coturn's relay ports.
            QTRY_VERIFY2_WITH_TIMEOUT(isRelay(selectedRemote("alice", "publisherStats")),
                                      qPrintable(json(selectedRemote("alice", "publisherStats"))),
                                      kWaitMs);
            QTRY_VERIFY2_WITH_TIMEOUT(isRelay(selectedRemote("bob", "subscriberStats")),
                                      qPrintable(json(selectedRemote("bob", "subscriberStats"))),
                                      kWaitMs);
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

            _sfu.muteTrack(_room, "alice", mine->sid(), true);
            QTRY_COMPARE_WITH_TIMEOUT(muted.count(), 1, kWaitMs);
            QVERIFY(muted.first().at(0).value<std::shared_ptr<Participant>>() ==
                    std::static_pointer_cast<Participant>(alice.room->localParticipant()));
            QVERIFY(mine->isMuted());
            QVERIFY(!alice.room->localParticipant()->isMicrophoneEnabled());
            auto local = std::dynamic_pointer_cast<LocalAudioTrack>(mine->track());
            QVERIFY(local && !local->isMediaEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(
                bob.room->remoteParticipants().first()->audioTrackPublications().first()->isMuted(),
                kWaitMs);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // The ICE credentials of a session description.
    static QString iceUfrag(const QString& sdp) {
        const int at = sdp.indexOf(QLatin1String("a=ice-ufrag:"));
        return at < 0 ? QString() : sdp.mid(at + 12).section('\n', 0, 0).trimmed();
    }
    QString publisherOfferUfrag(const QString& identity) {
        return iceUfrag(_sfu.get(base(identity) + "sdp").value("publisherOffer").toString());
    }
    // Whether the server's ICE has given up on both of its connections to `identity`.
    bool serverConnectionsFailed(const QString& identity) {
        const QJsonObject p = _sfu.participant(_room, identity);
        for (const char* pc : {"publisherPc", "subscriberPc"})
            if (p.value(pc).toObject().value("iceConnectionState").toString() !=
                QLatin1String("failed"))
                return false;
        return true;
    }
    // How long the server has decoded nothing of `identity`'s first track, in ms.
    double silentFor(const QString& identity) {
        const QJsonArray tracks = _sfu.participant(_room, identity).value("tracks").toArray();
        return tracks.isEmpty() ? 0
                                : tracks.first().toObject().value("msSinceLastFrame").toDouble();
    }

    // The server's gate drops every datagram of bob's connections while his signal stays up:
    // bob notices, reconnects, and once the path is open again the call goes on with the same
    // session and sound both ways. The long cut outlasts the server's own ICE time-outs (its
    // connections to bob have failed by then), which only a restart with new credentials brings
    // back: the one bob sends on as well as the one he receives on.
    // What each hears is judged as sound, not time: after the short cut the other's tone within
    // the first second of sound after the path came back. After the long one the path returns
    // while bob's layer waits between two attempts, and the test server, silent on his stream for
    // so long, takes a while to relay it again: there the tone must come back, without a bound.
    void aLostMediaPathIsNoticedAndRecoveredBothWays_data() {
        QTest::addColumn<int>("cutMs");
        QTest::addColumn<bool>("heardFromThePathsReturn");
        QTest::newRow("a short cut") << 0 << true;
        QTest::newRow("a cut past the server's ICE time-outs") << 30000 << false;
    }
    // Marks the start of what `listener` hears of the other side's tone.
    void listenForTheOther(Client& listener, double hz) {
        auto track = firstRemoteAudio(listener);
        QVERIFY(track);
        _meter.listenFor(track->sid(), hz);
    }
    void aLostMediaPathIsNoticedAndRecoveredBothWays() {
        guard([&] {
            QFETCH(int, cutMs);
            QFETCH(bool, heardFromThePathsReturn);
            QVERIFY2(_sfu.startTestServer({"--media-gate"}), "the test server did not start");
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            publishMicrophone(bob);
            QVERIFY(awaitTone(bob, 440));
            QVERIFY(awaitTone(alice, 660));
            const QString sid = bob.room->localParticipant()->sid();
            const QString ufragBefore = publisherOfferUfrag("bob");
            QSignalSpy reconnecting(bob.listener.get(), &RoomListener::reconnecting);
            QSignalSpy reconnected(bob.listener.get(), &RoomListener::reconnected);
            QSignalSpy disconnected(bob.listener.get(), &RoomListener::roomDisconnected);

            QElapsedTimer cut;
            cut.start();
            _sfu.post(base("bob") + "fault?drop_media=1");
            QTRY_COMPARE_WITH_TIMEOUT(reconnecting.count(), 1, kWaitMs);
            QCOMPARE(bob.room->connectionState(), ConnectionState::Reconnecting);
            // The long cut ends once the server's ICE has given up on both connections, and not
            // before it has lasted as long as the cut asked for.
            if (cutMs > 0)
                QTRY_VERIFY_WITH_TIMEOUT(serverConnectionsFailed("bob") && cut.elapsed() > cutMs,
                                         cutMs + kWaitMs);
            const auto listen = [&] {
                listenForTheOther(bob, 440);
                listenForTheOther(alice, 660);
            };
            if (heardFromThePathsReturn) listen();
            _sfu.post(base("bob") + "fault?drop_media=0");
            QTRY_COMPARE_WITH_TIMEOUT(reconnected.count(), 1, 2 * kWaitMs);
            if (!heardFromThePathsReturn) listen();
            QCOMPARE(bob.room->connectionState(), ConnectionState::Connected);
            QVERIFY(disconnected.isEmpty());
            QCOMPARE(bob.room->localParticipant()->sid(), sid);
            QCOMPARE(_sfu.participant(_room, "bob").value("sid").toString(), sid);
            // bob's restart offers carried new credentials.
            QVERIFY(!ufragBefore.isEmpty());
            QVERIFY2(publisherOfferUfrag("bob") != ufragBefore, qPrintable(ufragBefore));
            // After the short cut, begun within a second of sound each way: judged once up to
            // half a second more of it has come, the window the judgement needs. The wait only
            // guards against a hang.
            const qint64 bound = heardFromThePathsReturn ? ToneMeter::kRate * 3 / 2 : -1;
            for (Client* listener : {&bob, &alice}) {
                const bool atBob = listener == &bob;
                const double hz = atBob ? 440 : 660;
                auto track = firstRemoteAudio(*listener);
                QVERIFY(track);
                const QString sid = track->sid();
                const bool heard =
                    QTest::qWaitFor([&] { return _meter.heardAfter(sid) >= 0; }, 2 * kWaitMs);
                const qint64 after = _meter.heardAfter(sid);
                const QString state = QStringLiteral("at %1: tone after %2 of %3 samples since; ")
                                          .arg(atBob ? "bob" : "alice")
                                          .arg(after)
                                          .arg(_meter.deliveredSince(sid)) +
                                      heardAt(sid, hz, atBob ? "alice" : "bob");
                qInfo().noquote() << state;
                QVERIFY2(heard && (bound < 0 || after <= bound), qPrintable(state));
            }
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // alice's client stops sending her camera without muting it (a crash, a frozen sender;
    // here the server's gate drops everything of hers): bob gets no more pictures, but his own
    // connections are fine, so his call goes on untouched, also long past the time a lost path
    // is noticed in. (The server decodes what it relays, so a silent microphone would still
    // reach bob as sound: the camera is what stops.)
    void aRemoteSenderThatStopsWithoutMutingLeavesTheCallAlone_data() {
        QTest::addColumn<bool>("bobSpeaks");
        QTest::newRow("bob only watches") << false;
        QTest::newRow("bob speaks too") << true;
    }
    void aRemoteSenderThatStopsWithoutMutingLeavesTheCallAlone() {
        guard([&] {
            QFETCH(bool, bobSpeaks);
            QVERIFY2(_sfu.startTestServer({"--media-gate"}), "the test server did not start");
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            if (bobSpeaks) publishMicrophone(bob);
            auto video = cameraAtBob(alice, bob);
            QVERIFY(video);
            VideoView view;
            view.setTrack(video);
            QTRY_VERIFY_WITH_TIMEOUT(view.hasPicture(), kWaitMs);
            QSignalSpy reconnecting(bob.listener.get(), &RoomListener::reconnecting);
            QSignalSpy disconnected(bob.listener.get(), &RoomListener::roomDisconnected);

            _sfu.post(base("alice") + "fault?drop_media=1");
            const double quietMs = 2.0 * RtcSettings{}.mediaTimeoutMs;
            QTRY_VERIFY_WITH_TIMEOUT(silentFor("alice") > quietMs, int(quietMs) + kWaitMs);
            QCOMPARE(reconnecting.count(), 0);
            QVERIFY(disconnected.isEmpty());
            QCOMPARE(bob.room->connectionState(), ConnectionState::Connected);
            const auto camera =
                bob.room->remoteParticipants().first()->publication(TrackSource::Camera);
            QVERIFY(camera && !camera->isMuted());
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // Whatever codec the server forwards video in, the picture sent is the one decoded.
    void videoInTheCodecTheServerSendsIsDecoded_data() {
        QTest::addColumn<QString>("codec");
        QTest::newRow("VP8") << "vp8";
        QTest::newRow("VP9") << "vp9";
        QTest::newRow("AV1") << "av1";  // on the plug-ins of scripts/setup.d/gst-plugins.sh
    }
    void videoInTheCodecTheServerSendsIsDecoded() {
        guard([&] {
            QFETCH(QString, codec);
            QVERIFY2(_sfu.startTestServer({"--video-codec", codec}),
                     "the test server did not start");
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
            const QColor left = picture.pixelColor(8, 40),
                         right = picture.pixelColor(picture.width() - 8, 40);
            QVERIFY2(left.red() > 200 && left.green() > 200 && left.blue() > 200,
                     qPrintable(left.name()));
            QVERIFY2(right.blue() > 180 && right.red() < 80 && right.green() < 80,
                     qPrintable(right.name()));
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // The server offers bob alice's camera in AV1 only, which bob cannot decode: bob's
    // answer does not accept it (the section is rejected, AV1 named nowhere), and the rest of
    // the call goes on: alice's sound reaches him.
    void videoThatCannotBeDecodedIsNotAccepted() {
        guard([&] {
            QVERIFY2(_sfu.startTestServer({"--video-codec", "av1"}),
                     "the test server did not start");
            Client alice = make(440), bob = make(660, withoutAv1);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            QVERIFY(awaitTone(bob, 440));
            CameraCaptureOptions camera;
            camera.params = VideoParameters{{320, 240}, {15, 300'000}};
            runTask(alice.room->localParticipant()->setCameraEnabled(true, camera), kWaitMs);
            const auto sdp = [&](const char* which) {
                return _sfu.get(base("bob") + "sdp").value(which).toString();
            };
            QTRY_VERIFY_WITH_TIMEOUT(!sectionsOf(sdp("subscriberAnswer"), "video").isEmpty(),
                                     kWaitMs);
            QVERIFY2(sdp("subscriberOffer").contains("AV1/90000"),
                     qPrintable(sdp("subscriberOffer")));
            const QString answer = sdp("subscriberAnswer");
            QVERIFY2(!answer.contains("AV1", Qt::CaseInsensitive), qPrintable(answer));
            QVERIFY2(sectionsOf(answer, "video").first().startsWith("video 0 "),
                     qPrintable(answer));
            auto track = firstRemoteAudio(bob);
            QVERIFY(track);
            _meter.clear(track->sid());
            QVERIFY2(waitForTone(track->sid(), 440),
                     qPrintable(heardAt(track->sid(), 440, "alice")));
            QCOMPARE(bob.room->connectionState(), ConnectionState::Connected);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // Alice's camera, in AV1 only, is all the room has for bob: his answer rejects its
    // section, his subscriber still connects (no reconnect), the camera is not reported as
    // subscribed, and its publication says it cannot be shown.
    void aRoomWhoseOnlyVideoCannotBeDecodedStaysUp_data() {
        QTest::addColumn<bool>("bobFirst");
        QTest::newRow("camera after bob joined") << true;
        QTest::newRow("camera before bob joined") << false;
    }
    void aRoomWhoseOnlyVideoCannotBeDecodedStaysUp() {
        guard([&] {
            QVERIFY2(_sfu.startTestServer({"--video-codec", "av1"}),
                     "the test server did not start");
            QFETCH(bool, bobFirst);
            Client alice = make(440), bob = make(660, withoutAv1);
            QSignalSpy reconnecting(bob.listener.get(), &RoomListener::reconnecting);
            QSignalSpy subscribed(bob.listener.get(), &RoomListener::trackSubscribed);
            QSignalSpy failed(bob.listener.get(), &RoomListener::trackSubscriptionFailed);
            join(alice, "alice");
            if (bobFirst) join(bob, "bob");
            CameraCaptureOptions camera;
            camera.params = VideoParameters{{320, 240}, {15, 300'000}};
            runTask(alice.room->localParticipant()->setCameraEnabled(true, camera), kWaitMs);
            // In the first offer, the rejected section is all the bundle has besides the data.
            QTRY_VERIFY_WITH_TIMEOUT(
                !_sfu.participant(_room, "alice").value("tracks").toArray().isEmpty(), kWaitMs);
            if (!bobFirst) join(bob, "bob");
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kWaitMs);
            const auto sdp = [&](const char* which) {
                return _sfu.get(base("bob") + "sdp").value(which).toString();
            };
            QVERIFY2(sdp("subscriberOffer").contains("AV1/90000"),
                     qPrintable(sdp("subscriberOffer")));
            // The server takes the answer: its connection to bob comes up.
            QTRY_COMPARE_WITH_TIMEOUT(_sfu.participant(_room, "bob")
                                          .value("subscriberPc")
                                          .toObject()
                                          .value("connectionState")
                                          .toString(),
                                      QStringLiteral("connected"), kWaitMs);
            QVERIFY2(reconnecting.isEmpty(), "bob went into reconnecting");
            QVERIFY(subscribed.isEmpty());
            const auto remote = bob.room->remoteParticipants().first();
            const auto publication = std::dynamic_pointer_cast<RemoteTrackPublication>(
                remote->publication(TrackSource::Camera));
            QVERIFY(publication);
            QVERIFY(!publication->track());
            QVERIFY(!publication->isSubscribed());
            QCOMPARE(publication->subscriptionError(), SubscriptionError::CodecUnsupported);
            QCOMPARE(failed.first().at(1).value<QString>(), publication->sid());
            QCOMPARE(bob.room->connectionState(), ConnectionState::Connected);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // With adaptive stream, bob's server sends alice's camera only while a view shows it:
    // nothing before one does, pictures once it does, none again while it is out of sight.
    void aVideoNobodySeesIsNotSent() {
        guard([&] {
            QVERIFY2(_sfu.startTestServer(), "the test server did not start");
            RoomOptions adaptive;
            adaptive.adaptiveStream = true;
            Client alice = make(440), bob = make(660, {}, adaptive);
            join(alice, "alice");
            join(bob, "bob");
            auto video = cameraAtBob(alice, bob);
            QVERIFY(video);
            const auto disabledAtServer = [&] {
                const QJsonArray subs =
                    _sfu.participant(_room, "bob").value("subscriptions").toArray();
                return !subs.isEmpty() && subs.first().toObject().value("disabled").toBool();
            };
            // Frames alice's camera has brought the server so far.
            const auto framesFromAlice = [&] {
                qint64 n = 0;
                for (const QJsonValue& s : _sfu.participant(_room, "alice")
                                               .value("publisherStats")
                                               .toObject()
                                               .value("inbound")
                                               .toArray())
                    n += s.toObject().value("framesDecoded").toInteger();
                return n;
            };
            QTRY_VERIFY_WITH_TIMEOUT(disabledAtServer(), kWaitMs);

            SeenSink view;
            video->addSink(&view);
            QTRY_VERIFY_WITH_TIMEOUT(!disabledAtServer(), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(view.frames > 5, kWaitMs);

            view.shown = false;
            video->sinkChanged(&view);
            QTRY_VERIFY_WITH_TIMEOUT(disabledAtServer(), kWaitMs);
            const int seen = view.frames;
            const qint64 sent = framesFromAlice();
            QTRY_VERIFY_WITH_TIMEOUT(framesFromAlice() > sent + 30, kWaitMs);
            QVERIFY2(view.frames <= seen + 2, qPrintable(QString::number(view.frames - seen)));

            view.shown = true;
            video->sinkChanged(&view);
            QTRY_VERIFY_WITH_TIMEOUT(view.frames > seen + 5, kWaitMs);
            QVERIFY(!disabledAtServer());
            video->removeSink(&view);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // Dynacast: when the server says nobody subscribes to any quality of alice's camera, it is
    // no longer encoded (the preview goes on); when someone does again, bob's pictures come back.
    // Without dynacast the word is ignored.
    void aVideoNobodySubscribesIsNotEncoded_data() {
        QTest::addColumn<bool>("dynacast");
        QTest::newRow("dynacast") << true;
        QTest::newRow("no dynacast") << false;
    }
    void aVideoNobodySubscribesIsNotEncoded() {
        guard([&] {
            QFETCH(bool, dynacast);
            QVERIFY2(_sfu.startTestServer(), "the test server did not start");
            auto tap = std::make_shared<TappedConnector>();
            RoomOptions options;
            options.dynacast = dynacast;
            Client alice = make(
                       440, [&](RtcSettings&s) { s.connector = tap; }, options),
                   bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            auto video = cameraAtBob(alice, bob);
            QVERIFY(video);
            SeenSink view;
            video->addSink(&view);
            QTRY_VERIFY_WITH_TIMEOUT(view.frames > 5, kWaitMs);
            const auto publication = std::dynamic_pointer_cast<RtcLocalPublication>(
                alice.room->localParticipant()->publication(TrackSource::Camera));
            QVERIFY(publication && publication->_video && publication->_video->_chain);
            VideoSendChain& chain = *publication->_video->_chain;
            const auto subscribed = [&](bool any) {
                proto::SignalResponse r;
                auto* update = r.mutable_subscribed_quality_update();
                update->set_track_sid(publication->sid().toStdString());
                for (auto quality : {proto::LOW, proto::MEDIUM, proto::HIGH}) {
                    auto* q = update->add_subscribed_qualities();
                    q->set_quality(quality);
                    q->set_enabled(any && quality == proto::LOW);
                }
                auto* codec = update->add_subscribed_codecs();
                codec->set_codec("vp8");
                *codec->mutable_qualities() = update->subscribed_qualities();
                tap->say(r);
            };
            subscribed(false);
            QCOMPARE(chain.isSending(), !dynacast);
            SeenSink preview;
            auto own = std::dynamic_pointer_cast<LocalVideoTrack>(publication->track());
            QVERIFY(own);
            const quint64 before = chain.framesEncoded();
            own->addSink(&preview);
            QTRY_VERIFY_WITH_TIMEOUT(preview.frames > 15, kWaitMs);
            own->removeSink(&preview);
            if (dynacast)
                QVERIFY2(chain.framesEncoded() <= before + 1,
                         qPrintable(QString::number(chain.framesEncoded() - before)));
            else
                QVERIFY(chain.framesEncoded() > before + 5);

            subscribed(true);
            QVERIFY(chain.isSending());
            const int seen = view.frames;
            QTRY_VERIFY_WITH_TIMEOUT(view.frames > seen + 5, kWaitMs);
            video->removeSink(&view);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // On the real server, adaptive stream and dynacast together: while bob has no view on
    // alice's camera the server forwards none of it and tells alice nobody subscribes, so her
    // camera is no longer encoded; a view on it brings pictures to bob and the encoder back.
    void aVideoNobodyWatchesIsNotEncoded() {
        guard([&] {
            if (!TestSfu::realServerInstalled())
                QSKIP(
                    "needs the real LiveKit server (LIVEKIT_SERVER): the test server sends no "
                    "subscribed qualities");
            QVERIFY2(_sfu.start(), "the server did not start");
            RoomOptions options;
            options.adaptiveStream = options.dynacast = true;
            Client alice = make(440, {}, options), bob = make(660, {}, options);
            join(alice, "alice");
            join(bob, "bob");
            auto video = cameraAtBob(alice, bob);
            QVERIFY(video);
            const auto publication = std::dynamic_pointer_cast<RtcLocalPublication>(
                alice.room->localParticipant()->publication(TrackSource::Camera));
            QVERIFY(publication && publication->_video && publication->_video->_chain);
            VideoSendChain& chain = *publication->_video->_chain;
            QTRY_VERIFY_WITH_TIMEOUT(!chain.isSending(), kWaitMs);
            // Paused: the encoder makes nothing more while the camera keeps capturing.
            const quint64 paused = chain.framesEncoded();
            SeenSink preview;
            auto own = std::dynamic_pointer_cast<LocalVideoTrack>(publication->track());
            QVERIFY(own);
            own->addSink(&preview);
            QTRY_VERIFY_WITH_TIMEOUT(preview.frames > 15, kWaitMs);
            own->removeSink(&preview);
            QVERIFY2(chain.framesEncoded() <= paused + 1,
                     qPrintable(QString::number(chain.framesEncoded() - paused)));

            SeenSink view;
            video->addSink(&view);
            QTRY_VERIFY_WITH_TIMEOUT(chain.isSending(), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(view.frames > 5, kWaitMs);
            QVERIFY(chain.framesEncoded() > paused + 5);

            // Out of sight again: the server stops forwarding to bob.
            view.shown = false;
            video->sinkChanged(&view);
            QTRY_VERIFY_WITH_TIMEOUT(!chain.isSending(), kWaitMs);
            const int seen = view.frames;
            preview.frames = 0;
            own->addSink(&preview);
            QTRY_VERIFY_WITH_TIMEOUT(preview.frames > 15, kWaitMs);
            own->removeSink(&preview);
            QVERIFY2(view.frames <= seen + 2, qPrintable(QString::number(view.frames - seen)));
            video->removeSink(&view);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // The server refuses bob's first three resumes as a node that is briefly unavailable does:
    // bob keeps trying on his back-off, the fourth resumes the same session, and the call is kept.
    void refusedResumesAreRetriedUntilOneSucceeds() {
        guard([&] {
            QVERIFY2(_sfu.startTestServer(), "the test server did not start");
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            QVERIFY(awaitTone(bob, 440));
            const QString sid = bob.room->localParticipant()->sid();
            QSignalSpy reconnected(bob.listener.get(), &RoomListener::reconnected);
            QSignalSpy disconnected(bob.listener.get(), &RoomListener::roomDisconnected);
            QSignalSpy aliceSawBobLeave(alice.listener.get(),
                                        &RoomListener::participantDisconnected);

            _sfu.post(base("bob") + "fault?refuse_resumes=3&refuse_with=http");
            _sfu.post(base("bob") + "drop-signal");
            QTRY_COMPARE_WITH_TIMEOUT(reconnected.count(), 1, kWaitMs);
            QVERIFY(disconnected.isEmpty());
            QVERIFY(aliceSawBobLeave.isEmpty());
            QCOMPARE(bob.room->localParticipant()->sid(), sid);
            const QJsonArray attempts =
                _sfu.participant(_room, "bob").value("resumeAttempts").toArray();
            QCOMPARE(attempts.size(), 4);
            for (int i = 0; i < 3; ++i)
                QCOMPARE(attempts.at(i).toObject().value("refused").toString(),
                         QStringLiteral("http 503"));
            QVERIFY(attempts.at(3).toObject().value("refused").isNull());
            auto track = firstRemoteAudio(bob);
            QVERIFY(track);
            hear(track);
            _meter.clear(track->sid());
            QVERIFY2(waitForTone(track->sid(), 440),
                     qPrintable(heardAt(track->sid(), 440, "alice")));
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // bob's resume is refused (the server dropped his session) and carol leaves before bob is
    // back: the rejoin's list is the room as it is now, with no carol left over, and bob's
    // screen share stays the same publication, never unpublished on the way, and reaches alice.
    void aRejoinLeavesNoGhostAndKeepsTheScreenShare() {
        guard([&] {
            QVERIFY2(_sfu.startTestServer(), "the test server did not start");
            Client alice = make(440), carol = make(550);
            // A pause before the rejoin, so carol can leave while bob is away.
            Client bob = make(660, [](RtcSettings& s) { s.reconnectDelaysMs = {0, 3000, 3000}; });
            join(alice, "alice");
            join(bob, "bob");
            join(carol, "carol");
            QTRY_COMPARE_WITH_TIMEOUT(bob.room->remoteParticipants().size(), 2, kWaitMs);
            ScreenShareCaptureOptions screen;
            screen.params = {{320, 240}, {15, 300'000}};
            runTask(bob.room->localParticipant()->setScreenShareEnabled(true, false, screen),
                    kWaitMs);
            const auto share = bob.room->localParticipant()->publication(TrackSource::ScreenShare);
            QVERIFY(share);
            const QString oldSid = bob.room->localParticipant()->sid();
            QSignalSpy unpublished(bob.listener.get(), &RoomListener::localTrackUnpublished);
            QSignalSpy reconnected(bob.listener.get(), &RoomListener::reconnected);
            QSignalSpy gone(bob.listener.get(), &RoomListener::participantDisconnected);

            QSignalSpy aliceSawBobLeave(alice.listener.get(),
                                        &RoomListener::participantDisconnected);
            _sfu.post(base("bob") + "fault?refuse_resumes=1&refuse_with=leave");
            _sfu.post(base("bob") + "drop-signal");
            // The refusal removed bob's old session; he rejoins 3 s later.
            QTRY_COMPARE_WITH_TIMEOUT(aliceSawBobLeave.count(), 1, kWaitMs);
            runTask(carol.room->disconnect(), kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(reconnected.count(), 1, kWaitMs);
            const QString newSid = bob.room->localParticipant()->sid();
            QVERIFY(newSid != oldSid);
            // On a loaded machine carol's leave can reach the server after bob's join, which then
            // still lists her, and her DISCONNECTED follows. Once the server has her gone, bob's
            // list is the server's room without himself: no carol and no old session of anyone.
            const QString aliceSession = "alice " + alice.room->localParticipant()->sid();
            QTRY_COMPARE_WITH_TIMEOUT(serverSessions(),
                                      (QStringList{aliceSession, "bob " + newSid}), kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(sessions(bob.room->remoteParticipants()),
                                      QStringList{aliceSession}, kWaitMs);
            QVERIFY(std::any_of(gone.begin(), gone.end(), [](const QList<QVariant>& args) {
                return args.at(0).value<std::shared_ptr<RemoteParticipant>>()->identity() ==
                       "carol";
            }));
            QVERIFY(unpublished.isEmpty());
            QVERIFY(bob.room->localParticipant()->isScreenShareEnabled());
            QCOMPARE(bob.room->localParticipant()->publication(TrackSource::ScreenShare), share);
            // alice receives the share of bob's new session.
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (const auto& p : alice.room->remoteParticipants())
                        if (p->sid() == bob.room->localParticipant()->sid())
                            if (auto pub = std::dynamic_pointer_cast<RemoteTrackPublication>(
                                    p->publication(TrackSource::ScreenShare)))
                                return pub->sid() == share->sid() && pub->isSubscribed();
                    return false;
                }(),
                kWaitMs);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
            runTask(carol.room->dispose());
        });
    }

    // alice is muted when bob joins, so the server sends bob nothing of her microphone: bob
    // reports the track subscribed as soon as his answer maps it, muted, and hears her once she
    // unmutes.
    void aLateJoinWhileTheOtherIsMutedReportsTheSubscriptionAtOnce() {
        guard([&] {
            QVERIFY2(_sfu.start(), "the test server did not start");
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            publishMicrophone(alice);
            const auto mine = alice.room->localParticipant()->publication(TrackSource::Microphone);
            QVERIFY(mine);
            runTask(alice.room->localParticipant()->setMicrophoneEnabled(false), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(_sfu.participant(_room, "alice")
                                         .value("tracks")
                                         .toArray()
                                         .first()
                                         .toObject()
                                         .value("muted")
                                         .toBool(),
                                     kWaitMs);
            QSignalSpy subscribed(bob.listener.get(), &RoomListener::trackSubscribed);
            QSignalSpy unmuted(bob.listener.get(), &RoomListener::trackUnmuted);
            join(bob, "bob");
            QTRY_COMPARE_WITH_TIMEOUT(subscribed.count(), 1, kWaitMs);
            auto publication =
                subscribed.first().at(1).value<std::shared_ptr<RemoteTrackPublication>>();
            QCOMPARE(publication->sid(), mine->sid());
            QVERIFY(publication->isMuted());
            QVERIFY(publication->isSubscribed());
            QVERIFY(unmuted.isEmpty());
            auto track = std::dynamic_pointer_cast<RemoteAudioTrack>(publication->track());
            QVERIFY(track);
            hear(track);

            runTask(alice.room->localParticipant()->setMicrophoneEnabled(true, plainCapture()),
                    kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(unmuted.count(), 1, kWaitMs);
            QCOMPARE(subscribed.count(), 1);
            QVERIFY2(waitForTone(track->sid(), 440),
                     qPrintable(heardAt(track->sid(), 440, "alice")));
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // Codecs the test server cannot send (H.264 from other SDKs and the web client): a local
    // RTP stream of each goes through the receive chain.
    void eachDecodableCodecIsDecoded_data() {
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("VP8") << "vp8enc deadline=1 ! rtpvp8pay pt=96"
                             << "VP8";
        QTest::newRow("VP9") << "vp9enc deadline=1 ! rtpvp9pay pt=98"
                             << "VP9";
        QTest::newRow("H.264") << "openh264enc ! rtph264pay pt=102"
                               << "H264";
    }
    void eachDecodableCodecIsDecoded() {
        QFETCH(QString, encoder);
        QFETCH(QString, encoding);
        QVERIFY(ensureGStreamer());
        GstElement* pipeline = gst_pipeline_new(nullptr);
        GError* error = nullptr;
        GstElement* sender = gst_parse_bin_from_description(
            qPrintable(
                "videotestsrc is-live=true pattern=smpte100 ! video/x-raw,width=320,height=240,framerate=15/1 "
                "! videoconvert ! " +
                encoder),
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
        QCOMPARE(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE,
                 true);
        QTRY_VERIFY_WITH_TIMEOUT(frames >= 5, kWaitMs);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        QCOMPARE(last.size(), QSize(320, 240));
        const QColor left = last.pixelColor(8, 40), right = last.pixelColor(last.width() - 8, 40);
        QVERIFY2(left.red() > 200 && left.green() > 200 && left.blue() > 200,
                 qPrintable(left.name()));
        QVERIFY2(right.blue() > 180 && right.red() < 80 && right.green() < 80,
                 qPrintable(right.name()));
    }
    // A received stream that pauses for seconds (a cut path) and comes back: what reaches the
    // mixer afterwards is the stream as it returns, not a concealment of the pause stamped where
    // the pause began, and the tone is back within a second of sound.
    void aPauseInAReceivedStreamLeavesNoStaleSoundBehind() {
        QVERIFY(ensureGStreamer());
        constexpr qint64 kPauseMs = 5000;
        GstElement* pipeline = gst_pipeline_new(nullptr);
        GError* error = nullptr;
        GstElement* sender = gst_parse_bin_from_description(
            "audiotestsrc is-live=true wave=sine freq=440 volume=0.3 samplesperbuffer=960 "
            "! audio/x-raw,rate=48000,channels=1 ! opusenc frame-size=20 "
            "! rtpopuspay pt=111 name=pay ! rtpjitterbuffer latency=60 do-lost=true",
            TRUE, &error);
        QVERIFY2(sender, error ? error->message : "no sender");
        gst_bin_add(GST_BIN(pipeline), sender);
        // The path: packets leave the payloader unless it is cut.
        std::atomic<bool> cut{false};
        GstElement* pay = gst_bin_get_by_name(GST_BIN(sender), "pay");
        GstPad* paySrc = gst_element_get_static_pad(pay, "src");
        gst_pad_add_probe(
            paySrc, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer c) {
                return static_cast<std::atomic<bool>*>(c)->load() ? GST_PAD_PROBE_DROP
                                                                  : GST_PAD_PROBE_OK;
            },
            &cut, nullptr);
        gst_object_unref(paySrc);
        gst_object_unref(pay);
        GstPad* out = gst_element_get_static_pad(sender, "src");
        gst_pad_set_active(out, TRUE);
        gst_pad_store_sticky_event(out, gst_event_new_stream_start("audio"));
        GstCaps* caps = gst_caps_from_string(
            "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=111");
        gst_pad_store_sticky_event(out, gst_event_new_caps(caps));
        gst_caps_unref(caps);
        AudioEndpoints endpoints;
        endpoints.speaker = QStringLiteral("fakesink sync=true");
        AudioPlayback playback(pipeline, endpoints, QStringLiteral("pause_probe"));
        const QString sid = QStringLiteral("paused");
        auto chain = std::make_unique<AudioReceiveChain>(
            pipeline, out, playback.mixer(),
            [this](const QString& s, const qint16* samples, int n) { _meter.feed(s, samples, n); });
        gst_object_unref(out);
        chain->bind(sid);
        chain->setGain(1.0);
        chain->setEnabled(true);
        // The times of what reaches the mixer: the last before the pause ended, the first after.
        // Media times, which load does not stretch.
        struct Stamps {
            std::atomic<bool> after{false};
            std::atomic<qint64> lastBeforeMs{-1};
            std::atomic<qint64> firstAfterMs{-1};
        } stamps;
        GstPad* mixerSink = gst_element_get_static_pad(playback.mixer(), "sink_0");
        QVERIFY(mixerSink);
        gst_pad_add_probe(
            mixerSink, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) {
                auto& at = *static_cast<Stamps*>(data);
                const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
                if (!GST_CLOCK_TIME_IS_VALID(pts)) return GST_PAD_PROBE_OK;
                const qint64 ms = qint64(pts / GST_MSECOND);
                if (!at.after)
                    at.lastBeforeMs = ms;
                else if (at.firstAfterMs < 0)
                    at.firstAfterMs = ms;
                return GST_PAD_PROBE_OK;
            },
            &stamps, nullptr);
        gst_object_unref(mixerSink);
        // Stopped on every way out: the probes point into this frame.
        const auto stop = qScopeGuard([&] {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            chain->release();
            chain.reset();
            gst_object_unref(pipeline);
        });
        QCOMPARE(gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE,
                 true);
        QVERIFY(waitForTone(sid, 440));

        // The pause is the fault made, not a wait for a result: load can only lengthen it.
        cut = true;
        QTest::qWait(int(kPauseMs));
        _meter.listenFor(sid, 440);
        stamps.after = true;
        cut = false;
        const bool heard = QTest::qWaitFor([&] { return _meter.heardAfter(sid) >= 0; }, kWaitMs);
        const QString state =
            QStringLiteral(
                "tone after %1 of %2 samples; last sound before at %3 ms, first after %4 ms")
                .arg(_meter.heardAfter(sid))
                .arg(_meter.deliveredSince(sid))
                .arg(stamps.lastBeforeMs.load())
                .arg(stamps.firstAfterMs.load());
        qInfo().noquote() << state;
        QVERIFY2(heard && _meter.heardAfter(sid) <= ToneMeter::kRate, qPrintable(state));
        // The first sound after the pause is the stream as it came back, at least half the pause
        // later than the last before it; a concealment of the pause would follow on at once.
        QVERIFY2(
            stamps.lastBeforeMs >= 0 && stamps.firstAfterMs >= stamps.lastBeforeMs + kPauseMs / 2,
            qPrintable(state));
    }

    // The media sections of kind `kind` in a session description, each as its text.
    static QStringList sectionsOf(const QString& sdp, const QString& kind) {
        QStringList found;
        for (const QString& section : sdp.split(QStringLiteral("\r\nm=")).mid(1))
            if (section.startsWith(kind + ' ')) found << section;
        return found;
    }

    // What bob answers the server's offer: received video asks for lost packets (NACK, with RTX
    // to carry them) and for key frames (PLI, FIR); audio, his and alice's, does not wait for
    // what it lost.
    void receivedVideoNegotiatesRepairAndAudioDoesNot() {
        guard([&] {
            QVERIFY2(_sfu.startTestServer(), "the test server did not start");
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            QVERIFY(awaitTone(bob, 440));
            QVERIFY(cameraAtBob(alice, bob));
            const auto sdp = [&](const QString& identity, const char* which) {
                return _sfu.get(base(identity) + "sdp").value(which).toString();
            };
            QTRY_VERIFY_WITH_TIMEOUT(!sectionsOf(sdp("bob", "subscriberAnswer"), "video").isEmpty(),
                                     kWaitMs);
            const QString answer = sdp("bob", "subscriberAnswer");
            const QStringList video = sectionsOf(answer, "video"),
                              audio = sectionsOf(answer, "audio");
            QCOMPARE(video.size(), 1);
            QCOMPARE(audio.size(), 1);
            for (const char* line : {" nack\r\n", " nack pli\r\n", " ccm fir\r\n", " rtx/90000"})
                QVERIFY2(video.first().contains(QLatin1String(line)),
                         qPrintable(line + video.first()));
            const QStringList sentAudio = sectionsOf(sdp("alice", "publisherOffer"), "audio");
            QCOMPARE(sentAudio.size(), 1);
            for (const QString& section : audio + sentAudio) {
                QVERIFY2(!section.contains(QLatin1String(" nack")), qPrintable(section));
                QVERIFY2(!section.contains(QLatin1String(" rtx/")), qPrintable(section));
            }
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // 5 % of bob's datagrams lost each way: he asks the server for what is missing (NACK,
    // answered with RTX) and nearly every frame that reaches him is still decoded, without long
    // stops. Judged in media time and in frames, by what his own pipeline receives and decodes
    // (a busy machine delays both alike), beside the same without loss; how often key frames are
    // asked for is bench_livekit's figure.
    void videoKeepsMovingUnderLoss() {
        guard([&] {
            QVERIFY2(_sfu.startTestServer({"--media-gate"}), "the test server did not start");
            const std::shared_ptr<MediaFrames> frames = MediaFrames::watch();
            const auto unwatch = qScopeGuard([] { MediaFrames::stopWatching(); });
            // A moving picture: every frame has packets to lose.
            Client alice = make(
                440, [](RtcSettings& s) { s.camera = "videotestsrc is-live=true pattern=ball"; });
            Client bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            auto video = cameraAtBob(alice, bob, VideoParameters{{640, 360}, {30, 1'000'000}});
            QVERIFY(video);
            VideoView view;
            view.resize(320, 240);
            view.setTrack(video);
            QTRY_VERIFY_WITH_TIMEOUT(view.hasPicture(), kWaitMs);
            const auto repair = [&] {
                return _sfu.participant(_room, "bob").value("repair").toObject();
            };
            // The next `count` frames that reach bob: how many he decoded, the longest stop.
            const auto measure = [&](const char* what, int count = 150) {
                frames->restart();
                if (!QTest::qWaitFor([&] { return frames->arrived() >= count; }, 3 * kWaitMs))
                    qWarning() << what << "stalled";
                const MediaFrames::Window w = frames->window();
                qInfo() << what << ":" << w.decoded << "of" << w.arrived
                        << "frames decoded, longest stop" << w.longestStopMs << "ms,"
                        << w.packetsMissing << "of" << w.packetsSent << "packets missing";
                return w;
            };
            measure("warming up");
            const MediaFrames::Window clear = measure("without loss");
            // Only the leg to bob: what alice sends is not what his side repairs.
            _sfu.post(base("bob") + "fault?loss_pct=5");
            measure("the first losses");
            const QJsonObject before = repair();
            // Long enough for a steady share; the packets still missing are shown, not judged:
            // on a busy machine the receiver gives up on more late retransmissions.
            const MediaFrames::Window lossy = measure("with 5 % loss", 300);
            const QJsonObject after = repair();
            const auto grew = [&](const char* name) {
                return after.value(name).toInt() - before.value(name).toInt();
            };
            const QString state =
                QStringLiteral(
                    "without loss %1 of %2 frames decoded, longest stop %3 ms; with loss %4 of "
                    "%5, longest stop %6 ms, %7 of %8 packets missing; repair before %9, after %10")
                    .arg(clear.decoded)
                    .arg(clear.arrived)
                    .arg(clear.longestStopMs)
                    .arg(lossy.decoded)
                    .arg(lossy.arrived)
                    .arg(lossy.longestStopMs)
                    .arg(lossy.packetsMissing)
                    .arg(lossy.packetsSent)
                    .arg(json(before), json(after));
            qInfo().noquote() << state;
            QVERIFY2(lossy.arrived >= 300, qPrintable(state));
            // Against the official SDK in the same room (74 % of its frame rate, longest stop
            // 1.3 s): at least that share and no longer stop.
            QVERIFY2(lossy.share() * 10 >= clear.share() * 7, qPrintable(state));
            QVERIFY2(lossy.longestStopMs < 1300, qPrintable(state));
            QVERIFY2(grew("nacksReceived") > 0 && grew("retransmittedPacketsSent") > 0,
                     qPrintable(state));
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // A 720p camera on a machine short of processor (this process on one CPU with 24 threads that
    // never rest): the picture the server receives gets smaller so its frame rate holds. Without
    // the adaptation it stays 1280x720. With eight spinners an idle machine still carried 720p.
    // The signal connection goes dark on the real server while media flows: both notice
    // (their pings go unanswered), resume the same sessions once it answers again, and the
    // sound goes on.
    void aSignalThatGoesDarkResumesTheSameSessions() {
        guard([&] {
            if (!TestSfu::realServerInstalled()) QSKIP("the LiveKit server is not built");
            if (!NetworkFaults::available()) QSKIP("no nftables or VDE here");
            NetworkFaults faults;
            QVERIFY2(_sfu.startRealServer(), "the LiveKit server did not start");
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            auto track = awaitTone(bob, 440);
            QVERIFY(track);
            const QString aliceSid = alice.room->localParticipant()->sid();
            const QString bobSid = bob.room->localParticipant()->sid();
            QSignalSpy reconnecting(bob.listener.get(), &RoomListener::reconnecting);
            QSignalSpy reconnected(bob.listener.get(), &RoomListener::reconnected);

            QVERIFY(faults.cutSignal());
            QTRY_VERIFY_WITH_TIMEOUT(!reconnecting.isEmpty(), 3 * kWaitMs);
            QVERIFY(faults.clear());
            QTRY_VERIFY_WITH_TIMEOUT(!reconnected.isEmpty(), 3 * kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(alice.room->connectionState(), ConnectionState::Connected,
                                      3 * kWaitMs);
            QCOMPARE(bob.room->localParticipant()->sid(), bobSid);
            QCOMPARE(alice.room->localParticipant()->sid(), aliceSid);
            QCOMPARE(_sfu.participant(_room, "bob").value("sid").toString(), bobSid);
            _meter.clear(track->sid());
            QVERIFY2(waitForTone(track->sid(), 440),
                     qPrintable(heardAt(track->sid(), 440, "alice")));
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // `c`'s remote audio track once it carries `hz` again: the same track after a resume, a new
    // one after a rejoin; null when none does within `timeoutMs`.
    std::shared_ptr<RemoteAudioTrack> hearsAgain(Client& c, double hz, int timeoutMs) {
        QElapsedTimer waited;
        waited.start();
        QString turnedUp;
        while (waited.elapsed() < timeoutMs) {
            if (auto track = firstRemoteAudio(c)) {
                if (track->sid() != turnedUp) {
                    hear(track);
                    turnedUp = track->sid();
                }
                if (hearsTone(track->sid(), hz)) return track;
            }
            QTest::qWait(20);
        }
        return nullptr;
    }

    // A call on the real server across a real path that misbehaves: both hear each other while
    // it does, and still once it is whole again.
    void aCallOnABadPathCarriesSoundBothWays_data() {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<int>("lossPct");
        QTest::addColumn<int>("flaps");
        QTest::addColumn<int>("cutMs");
        QTest::newRow("100 ms round trip, 20 ms jitter")
            << QByteArray("delay 50+10") << 0 << 0 << 0;
        QTest::newRow("5 % loss") << QByteArray() << 5 << 0 << 0;
        QTest::newRow("500 kbit/s") << QByteArray("bandwidth 62500") << 0 << 0 << 0;
        QTest::newRow("a path that flaps (2 s cuts every 8 s)") << QByteArray() << 0 << 3 << 2000;
        QTest::newRow("a 60 s cut") << QByteArray() << 0 << 1 << 60000;
    }
    void aCallOnABadPathCarriesSoundBothWays() {
        guard([&] {
            QFETCH(QByteArray, wire);
            QFETCH(int, lossPct);
            QFETCH(int, flaps);
            QFETCH(int, cutMs);
            if (!TestSfu::realServerInstalled()) QSKIP("the LiveKit server is not built");
            if (!NetworkFaults::available()) QSKIP("no nftables or VDE here");
            NetworkFaults faults;
            QVERIFY(faults.startWire(_sfu));
            QVERIFY2(_sfu.startRealServer(), "the LiveKit server did not start");
            if (!wire.isEmpty()) QVERIFY(faults.wire(wire));
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            publishMicrophone(bob);
            auto atBob = awaitTone(bob, 440);
            QVERIFY(atBob);
            auto atAlice = awaitTone(alice, 660);
            QVERIFY(atAlice);
            // Loss hits the call once it is up, as on a path that turns bad.
            if (lossPct > 0) {
                QVERIFY(faults.loss(lossPct));
                _meter.clear(atBob->sid());
                _meter.clear(atAlice->sid());
                QVERIFY2(waitForTone(atBob->sid(), 440),
                         qPrintable(heardAt(atBob->sid(), 440, "alice")));
                QVERIFY2(waitForTone(atAlice->sid(), 660),
                         qPrintable(heardAt(atAlice->sid(), 660, "bob")));
            }
            for (int i = 0; i < flaps; ++i) {
                // The flap itself is the fault's own schedule, not a wait for a result.
                QVERIFY(faults.cutMedia());
                QTest::qWait(cutMs);
                QVERIFY(faults.clear());
                QElapsedTimer back;
                back.start();
                _meter.clear(atBob->sid());
                _meter.clear(atAlice->sid());
                // How soon is bench_livekit's figure; here only that it comes back, and when. A
                // cut the session does not outlive brings new tracks.
                atBob = hearsAgain(bob, 440, 3 * kWaitMs);
                QVERIFY2(atBob, "bob does not hear alice again");
                const qint64 bobHears = back.elapsed();
                atAlice = hearsAgain(alice, 660, 3 * kWaitMs);
                QVERIFY2(atAlice, "alice does not hear bob again");
                qInfo(
                    "after a %d s cut: bob hears alice %lld ms, alice hears bob %lld ms after "
                    "the path came back",
                    cutMs / 1000, bobHears, back.elapsed());
                QTest::qWait(6000);
            }
            faults.clear();
            QCOMPARE(alice.room->connectionState(), ConnectionState::Connected);
            QCOMPARE(bob.room->connectionState(), ConnectionState::Connected);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // After a 30 s outage of the media path, a participant who then leaves and joins again in
    // full is heard, and still heard 15 s later: the server reuses the section (and SSRC) of his
    // old track for the new one, which the receiving side timed out during the outage.
    void aFullRejoinAfterALongOutageIsHeardAndStaysHeard_data() {
        QTest::addColumn<bool>("onTestServer");
        // nftables on one machine cut everyone's path; the test server's gate cuts alice's alone.
        QTest::newRow("the real server, every path cut") << false;
        QTest::newRow("the test server, alice's own path cut") << true;
    }
    void aFullRejoinAfterALongOutageIsHeardAndStaysHeard() {
        guard([&] {
            QFETCH(bool, onTestServer);
            NetworkFaults faults;
            if (onTestServer) {
                if (!TestSfu::testServerInstalled()) QSKIP("the test server is not installed");
                QVERIFY2(_sfu.startTestServer({"--media-gate"}), "the test server did not start");
            } else {
                if (!TestSfu::realServerInstalled()) QSKIP("the LiveKit server is not built");
                if (!NetworkFaults::available()) QSKIP("no nftables or VDE here");
                QVERIFY2(_sfu.startRealServer(), "the LiveKit server did not start");
            }
            const auto cut = [&](bool on) {
                if (onTestServer)
                    _sfu.post(base("alice") + (on ? "fault?drop_media=1" : "fault?drop_media=0"));
                else
                    QVERIFY(on ? faults.cutMedia() : faults.clear());
            };
            Client alice = make(440);
            auto bob = std::make_unique<Client>(make(660));
            join(alice, "alice");
            join(*bob, "bob");
            publishMicrophone(*bob);
            auto before = awaitTone(alice, 660);
            QVERIFY(before);

            cut(true);
            // The outage itself: longer than the server's and the receiver's time-outs.
            QTest::qWait(30000);
            cut(false);
            QTRY_COMPARE_WITH_TIMEOUT(alice.room->connectionState(), ConnectionState::Connected,
                                      3 * kWaitMs);

            // bob leaves and joins again as a new session, publishing a new track.
            runTask(bob->room->dispose(), kWaitMs);
            bob.reset();
            QTRY_VERIFY_WITH_TIMEOUT(alice.room->remoteParticipants().isEmpty(), kWaitMs);
            _meter.clear(before->sid());
            bob = std::make_unique<Client>(make(660));
            join(*bob, "bob");
            publishMicrophone(*bob);
            auto after = awaitTone(alice, 660);
            QVERIFY(after);
            // Heard throughout the next 15 s of sound: no stretch of 3 s without the tone. Counted
            // in the sound delivered, which a late test thread does not stretch.
            _meter.watchGaps(after->sid(), 660);
            const bool delivered = QTest::qWaitFor(
                [&] { return _meter.gaps(after->sid()).first >= 15 * ToneMeter::kRate; },
                3 * kWaitMs);
            const auto [samples, longest] = _meter.gaps(after->sid());
            QVERIFY2(delivered && longest < 3 * ToneMeter::kRate,
                     qPrintable(QStringLiteral("silent for %1 of %2 samples after the rejoin: %3")
                                    .arg(longest)
                                    .arg(samples)
                                    .arg(heardAt(after->sid(), 660, "bob"))));
            runTask(bob->room->dispose());
            runTask(alice.room->dispose());
        });
    }

    void aCameraOnABusyMachineSendsASmallerPicture() {
        guard([&] {
            QVERIFY2(_sfu.startTestServer(), "the test server did not start");
            Client alice = make(
                440, [](RtcSettings& s) { s.camera = "videotestsrc is-live=true pattern=ball"; });
            join(alice, "alice");
            // What the server received of alice's camera: frames so far and the last size.
            const auto sent = [&] {
                for (const QJsonValue& t :
                     _sfu.participant(_room, "alice").value("tracks").toArray())
                    if (t["type"].toString() == "VIDEO")
                        return std::tuple<int, int, int>{t["framesReceived"].toInt(),
                                                         t["format"]["width"].toInt(),
                                                         t["format"]["height"].toInt()};
                return std::tuple<int, int, int>{0, 0, 0};
            };
            CameraCaptureOptions camera;
            camera.params = VideoParameters{{1280, 720}, {30, 1'700'000}};
            runTask(alice.room->localParticipant()->setCameraEnabled(true, camera), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(std::get<0>(sent()) > 0, kWaitMs);
            // The pressure starts once the camera is sent: starting it under so many spinners
            // could take longer than the test waits.
            CpuPressure pressure(24);
            // The picture the server receives shrinks while frames keep coming. How many frames
            // a second it keeps is bench_livekit's row: here the other tests share the CPU.
            QStringList windows;
            double fps = 0;
            int width = 0, height = 0;
            QElapsedTimer total;
            total.start();
            while ((fps <= 0 || width * height >= 1280 * 720) && total.elapsed() < 60'000) {
                const int before = std::get<0>(sent());
                QElapsedTimer window;
                window.start();
                QTest::qWait(3000);
                const auto [after, w, h] = sent();
                fps = (after - before) * 1000.0 / window.elapsed();
                width = w;
                height = h;
                windows << QStringLiteral("%1 fps at %2x%3").arg(fps, 0, 'f', 1).arg(w).arg(h);
            }
            const QString state = windows.join(QStringLiteral("; "));
            qInfo().noquote() << "sent under pressure:" << state;
            QVERIFY2(width * height < 1280 * 720 && width > 0, qPrintable(state));
            QVERIFY2(fps > 0, qPrintable(state));
            runTask(alice.room->dispose());
        });
    }
};

QTEST_MAIN(TestLiveKitNetwork)
#include "tst_livekit_network.moc"

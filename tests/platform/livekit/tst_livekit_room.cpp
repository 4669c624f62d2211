/*
 * Integration tests of the room client against a media server that init restarts for every test:
 * two clients, alice and bob, join one room and publish tones, camera or screen, and the tests
 * check what the other side hears and sees, what the server reports of tracks, faults and SDP, and
 * that no media pipeline thread is left after each test. Tests that need the test server are
 * listed in needsTestServer and skipped without it. Av1FirstSocket wraps the real WebSocket signal
 * socket to reorder codecs in incoming subscriber offers, and Av1FirstConnector hands such sockets
 * to one client and counts what they changed.
 */
#include <livekit/livekit_protocol.pb.h>
#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

#include "live_room_fixture.h"
#include "livekit/video_view.h"
#include "media/audio_chains.h"
#include "media/capture_sources.h"
#include "media/gst_support.h"
#include "media/noise_filter.h"
#include "media/video_chains.h"
#include "signal/signal_socket.h"

using namespace livekit;
using namespace liveroom;

namespace {

// The server's subscriber offers with AV1 put first in every video section that also offers
// VP8, as a server forwarding a publisher's AV1 beside its VP8 backup would send them.
class Av1FirstSocket final : public SignalSocket {
  public:
    // Passes opened and closed through untouched; only received frames go through reordered, and
    // what the client sends is not changed.
    Av1FirstSocket(std::unique_ptr<SignalSocket> real, std::shared_ptr<int> mixedOffers)
        : _real(std::move(real)), _mixedOffers(std::move(mixedOffers)) {
        connect(_real.get(), &SignalSocket::opened, this, &SignalSocket::opened);
        connect(_real.get(), &SignalSocket::closed, this, &SignalSocket::closed);
        connect(_real.get(), &SignalSocket::frameReceived, this,
                [this](const QByteArray& frame) { emit frameReceived(reordered(frame)); });
    }
    void open(const QUrl& url, const QString& token) override { _real->open(url, token); }
    void send(const QByteArray& frame) override { _real->send(frame); }
    void close() override { _real->close(); }

  private:
    // Frames that do not parse as a signal response, or carry no offer, pass unchanged; an offer
    // is split into SDP lines, rewritten section by section and serialized again.
    QByteArray reordered(const QByteArray& frame) {
        proto::SignalResponse response;
        if (!response.ParseFromArray(frame.constData(), int(frame.size())) || !response.has_offer())
            return frame;
        QStringList lines = QString::fromStdString(response.offer().sdp()).split("\r\n");
        // mLine is the index of the current video section's m= line, or -1 while the section is
        // not video; av1 and vp8 hold the payload types found in it.
        int mLine = -1;
        QString av1, vp8;
        // Only a video section offering both codecs changes: AV1's payload type moves to the first
        // format slot, index 3 after media, port and protocol, so "m=video 9 UDP/TLS/RTP/SAVPF 96
        // 45" with AV1 on 45 becomes "m=video 9 UDP/TLS/RTP/SAVPF 45 96". The counter grows for
        // each such section, even one where AV1 was already first.
        auto finishSection = [&] {
            if (mLine < 0 || av1.isEmpty() || vp8.isEmpty()) return;
            QStringList parts = lines[mLine].split(' ');
            parts.removeAll(av1);
            parts.insert(3, av1);
            lines[mLine] = parts.join(' ');
            ++*_mixedOffers;
        };
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith("m=")) {
                // Each m= line closes the section before it, so that section's rewrite runs before
                // the new section's state is reset.
                finishSection();
                mLine = lines[i].startsWith("m=video") ? i : -1;
                av1.clear();
                vp8.clear();
            } else if (mLine >= 0 && lines[i].startsWith("a=rtpmap:")) {
                // From "a=rtpmap:96 VP8/90000" the payload type is 96 and the codec VP8; the name
                // is upper-cased, so any case matches.
                const QString pt = lines[i].section(':', 1).section(' ', 0, 0);
                const QString codec = lines[i].section(' ', 1).section('/', 0, 0).toUpper();
                if (codec == "AV1") av1 = pt;
                if (codec == "VP8") vp8 = pt;
            }
        }
        // The last section has no m= line after it and is closed here.
        finishSection();
        response.mutable_offer()->set_sdp(lines.join("\r\n").toStdString());
        return QByteArray::fromStdString(response.SerializeAsString());
    }
    std::unique_ptr<SignalSocket> _real;
    std::shared_ptr<int> _mixedOffers;
};

class Av1FirstConnector final : public SignalConnector {
  public:
    // Shared with each socket this connector makes, so the count of rewritten sections outlives
    // the sockets and the test can read it.
    std::shared_ptr<int> mixedOffers = std::make_shared<int>(0);
    std::unique_ptr<SignalSocket> createSocket() override {
        return std::make_unique<Av1FirstSocket>(_real->createSocket(), mixedOffers);
    }
    // Refusals are explained by the real connector, unchanged.
    QCoro::Task<QString> explainRefusal(QUrl validateUrl, QString token) override {
        return _real->explainRefusal(std::move(validateUrl), std::move(token));
    }

  private:
    // The real WebSocket connector that each wrapped socket and each refusal explanation goes
    // through.
    std::shared_ptr<SignalConnector> _real = SignalConnector::webSockets();
};

}  // namespace

// Two of our clients in one room on the test server, in a loopback-only network namespace.
class TestLiveKitRoom : public LiveRoomTest {
    Q_OBJECT
  private slots:
    // What only the test server does on purpose: faults on demand (answers withheld, a dropped
    // signal, refused resumes) and what it decoded and subscribed of each participant.
    static bool needsTestServer(const QByteArray& test) {
        // Keyed by the slot's name as QTest reports it, so an entry must match a test function's
        // name exactly.
        static const QSet<QByteArray> tests{"muteSilencesAndUnmuteBringsTheToneBack",
                                            "aSwitchWhileTheMicrophoneIsPublished",
                                            "aPublishTheServerNeverAnswersFailsAndTheRoomGoesOn",
                                            "aMutedMicrophoneWithDtxSendsAlmostNothing",
                                            "aDroppedSignalResumesWithTheSameSid",
                                            "aRefusedResumeJoinsAgain",
                                            "unsubscribeAndSubscribeAgain"};
        return tests.contains(test);
    }
    void initTestCase() {
        // Skips the whole test case when no media server can be run.
        if (!TestSfu::installed())
            QSKIP(
                "no media server is installed (no Go for the LiveKit server, no shared/ beside "
                "this checkout)");
    }
    void init() {
        // A new room name for every test: room1, room2 and so on.
        _room = QStringLiteral("room%1").arg(++_roomNumber);
        const bool testServer = needsTestServer(QTest::currentTestFunction());
        if (testServer && !TestSfu::testServerInstalled())
            QSKIP("the test server is not installed (no shared/ beside this checkout)");
        // restart is told whether this test needs the test server.
        QVERIFY2(_sfu.restart(testServer), "the media server did not start");
    }
    // Every test's rooms are gone by now: none may leave a pipeline running.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(TestSfu::mediaPipelineThreads(), 0, kWaitMs); }

    // Leaving ends the peer connections at once, while the room object is still held.
    void leavingEndsThePeerConnections_data() {
        QTest::addColumn<bool>("dispose");
        QTest::newRow("disconnect") << false;
        QTest::newRow("dispose") << true;
    }
    void leavingEndsThePeerConnections() {
        guard([&] {
            QFETCH(bool, dispose);
            // Counted before anything starts, so the threads seen later belong to this test's
            // rooms.
            QCOMPARE(TestSfu::mediaPipelineThreads(), 0);
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            QVERIFY(awaitTone(bob, 440));
            // Pipeline threads are running once the tone is heard, so their drop to zero later is
            // the leaving's doing.
            QVERIFY(TestSfu::mediaPipelineThreads() > 0);
            // Both rooms end through the row's path, dispose or disconnect.
            for (Client* c : {&alice, &bob})
                runTask(dispose ? c->room->dispose() : c->room->disconnect(), kWaitMs);
            // Checked at once, with alice's room still held by the test.
            QCOMPARE(alice.room->connectionState(), ConnectionState::Disconnected);
            QTRY_COMPARE_WITH_TIMEOUT(TestSfu::mediaPipelineThreads(), 0, kWaitMs);
        });
    }

    void joinsSeesTheOtherAndHearsTheirTone() {
        guard([&] {
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            // The spy is made before bob joins, so alice's notice of his arrival is caught.
            QSignalSpy connected(alice.listener.get(), &RoomListener::participantConnected);
            join(bob, "bob");
            // bob knows of alice as soon as his join returns, without waiting.
            QCOMPARE(bob.room->remoteParticipants().size(), 1);
            QCOMPARE(bob.room->remoteParticipants().first()->identity(), QStringLiteral("alice"));
            QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kWaitMs);
            QCOMPARE(
                connected.first().first().value<std::shared_ptr<RemoteParticipant>>()->identity(),
                QStringLiteral("bob"));

            QSignalSpy subscribed(bob.listener.get(), &RoomListener::trackSubscribed);
            QSignalSpy speakers(bob.listener.get(), &RoomListener::activeSpeakersChanged);
            publishMicrophone(alice);
            const auto published =
                alice.room->localParticipant()->publication(TrackSource::Microphone);
            QVERIFY(published && published->sid().startsWith("TR_"));
            QTRY_COMPARE_WITH_TIMEOUT(subscribed.count(), 1, kWaitMs);
            auto track = firstRemoteAudio(bob);
            QVERIFY(track);
            // The track bob subscribed is alice's publication, matched by sid.
            QCOMPARE(track->sid(), published->sid());
            // Silent until the holder applies its settings.
            QTRY_VERIFY_WITH_TIMEOUT(_meter.total(track->sid()) > ToneMeter::kRate / 2, kWaitMs);
            QVERIFY2(_meter.rms(track->sid()) < 1,
                     qPrintable(QString::number(_meter.rms(track->sid()))));
            // Applies the track's settings, after which the tone may be heard.
            hear(track);
            QVERIFY2(waitForTone(track->sid(), 440),
                     qPrintable(heardAt(track->sid(), 440, "alice")));

            // The other way round: bob's 660 Hz reaches alice.
            publishMicrophone(bob);
            QTRY_VERIFY_WITH_TIMEOUT(firstRemoteAudio(alice) != nullptr, kWaitMs);
            auto back = firstRemoteAudio(alice);
            hear(back);
            QVERIFY2(waitForTone(back->sid(), 660), qPrintable(heardAt(back->sid(), 660, "bob")));

            // The server sees the audio-level extension and names the speaker (the real server
            // names speakers from that extension alone).
            const QJsonObject info = _sfu.participant(_room, "alice");
            // The audio-level flag is read from the test server's report; on the real server this
            // check is skipped.
            QVERIFY(_sfu.real() || info.value("tracks")
                                       .toArray()
                                       .first()
                                       .toObject()
                                       .value("audioLevelExtension")
                                       .toBool());
            // Waits for an active speakers change whose latest list names alice.
            QTRY_VERIFY_WITH_TIMEOUT(
                !speakers.isEmpty() &&
                    [&] {
                        const auto list =
                            speakers.last().first().value<QList<std::shared_ptr<Participant>>>();
                        for (const auto& p : list)
                            if (p->identity() == "alice") return true;
                        return false;
                    }(),
                kWaitMs);
            // bob also sees alice, his only remote participant, as speaking.
            QVERIFY(bob.room->remoteParticipants().first()->isSpeaking());

            QSignalSpy gone(alice.listener.get(), &RoomListener::participantDisconnected);
            QSignalSpy ended(bob.listener.get(), &RoomListener::roomDisconnected);
            // Disconnecting reports roomDisconnected by the time the task returns: the count is
            // compared at once, not retried, with the client as the cause.
            runTask(bob.room->disconnect());
            QCOMPARE(ended.count(), 1);
            QCOMPARE(ended.first().first().value<DisconnectReason>(),
                     DisconnectReason::ClientInitiated);
            QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, kWaitMs);
            // alice's list of remote participants is empty after bob has gone.
            QVERIFY(alice.room->remoteParticipants().isEmpty());
            runTask(alice.room->dispose());
        });
    }

    void muteSilencesAndUnmuteBringsTheToneBack() {
        guard([&] {
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            auto track = awaitTone(bob, 440);
            QVERIFY(track);

            // How many 10 ms frames of alice's microphone the server has decoded: a clock for "a
            // while later".
            auto framesAtServer = [&] {
                return _sfu.participant(_room, "alice")
                    .value("tracks")
                    .toArray()
                    .first()
                    .toObject()
                    .value("framesReceived")
                    .toInt();
            };

            QSignalSpy muted(bob.listener.get(), &RoomListener::trackMuted);
            QSignalSpy unmuted(bob.listener.get(), &RoomListener::trackUnmuted);
            // Muting turns the microphone off at once on alice's side; bob learns of it through
            // trackMuted and the server marks the track muted.
            runTask(alice.room->localParticipant()->setMicrophoneEnabled(false));
            QVERIFY(!alice.room->localParticipant()->isMicrophoneEnabled());
            QTRY_COMPARE_WITH_TIMEOUT(muted.count(), 1, kWaitMs);
            QVERIFY(bob.room->remoteParticipants()
                        .first()
                        ->audioTrackPublications()
                        .first()
                        ->isMuted());
            const QJsonObject info = _sfu.participant(_room, "alice");
            QVERIFY(info.value("tracks").toArray().first().toObject().value("muted").toBool());
            // What was already on its way to bob plays out first (seconds on a loaded machine):
            // until nothing more arrives, or only silence.
            QElapsedTimer draining;
            draining.start();
            // Every 300 ms: stop once nothing new arrived or what arrived is below 100 rms; fail
            // while the tone still plays after kWaitMs.
            for (;;) {
                const qint64 before = _meter.total(track->sid());
                QTest::qWait(300);
                if (_meter.total(track->sid()) == before || _meter.rms(track->sid()) < 100) break;
                QVERIFY2(draining.elapsed() < kWaitMs, "the tone goes on after the mute");
            }
            // Then for a second of the server's clock bob hears nothing of the tone.
            _meter.clear(track->sid());
            const int frames = framesAtServer();
            // 100 frames of 10 ms make the second; the meter was cleared just before, so any tone
            // counted falls in it.
            QTRY_VERIFY_WITH_TIMEOUT(framesAtServer() > frames + 100, kWaitMs);
            QVERIFY2(_meter.rms(track->sid()) < 100,
                     qPrintable(QString::number(_meter.rms(track->sid()))));

            // Capturing again while muted stays muted, on the same track.
            auto mic = std::dynamic_pointer_cast<LocalAudioTrack>(
                alice.room->localParticipant()->publication(TrackSource::Microphone)->track());
            runTask(mic->restartTrack(plainCapture()), kWaitMs);
            QVERIFY(!alice.room->localParticipant()->isMicrophoneEnabled());
            QCOMPARE(firstRemoteAudio(bob), track);
            const QJsonArray tracks = _sfu.participant(_room, "alice").value("tracks").toArray();
            QCOMPARE(tracks.size(), 1);
            QVERIFY(tracks.first().toObject().value("muted").toBool());
            QVERIFY(bob.room->remoteParticipants()
                        .first()
                        ->audioTrackPublications()
                        .first()
                        ->isMuted());
            // Cleared so that only what plays after the unmute is measured.
            _meter.clear(track->sid());

            runTask(alice.room->localParticipant()->setMicrophoneEnabled(true));
            QTRY_COMPARE_WITH_TIMEOUT(unmuted.count(), 1, kWaitMs);
            // The tone comes back after the server's forwarding pause.
            QVERIFY2(waitForTone(track->sid(), 440),
                     qPrintable(heardAt(track->sid(), 440, "alice")));
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // Another microphone or speaker during a call is switched in the running pipelines: the
    // other side keeps the same track and hears the new device; nothing is published again.
    void devicesSwitchInPlace() {
        guard([&] {
            // A WAV file in the temp directory, named with the process id; bob's headset speaker
            // writes what he plays into it.
            const QString wav = QDir(QDir::tempPath())
                                    .filePath(QStringLiteral("dunap-speaker-%1.wav")
                                                  .arg(QCoreApplication::applicationPid()));
            QFile::remove(wav);
            // alice has a second microphone, usb-mic, playing 550 Hz beside her 440 Hz default;
            // bob has the headset speaker.
            Client alice =
                make(440, [](RtcSettings& s) { s.audio.microphones.insert("usb-mic", tone(550)); });
            Client bob = make(660, [&](RtcSettings& s) {
                s.audio.speakers.insert(
                    "headset", QStringLiteral("wavenc ! filesink location=\"%1\"").arg(wav));
            });
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            auto track = awaitTone(bob, 440);
            QVERIFY(track);
            const QString sid =
                alice.room->localParticipant()->publication(TrackSource::Microphone)->sid();
            QSignalSpy unpublished(bob.listener.get(), &RoomListener::trackUnpublished);
            QSignalSpy unsubscribed(bob.listener.get(), &RoomListener::trackUnsubscribed);

            MediaDevice mic;
            mic.deviceId = "usb-mic";
            mic.kind = "audioinput";
            // Switching alice's input: bob's same remote track must now carry 550 Hz, and alice's
            // publication keeps its sid.
            runTask(alice.room->setAudioInputDevice(mic), kWaitMs);
            // Cleared so the 440 Hz heard before the switch does not count.
            _meter.clear(track->sid());
            QVERIFY2(waitForTone(track->sid(), 550),
                     qPrintable(heardAt(track->sid(), 550, "alice")));
            QCOMPARE(alice.room->localParticipant()->publication(TrackSource::Microphone)->sid(),
                     sid);
            QCOMPARE(firstRemoteAudio(bob), track);

            MediaDevice headset;
            headset.deviceId = "headset";
            headset.kind = "audiooutput";
            // Switching bob's output to the headset: the file must grow and the meter must keep
            // counting on the same track.
            runTask(bob.room->setAudioOutputDevice(headset), kWaitMs);
            // The new device plays, and the tracks before it never stall.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(wav).size() > 48000, kWaitMs);
            const qint64 heard = _meter.total(track->sid());
            QTRY_VERIFY_WITH_TIMEOUT(_meter.total(track->sid()) > heard + ToneMeter::kRate,
                                     kWaitMs);
            QVERIFY2(waitForTone(track->sid(), 550),
                     qPrintable(heardAt(track->sid(), 550, "alice")));

            // Neither switch unpublished or unsubscribed anything, and the server still has one
            // track under the first sid.
            QCOMPARE(unpublished.count(), 0);
            QCOMPARE(unsubscribed.count(), 0);
            const QJsonArray tracks = _sfu.participant(_room, "alice").value("tracks").toArray();
            QCOMPARE(tracks.size(), 1);
            QCOMPARE(tracks.first().toObject().value("sid").toString(), sid);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
            QFile::remove(wav);
        });
    }

    // The noise filter suppresses steady noise far below what reaches the other side without
    // it; bypassed, the noise is back.
    void theNoiseFilterSuppressesNoise() {
        guard([&] {
            // The DSP filter is installed before isSupported is asked.
            installDspNoiseFilter();
            QVERIFY(NoiseFilterProcessor::isSupported());
            const auto filter = NoiseFilterProcessor::create();
            QVERIFY(filter);
            Client alice = make(440, [](RtcSettings& s) {
                // alice's microphone is white noise instead of a tone.
                s.audio.microphone = QStringLiteral(
                    "audiotestsrc is-live=true wave=white-noise volume=0.2 samplesperbuffer=480");
            });
            Client bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            QTRY_VERIFY_WITH_TIMEOUT(firstRemoteAudio(bob) != nullptr, kWaitMs);
            const auto track = firstRemoteAudio(bob);
            hear(track);
            // Waits for the noise to reach bob, then keeps its level as the reference.
            QTRY_VERIFY_WITH_TIMEOUT(_meter.rms(track->sid()) > 1500, kWaitMs);
            const double noise = _meter.rms(track->sid());
            const auto mic = std::dynamic_pointer_cast<LocalAudioTrack>(
                alice.room->localParticipant()->publication(TrackSource::Microphone)->track());

            // Attaching the filter to the running track: bob's level must fall below a quarter of
            // the reference, for example from 2000 rms to under 500.
            runTask(mic->setProcessor(filter), kWaitMs);
            QCOMPARE(mic->processor(), filter);
            QTRY_VERIFY2_WITH_TIMEOUT(
                _meter.rms(track->sid()) < noise / 4,
                qPrintable(QStringLiteral("%1 of %2").arg(_meter.rms(track->sid())).arg(noise)),
                kWaitMs);
            // Bypassed, the level must rise above half the reference again, on the same published
            // track.
            runTask(filter->setBypass(true), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(_meter.rms(track->sid()) > noise / 2, kWaitMs);
            QCOMPARE(alice.room->localParticipant()->publication(TrackSource::Microphone)->track(),
                     mic);
            // The filter is disposed of before the rooms.
            runTask(filter->dispose());
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // Switches made while the microphone's publish waits for the server's answer: the last one
    // is the state the server ends with, on one track.
    void aSwitchWhileTheMicrophoneIsPublished_data() {
        QTest::addColumn<QList<bool>>("switches");
        QTest::addColumn<bool>("muted");
        QTest::newRow("mute") << QList<bool>{false} << true;
        QTest::newRow("mute, then unmute") << QList<bool>{false, true} << false;
    }
    void aSwitchWhileTheMicrophoneIsPublished() {
        guard([&] {
            QFETCH(QList<bool>, switches);
            QFETCH(bool, muted);
            Client alice = make(440);
            join(alice, "alice");
            const QString participant =
                QStringLiteral("/admin/rooms/%1/participants/alice").arg(_room);
            // Asks the server to hold its answer to alice's next offer for 3000 ms.
            _sfu.post(participant + "/fault?withhold_answer_ms=3000");
            const auto local = alice.room->localParticipant();
            // Started, not awaited: the publish stays pending while the switches below run.
            auto publishing = local->setMicrophoneEnabled(true, plainCapture());
            // The offer has reached the server, which holds its answer.
            QTRY_VERIFY_WITH_TIMEOUT(_sfu.participant(_room, "alice")
                                             .value("faults")
                                             .toObject()
                                             .value("withholdAnswerMs")
                                             .toInt() == 0,
                                     kWaitMs);
            // No publication exists while the answer is held.
            QVERIFY(!local->publication(TrackSource::Microphone));
            // Each switch is awaited in turn while the first publish still waits.
            for (bool on : switches)
                runTask(local->setMicrophoneEnabled(on, plainCapture()), kWaitMs);
            runTask(std::move(publishing), kWaitMs);
            // The last switch decides: for mute then unmute the switches are {false, true}, so the
            // microphone ends enabled and the row's muted is false.
            QCOMPARE(local->isMicrophoneEnabled(), !muted);
            // Published and pending tracks together, so a second track in either list fails the
            // count of one.
            auto serverTracks = [&] {
                const QJsonObject info = _sfu.participant(_room, "alice");
                QJsonArray all = info.value("tracks").toArray();
                for (const QJsonValue& t : info.value("pendingTracks").toArray()) all.append(t);
                return all;
            };
            QTRY_VERIFY_WITH_TIMEOUT(
                serverTracks().size() == 1 &&
                    serverTracks().first().toObject().value("muted").toBool() == muted,
                kWaitMs);
            runTask(alice.room->dispose());
        });
    }

    // The server never answers the offer of a publish: it fails after the request time-out, its
    // chain (held back by webrtcbin until negotiated) is taken out without blocking, and the
    // room goes on.
    void aPublishTheServerNeverAnswersFailsAndTheRoomGoesOn_data() {
        QTest::addColumn<bool>("camera");
        QTest::newRow("microphone") << false;
        QTest::newRow("camera") << true;
    }
    void aPublishTheServerNeverAnswersFailsAndTheRoomGoesOn() {
        guard([&] {
            QFETCH(bool, camera);
            // A request time-out of 2000 ms; the server holds its answer for 60000 ms, far beyond
            // it, so the publish can only fail by the time-out.
            Client alice = make(440, [](RtcSettings& s) { s.requestTimeoutMs = 2000; });
            join(alice, "alice");
            const QString participant =
                QStringLiteral("/admin/rooms/%1/participants/alice").arg(_room);
            _sfu.post(participant + "/fault?withhold_answer_ms=60000");
            const auto local = alice.room->localParticipant();
            // The row picks the source; the camera is asked for small parameters.
            auto publish = [&] {
                if (!camera) return local->setMicrophoneEnabled(true, plainCapture());
                CameraCaptureOptions options;
                options.params = VideoParameters{{320, 240}, {15, 300'000}};
                return local->setCameraEnabled(true, options);
            };
            // Stays empty if the publish does not throw, which fails the check below.
            QString error;
            try {
                runTask(publish(), kWaitMs);
            } catch (const LiveKitException& e) {
                error = e.message();
            }
            QVERIFY2(error.contains(QLatin1String("did not answer")), qPrintable(error));
            // The failed publish leaves no publication and the room connected; dispose must then
            // return within kWaitMs.
            QVERIFY(!local->publication(camera ? TrackSource::Camera : TrackSource::Microphone));
            QCOMPARE(alice.room->connectionState(), ConnectionState::Connected);
            runTask(alice.room->dispose(), kWaitMs);
        });
    }

    // A camera whose source errors (no such device) fails its own publish and disturbs
    // nothing else: the room stays up without reconnecting, the screen share and the microphone
    // go on, and the other side still gets both, unmuted.
    void aCameraThatErrorsDisturbsNothingElse() {
        guard([&] {
            Client alice = make(440, [](RtcSettings& s) {
                // alice's camera is a V4L2 source on a device path the test expects not to exist.
                s.camera = QStringLiteral("v4l2src device=/dev/video97");
            });
            Client bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            const auto local = alice.room->localParticipant();
            ScreenShareCaptureOptions screen;
            screen.params = VideoParameters{{320, 240}, {15, 300'000}};
            runTask(local->setScreenShareEnabled(true, false, screen), kWaitMs);
            QVERIFY(awaitTone(bob, 440));
            // Spies made after the microphone and screen are up, so only what the camera's attempt
            // sets off is counted.
            QSignalSpy reconnecting(alice.listener.get(), &RoomListener::reconnecting);
            QSignalSpy localUnpublished(alice.listener.get(), &RoomListener::localTrackUnpublished);
            QSignalSpy remoteUnpublished(bob.listener.get(), &RoomListener::trackUnpublished);

            CameraCaptureOptions camera;
            camera.params = VideoParameters{{320, 240}, {15, 300'000}};
            QString error;
            // The publish may throw or may appear to work; the error is kept for the check after
            // the wait.
            try {
                runTask(local->setCameraEnabled(true, camera), kWaitMs);
            } catch (const LiveKitException& e) {
                error = e.message();
            }
            // Whatever the camera does later, it does within a few seconds.
            QTest::qWait(3000);
            // Either the publish failed or the camera is not reported enabled.
            QVERIFY2(!error.isEmpty() || !local->isCameraEnabled(), "the camera claims to send");
            QCOMPARE(reconnecting.count(), 0);
            QCOMPARE(localUnpublished.count(), 0);
            QCOMPARE(remoteUnpublished.count(), 0);
            QCOMPARE(alice.room->connectionState(), ConnectionState::Connected);
            QVERIFY(local->publication(TrackSource::ScreenShare));
            QVERIFY(local->isMicrophoneEnabled());
            // bob still sees alice with microphone and screen share, and her tone still plays
            // after the meter is cleared.
            const auto alicesSide = bob.room->remoteParticipants();
            QCOMPARE(alicesSide.size(), 1);
            QVERIFY(alicesSide.first()->isMicrophoneEnabled());
            QVERIFY(alicesSide.first()->isScreenShareEnabled());
            auto track = firstRemoteAudio(bob);
            QVERIFY(track);
            _meter.clear(track->sid());
            QVERIFY2(waitForTone(track->sid(), 440),
                     qPrintable(heardAt(track->sid(), 440, "alice")));
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // With DTX on, a muted microphone's empty frames are not sent one every 20 ms (the far
    // side's jitter buffer would fall behind the longer the mute lasts); the publication
    // announces the DTX it sends and no RED, which this layer never sends.
    void aMutedMicrophoneWithDtxSendsAlmostNothing() {
        guard([&] {
            Client alice = make(440);
            join(alice, "alice");
            publishMicrophone(alice);
            // alice's first track in the server's report.
            auto track = [&] {
                return _sfu.participant(_room, "alice")
                    .value("tracks")
                    .toArray()
                    .first()
                    .toObject();
            };
            // Packets the server has received from alice, and its decoded 10 ms frames as a clock.
            auto packets = [&] {
                // The server's inbound stats for alice: the packet count of the first audio entry,
                // or -1 when there is none yet.
                const QJsonArray inbound = _sfu.participant(_room, "alice")
                                               .value("publisherStats")
                                               .toObject()
                                               .value("inbound")
                                               .toArray();
                for (const QJsonValue& s : inbound)
                    if (s.toObject().value("kind").toString() == "audio")
                        return s.toObject().value("packetsReceived").toInt();
                return -1;
            };
            auto frames = [&] {
                return track().value("framesReceived").toInt();
            };
            // Audio flows before anything is measured.
            QTRY_VERIFY_WITH_TIMEOUT(packets() > 50, kWaitMs);
            // The publish request as the server received it: RED disabled, DTX not.
            const QJsonObject announced = track().value("addTrackRequest").toObject();
            QVERIFY(announced.value("disableRed").toBool());
            QVERIFY(!announced.value("disableDtx").toBool());

            // Muting; what follows measures the muted microphone.
            runTask(alice.room->localParticipant()->setMicrophoneEnabled(false));
            // Past what was on its way, two seconds of the server's clock.
            const int settle = frames();
            QTRY_VERIFY_WITH_TIMEOUT(frames() > settle + 50, kWaitMs);
            const int before = packets(), start = frames();
            QTRY_VERIFY_WITH_TIMEOUT(frames() > start + 200, kWaitMs);
            // Packets received during 200 frames of 10 ms, two seconds of the server's clock;
            // fewer than 25 passes.
            const int sent = packets() - before;
            // 100 without the payloader's DTX; Opus DTX keeps a packet every 400 ms or so.
            QVERIFY2(sent >= 0 && sent < 25, qPrintable(QString::number(sent)));
            runTask(alice.room->dispose());
        });
    }

    // A chosen microphone reaches the sound server's capture element, when the microphone is
    // made and when another is chosen during the call.
    void aChosenMicrophoneReachesTheCaptureElement() {
        // Needs only GStreamer and its PulseAudio source, no room or server: a bare pipeline with
        // a webrtcbin is what the send chain is built into.
        QVERIFY(ensureGStreamer());
        if (!hasFactory("pulsesrc")) QSKIP("GStreamer's PulseAudio plug-in is not installed");
        GstElement* pipeline = gst_pipeline_new(nullptr);
        GstElement* webrtc = makeElement("webrtcbin");
        gst_bin_add(GST_BIN(pipeline), webrtc);
        // The device of the capture element made from the sound server's source.
        auto captureDevice = [pipeline] {
            QString device = QStringLiteral("(no pulsesrc)");
            GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
            GValue item = G_VALUE_INIT;
            while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
                GstElement* e = GST_ELEMENT(g_value_get_object(&item));
                GstElementFactory* factory = gst_element_get_factory(e);
                if (factory && QByteArray(GST_OBJECT_NAME(factory)) == "pulsesrc") {
                    gchar* value = nullptr;
                    g_object_get(e, "device", &value, nullptr);
                    device = QString::fromUtf8(value ? value : "");
                    g_free(value);
                }
                // Each item is reset before the next one; the value and the iterator are freed
                // after the walk.
                g_value_reset(&item);
            }
            g_value_unset(&item);
            gst_iterator_free(it);
            return device;
        };
        AudioEndpoints endpoints;  // nothing in place of the sound server
        AudioCaptureOptions capture = plainCapture();
        capture.deviceId = QStringLiteral("alsa_input.usb-mic");
        {
            // Building the chain must put the chosen device on the capture element.
            AudioSendChain chain(pipeline, webrtc, endpoints, capture, AudioPublishOptions{},
                                 "probe", "stream");
            QCOMPARE(captureDevice(), QStringLiteral("alsa_input.usb-mic"));
            capture.deviceId = QStringLiteral("alsa_input.pci-analog");
            // Replacing the capture must put the new device on the element in the same pipeline.
            chain.replaceCapture(endpoints, capture, "probe");
            QCOMPARE(captureDevice(), QStringLiteral("alsa_input.pci-analog"));
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // The signalling round trip on loopback is a few milliseconds: the first figure is not the
    // time the join spent making its pipelines.
    void theFirstRoundTripIsTheRoundTrip() {
        guard([&] {
            Client alice = make(440);
            join(alice, "alice");
            publishMicrophone(alice);
            // Waits for the first measured round trip after publishing and takes it as it is; it
            // must be under 300 ms.
            QTRY_VERIFY_WITH_TIMEOUT(alice.room->signalRttMs() > 0, kWaitMs);
            const qint64 rtt = alice.room->signalRttMs();
            qInfo() << "first signalling round trip:" << rtt << "ms";
            QVERIFY2(rtt < 300, qPrintable(QString::number(rtt)));
            runTask(alice.room->dispose());
        });
    }

    // Through XWayland the X11 capture gives black pictures without an error: on a Wayland
    // session the screen share says it is not available, whatever DISPLAY holds.
    void aWaylandSessionHasNoScreenShare_data() {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("the session type")
            << QByteArray("XDG_SESSION_TYPE") << QByteArray("wayland");
        QTest::newRow("a Wayland display")
            << QByteArray("WAYLAND_DISPLAY") << QByteArray("wayland-0");
    }
    void aWaylandSessionHasNoScreenShare() {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        // The current DISPLAY is saved to be put back afterwards.
        const QByteArray display = qgetenv("DISPLAY");
        // With DISPLAY set and neither Wayland variable, the screen source is the X11 capture.
        qputenv("DISPLAY", ":99");
        qunsetenv("XDG_SESSION_TYPE");
        qunsetenv("WAYLAND_DISPLAY");
        QVERIFY(screenSource(QString()).startsWith("ximagesrc"));
        // Then setting only the row's variable must make screenSource throw with the cause
        // unavailable.
        qputenv(variable.constData(), value);
        // Stays other if nothing throws, which fails the check.
        LiveKitException::Cause cause = LiveKitException::Cause::other;
        try {
            screenSource(QString());
        } catch (const LiveKitException& e) {
            cause = e.cause();
        }
        // The environment is put back before the check, so a failing check does not leave it
        // changed for later tests.
        qunsetenv(variable.constData());
        if (display.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", display);
        QVERIFY(cause == LiveKitException::Cause::unavailable);
    }

    void aDroppedSignalResumesWithTheSameSid() {
        guard([&] {
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            auto track = awaitTone(bob, 440);
            QVERIFY(track);
            // bob's participant sid before the drop; a resume must keep it.
            const QString sid = bob.room->localParticipant()->sid();

            // The server drops bob's signal; it must count one resume from him and he must be
            // connected again.
            _sfu.post(QStringLiteral("/admin/rooms/%1/participants/bob/drop-signal").arg(_room));
            QTRY_COMPARE_WITH_TIMEOUT(_sfu.participant(_room, "bob").value("resumes").toInt(), 1,
                                      kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(bob.room->connectionState(), ConnectionState::Connected,
                                      kWaitMs);
            QCOMPARE(bob.room->localParticipant()->sid(), sid);
            // Cleared so the tone is measured only after the resume.
            _meter.clear(track->sid());
            QVERIFY2(waitForTone(track->sid(), 440),
                     qPrintable(heardAt(track->sid(), 440, "alice")));
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // The server will not resume the session: the client joins again as a new participant,
    // publishes its microphone again and subscribes again.
    void aRefusedResumeJoinsAgain_data() {
        QTest::addColumn<QString>("refusal");
        QTest::newRow("server asks for a reconnect") << "leave?action=reconnect";
        // Removed without a Leave: the client tries to resume and the server answers with one.
        QTest::newRow("resume refused") << "remove";
    }
    void aRefusedResumeJoinsAgain() {
        guard([&] {
            QFETCH(QString, refusal);
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            publishMicrophone(bob);
            QTRY_VERIFY_WITH_TIMEOUT(firstRemoteAudio(bob) && firstRemoteAudio(alice), kWaitMs);
            // bob's sid before the refusal; joining again as a new participant gives a different
            // one.
            const QString oldSid = bob.room->localParticipant()->sid();
            QSignalSpy bobLeft(alice.listener.get(), &RoomListener::participantDisconnected);
            QSignalSpy bobBack(alice.listener.get(), &RoomListener::participantConnected);
            QSignalSpy disconnected(bob.listener.get(), &RoomListener::roomDisconnected);

            const QString base = QStringLiteral("/admin/rooms/%1/participants/bob/").arg(_room);
            // The row's refusal applied to bob: a Leave asking for a reconnect, or removal without
            // one.
            _sfu.post(base + refusal);
            // Waits for bob to be connected under a new sid.
            QTRY_VERIFY_WITH_TIMEOUT(bob.room->connectionState() == ConnectionState::Connected &&
                                         bob.room->localParticipant()->sid() != oldSid,
                                     kWaitMs);
            // bob's room never reported a disconnect, and alice saw him leave once and come back
            // once.
            QVERIFY(disconnected.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(bobBack.count(), 1, kWaitMs);
            QCOMPARE(bobLeft.count(), 1);
            // The server knows bob under the same new sid.
            QCOMPARE(_sfu.participant(_room, "bob").value("sid").toString(),
                     bob.room->localParticipant()->sid());

            // Both directions carry sound again.
            QVERIFY(awaitTone(bob, 440));
            auto back = awaitTone(alice, 660);
            QVERIFY(back);
            QVERIFY(bob.room->localParticipant()->publication(TrackSource::Microphone));
            QCOMPARE(back->sid(),
                     bob.room->localParticipant()->publication(TrackSource::Microphone)->sid());
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // Unsubscribing frees the subscriber m-section; subscribing again brings the track back on it.
    void unsubscribeAndSubscribeAgain() {
        guard([&] {
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            publishMicrophone(alice);
            QTRY_VERIFY_WITH_TIMEOUT(firstRemoteAudio(bob) != nullptr, kWaitMs);
            // alice's microphone as bob sees it.
            auto remote =
                bob.room->remoteParticipants().first()->remoteAudioTrackPublications().first();
            QSignalSpy unsubscribed(bob.listener.get(), &RoomListener::trackUnsubscribed);
            QSignalSpy subscribed(bob.listener.get(), &RoomListener::trackSubscribed);

            // After the unsubscribe the server lists no subscriptions for bob.
            runTask(remote->unsubscribe());
            QTRY_COMPARE_WITH_TIMEOUT(unsubscribed.count(), 1, kWaitMs);
            QVERIFY(!remote->isSubscribed());
            QTRY_VERIFY_WITH_TIMEOUT(
                _sfu.participant(_room, "bob").value("subscriptions").toArray().isEmpty(), kWaitMs);

            // Subscribing again brings a track back on the same publication, and it plays alice's
            // tone.
            runTask(remote->subscribe());
            QTRY_COMPARE_WITH_TIMEOUT(subscribed.count(), 1, kWaitMs);
            QVERIFY(remote->isSubscribed());
            auto track = std::dynamic_pointer_cast<RemoteAudioTrack>(remote->track());
            QVERIFY(track);
            _meter.clear(track->sid());
            hear(track);
            QVERIFY2(waitForTone(track->sid(), 440),
                     qPrintable(heardAt(track->sid(), 440, "alice")));
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // Camera and screen video from one client is decoded by the other into a VideoView with the
    // picture sent; switching it off unpublishes it, and on again publishes a new track.
    void videoReachesTheOther_data() {
        QTest::addColumn<int>("sourceNumber");
        QTest::newRow("camera") << int(TrackSource::Camera);
        QTest::newRow("screen share") << int(TrackSource::ScreenShare);
    }
    void videoReachesTheOther() {
        guard([&] {
            // The source is carried as an int and cast back to TrackSource.
            QFETCH(int, sourceNumber);
            const auto source = TrackSource(sourceNumber);
            Client alice = make(440), bob = make(660);
            join(alice, "alice");
            join(bob, "bob");
            QSignalSpy subscribed(bob.listener.get(), &RoomListener::trackSubscribed);
            QSignalSpy unpublished(bob.listener.get(), &RoomListener::trackUnpublished);
            const auto local_ = alice.room->localParticipant();
            // Small video parameters shared by camera and screen share.
            const VideoParameters small{{320, 240}, {15, 300'000}};
            auto switchOn = [&] {
                if (source == TrackSource::Camera) {
                    CameraCaptureOptions camera;
                    camera.params = small;
                    runTask(local_->setCameraEnabled(true, camera), kWaitMs);
                } else {
                    ScreenShareCaptureOptions screen;
                    screen.params = small;
                    runTask(local_->setScreenShareEnabled(true, false, screen), kWaitMs);
                }
            };
            auto switchOff = [&] {
                if (source == TrackSource::Camera)
                    runTask(local_->setCameraEnabled(false), kWaitMs);
                else
                    runTask(local_->setScreenShareEnabled(false), kWaitMs);
            };
            switchOn();
            QVERIFY(source == TrackSource::Camera ? local_->isCameraEnabled()
                                                  : local_->isScreenShareEnabled());
            auto local =
                std::dynamic_pointer_cast<LocalVideoTrack>(local_->publication(source)->track());
            QVERIFY(local);
            // A local preview must get a picture from the own track before the other side is
            // checked.
            VideoView preview;
            preview.resize(160, 120);
            preview.setTrack(local);
            QTRY_VERIFY_WITH_TIMEOUT(preview.hasPicture(), kWaitMs);
            QCOMPARE(preview.isMirrored(), source == TrackSource::Camera);  // only the own camera

            QTRY_COMPARE_WITH_TIMEOUT(subscribed.count(), 1, kWaitMs);
            // The track is the third argument of trackSubscribed.
            auto remote = subscribed.first().at(2).value<std::shared_ptr<Track>>();
            auto video = std::dynamic_pointer_cast<RemoteVideoTrack>(remote);
            QVERIFY(video);
            QCOMPARE(video->source(), source);
            VideoView view;
            view.resize(320, 240);
            view.setTrack(video);
            QTRY_VERIFY_WITH_TIMEOUT(view.hasPicture(), kWaitMs);
            // The received track reports the sent 320 by 240 size.
            QTRY_COMPARE_WITH_TIMEOUT(video->dimensions(), (VideoDimensions{320, 240}), kWaitMs);
            // Samples the grabbed view 8 pixels in from each side on row 40: near white on the
            // left, blue on the right.
            const QImage picture = view.grab().toImage();
            const QColor left = picture.pixelColor(8, 40),
                         right = picture.pixelColor(picture.width() - 8, 40);
            QVERIFY2(left.red() > 200 && left.green() > 200 && left.blue() > 200,
                     qPrintable(left.name()));
            QVERIFY2(right.blue() > 180 && right.red() < 80 && right.green() < 80,
                     qPrintable(right.name()));

            // Switching off removes the publication at once; bob sees an unpublish and the server
            // lists no tracks for alice.
            switchOff();
            QVERIFY(!local_->publication(source));
            QTRY_COMPARE_WITH_TIMEOUT(unpublished.count(), 1, kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(
                _sfu.participant(_room, "alice").value("tracks").toArray().isEmpty(), kWaitMs);

            // Switching on again publishes a new track with a new sid, and the same view shows it.
            switchOn();
            QTRY_COMPARE_WITH_TIMEOUT(subscribed.count(), 2, kWaitMs);
            auto again = std::dynamic_pointer_cast<RemoteVideoTrack>(
                subscribed.last().at(2).value<std::shared_ptr<Track>>());
            QVERIFY(again && again->sid() != video->sid());
            view.setTrack(again);
            QTRY_VERIFY_WITH_TIMEOUT(view.hasPicture(), kWaitMs);
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // Offered AV1 first and VP8 beside it, bob (on a machine that cannot decode AV1) answers
    // only what he can decode: the server sends VP8 and the picture shows.
    void aMixedOfferShowsTheCodecThatCanBeDecoded() {
        guard([&] {
            Client alice = make(440);
            auto connector = std::make_shared<Av1FirstConnector>();
            // bob's signal goes through Av1FirstConnector and he reports AV1 as not decodable;
            // another codec counts only when a decode element exists for it.
            Client bob = make(660, [&](RtcSettings& s) {
                s.connector = connector;
                s.decodable = [](const QString& codec) {
                    return codec.toUpper() != "AV1" && !videoDecodeElements(codec).isEmpty();
                };
            });
            join(alice, "alice");
            join(bob, "bob");
            QSignalSpy subscribed(bob.listener.get(), &RoomListener::trackSubscribed);
            CameraCaptureOptions camera;
            camera.params = VideoParameters{{320, 240}, {15, 300'000}};
            runTask(alice.room->localParticipant()->setCameraEnabled(true, camera), kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(subscribed.count(), 1, kWaitMs);
            // The subscriber offer the server sent bob, printed if no section was reordered.
            const QString offer = _sfu.get("/admin/rooms/" + _room + "/participants/bob/sdp")
                                      .value("subscriberOffer")
                                      .toString();
            // At least one video section offered both codecs and was reordered.
            QVERIFY2(*connector->mixedOffers > 0, qPrintable(offer));
            auto video = std::dynamic_pointer_cast<RemoteVideoTrack>(
                subscribed.first().at(2).value<std::shared_ptr<Track>>());
            QVERIFY(video);
            VideoView view;
            view.resize(320, 240);
            view.setTrack(video);
            QTRY_VERIFY_WITH_TIMEOUT(view.hasPicture(), kWaitMs);
            // A picture shows, and bob's answer names no AV1.
            const QString answer = _sfu.get("/admin/rooms/" + _room + "/participants/bob/sdp")
                                       .value("subscriberAnswer")
                                       .toString();
            QVERIFY2(!answer.contains("AV1", Qt::CaseInsensitive), qPrintable(answer));
            runTask(bob.room->dispose());
            runTask(alice.room->dispose());
        });
    }

    // A back-end without a media server hands out no address: joining says so at once.
    void noMediaServerIsAClearError() {
        guard([&] {
            Client eve = make(440);
            try {
                // An empty URL is what a back-end without a media server hands out; connect must
                // fail with this message and leave the room disconnected.
                runTask(eve.room->connect(QString(), _sfu.token(_room, "eve")), kWaitMs);
                QFAIL("connected without a media server");
            } catch (const LiveKitException& e) {
                QCOMPARE(e.message(),
                         QStringLiteral("No media server is configured for voice channels"));
            }
            QCOMPARE(eve.room->connectionState(), ConnectionState::Disconnected);
        });
    }

    void refusedTokensAreClearErrors_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("expected");
        // Expiry times are relative to now: the wrong-secret token is valid for 600 more seconds,
        // the expired one ended an hour ago.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QTest::newRow("garbage") << "not-a-token"
                                 << "401";
        QTest::newRow("wrong secret")
            << TestSfu::craftToken("r", "eve", "other-secret", now + 600) << "401";
        QTest::newRow("expired") << TestSfu::craftToken("r", "eve", TestSfu::kSecret, now - 3600)
                                 << "401";
    }
    void refusedTokensAreClearErrors() {
        guard([&] {
            QFETCH(QString, token);
            QFETCH(QString, expected);
            Client eve = make(440);
            QElapsedTimer t;
            t.start();
            try {
                runTask(eve.room->connect(_sfu.url, token), kWaitMs);
                QFAIL("connected with a refused token");
            } catch (const LiveKitException& e) {
                // Each refusal must fail within kWaitMs with a message holding refused and 401,
                // but not the token itself.
                QVERIFY2(e.message().contains("refused") && e.message().contains(expected),
                         qPrintable(e.message()));
                QVERIFY2(!e.message().contains(token), "the error shows the token");
            }
            QCOMPARE(eve.room->connectionState(), ConnectionState::Disconnected);
        });
    }
};

// QTEST_MAIN makes the application object, which the widget-based VideoView needs.
QTEST_MAIN(TestLiveKitRoom)
#include "tst_livekit_room.moc"

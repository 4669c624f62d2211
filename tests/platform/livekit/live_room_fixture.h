#pragma once

#include <QSignalSpy>
#include <QtTest>

#include "livekit/errors.h"
#include "livekit/room_listener.h"
#include "room/rtc_room.h"
#include "sfu_fixture.h"
#include "support/async_test.h"

// Our own clients in rooms of the media server: made with a tone for a microphone and colour
// bars for camera and screen, heard through a ToneMeter.
namespace liveroom {

using namespace livekit;

// Generous: the sanitized build runs beside the rest of the suite.
constexpr int kWaitMs = 20000;

inline AudioCaptureOptions plainCapture() {
    // Voice processing would treat a steady tone as noise.
    AudioCaptureOptions o;
    o.noiseSuppression = o.echoCancellation = o.autoGainControl = o.highPassFilter = false;
    return o;
}

struct Client {
    std::shared_ptr<Room> room;
    std::shared_ptr<RoomListener> listener;
};

class LiveRoomTest : public QObject {
  protected:
    TestSfu _sfu;
    ToneMeter _meter;
    int _roomNumber = 0;
    QString _room;

    static QString tone(double hz) {
        return QStringLiteral(
                   "audiotestsrc is-live=true wave=sine volume=0.3 samplesperbuffer=480 freq=%1")
            .arg(hz);
    }
    Client make(double toneHz, const std::function<void(RtcSettings&)>& adjust = {},
                RoomOptions options = {}) {
        RtcSettings settings;
        settings.audio.microphone = tone(toneHz);
        settings.audio.speaker = QStringLiteral("fakesink sync=true");
        settings.audio.tap = [this](const QString& sid, const qint16* s, int n) {
            _meter.feed(sid, s, n);
        };
        // Colour bars: white on the left, blue on the right of the top part.
        settings.camera = QStringLiteral("videotestsrc is-live=true pattern=smpte100");
        settings.screen = QStringLiteral("videotestsrc is-live=true pattern=smpte100");
        if (adjust) adjust(settings);
        Client c;
        c.room = RtcRoomFactory(settings).create(std::move(options));
        c.listener = c.room->createListener();
        return c;
    }
    void join(Client& c, const QString& identity) {
        runTask(c.room->connect(_sfu.url, _sfu.token(_room, identity)), kWaitMs);
        QCOMPARE(c.room->connectionState(), ConnectionState::Connected);
    }
    void publishMicrophone(Client& c) {
        runTask(c.room->localParticipant()->setMicrophoneEnabled(true, plainCapture()), kWaitMs);
    }
    // The first subscribed track of `c`, with its settings applied.
    std::shared_ptr<RemoteAudioTrack> firstRemoteAudio(Client& c) {
        for (const auto& p : c.room->remoteParticipants())
            for (const auto& pub : p->audioTrackPublications())
                if (auto track = std::dynamic_pointer_cast<RemoteAudioTrack>(pub->track()))
                    return track;
        return nullptr;
    }
    static void hear(const std::shared_ptr<RemoteAudioTrack>& track) {
        track->setMediaEnabled(true);
        runTask(track->setVolume(1.0));
    }
    bool hearsTone(const QString& sid, double hz) {
        return ToneMeter::hears(_meter.window(sid), hz);
    }
    // Waits until the tone is heard on `sid`. Judged once per look: QTRY_VERIFY looks again after
    // its wait, and that second look can land on a concealed packet the first one did not.
    bool waitForTone(const QString& sid, double hz, int timeoutMs = kWaitMs) {
        QElapsedTimer waited;
        waited.start();
        while (!hearsTone(sid, hz)) {
            if (waited.elapsed() > timeoutMs) return false;
            QTest::qWait(20);
        }
        return true;
    }
    // Waits for `c`'s first remote audio track, turns it up and waits for the tone on it; null
    // when either does not come.
    std::shared_ptr<RemoteAudioTrack> awaitTone(Client& c, double hz) {
        QElapsedTimer waited;
        waited.start();
        while (!firstRemoteAudio(c) && waited.elapsed() < kWaitMs) QTest::qWait(20);
        auto track = firstRemoteAudio(c);
        if (!track) return nullptr;
        hear(track);
        if (waitForTone(track->sid(), hz, int(2 * kWaitMs - waited.elapsed()))) return track;
        qWarning() << "no" << hz << "Hz tone after" << waited.elapsed() << "ms: heard"
                   << _meter.frequency(track->sid()) << "Hz, level" << _meter.rms(track->sid())
                   << "share" << _meter.energyShareAt(track->sid(), hz);
        return nullptr;
    }

    // A throwing call fails the one test instead of aborting the run.
    template <typename Body>
    void guard(Body body) {
        try {
            body();
        } catch (const std::exception& e) {
            const QString why =
                QString::fromUtf8(e.what()) +
                (_sfu.running()
                     ? QString()
                     : QStringLiteral(" (the test server had ended: %1)").arg(_sfu.howItEnded()));
            QFAIL(qPrintable(why));
        }
    }

    // What a listener hears on `sid` and what the server last decoded of the publisher, for a
    // failure message that tells which side fell silent.
    QString heardAt(const QString& sid, double hz, const QString& publisher) {
        const QJsonObject track =
            _sfu.participant(_room, publisher).value("tracks").toArray().first().toObject();
        const QString heard = QStringLiteral("heard %1 Hz, level %2, share at %3 Hz %4, %5 samples")
                                  .arg(_meter.frequency(sid))
                                  .arg(_meter.rms(sid))
                                  .arg(hz)
                                  .arg(_meter.energyShareAt(sid, hz))
                                  .arg(_meter.total(sid));
        // The real server tells nothing of what it received.
        if (_sfu.real())
            return heard +
                   QStringLiteral("; the server: muted %1").arg(track.value("muted").toBool());
        return heard + QStringLiteral("; the server: %1 frames, last %2 ms ago, level %3, muted %4")
                           .arg(track.value("framesReceived").toInt())
                           .arg(track.value("msSinceLastFrame").toDouble())
                           .arg(track.value("lastFrameLevel").toDouble())
                           .arg(track.value("muted").toBool());
    }
};

}  // namespace liveroom

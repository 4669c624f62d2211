/*
 * Tests AudioPlaybackProvider over a ScriptedMediaPlayer that records each call as a string, can
 * make a named call throw or hold it until release(), and emits position, duration, state,
 * completion and error signals that the test fires itself. Each test builds a fresh pair with
 * make(), then drives play, pause, resume, seek, dismiss and dispose. It checks the recorded
 * calls, the provider's visible state and its changed notifications. Held calls let a second play
 * or a dismissal run while an earlier start still awaits the player, so the tests can check that
 * the latest request decides the final track. The last test runs the provider's own player on a
 * WAV file written to a temporary directory.
 */
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "features/chat/state/audio_playback_provider.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "support/scripted_media_player.h"
#include "support/test_environment.h"

using namespace std::chrono_literals;

namespace {
// Pairs the provider with a raw pointer to the scripted player it owns, so a test can still script
// and inspect the player after ownership has moved into the provider.
struct Playback {
    ScriptedMediaPlayer* player;
    std::unique_ptr<AudioPlaybackProvider> audio;
};
// The raw pointer is taken before the unique_ptr is moved and stays valid only while audio owns
// the player.
Playback make() {
    auto player = std::make_unique<ScriptedMediaPlayer>();
    ScriptedMediaPlayer* raw = player.get();
    return {raw, std::make_unique<AudioPlaybackProvider>(std::move(player))};
}
// The calls a fresh start of track "a" records: stop the player, point it at the URL, then resume.
const QStringList startA{"stop", "setSource https://files.test/a", "resume"};

// A short mono 16-bit PCM WAV of silence.
QByteArray silentWav(int milliseconds) {
    // At 8000 samples per second of 16-bit mono, a second takes 16000 bytes, so silentWav(300)
    // gives dataSize = 8000*2*300/1000 = 4800 bytes.
    const quint32 rate = 8000;
    const quint32 dataSize = rate * 2 * milliseconds / 1000;
    QByteArray wav;
    // RIFF stores its integers little-endian, so both helpers append the value's bytes in that
    // order.
    const auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        wav.append(b, 4);
    };
    const auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        wav.append(b, 2);
    };
    wav.append("RIFF");
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 of fmt chunk and 8
    // of data header make 36, plus the samples, so 4836 for 300 ms.
    u32(36 + dataSize);
    wav.append("WAVEfmt ");
    // A plain PCM fmt chunk body is 16 bytes long.
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(rate);
    // Byte rate is the sample rate times the 2-byte block of one mono 16-bit frame: 16000.
    u32(rate * 2);
    // Block align of 2 bytes, followed by 16 bits per sample.
    u16(2);
    u16(16);
    wav.append("data");
    u32(dataSize);
    // Zero bytes are silence in signed 16-bit PCM.
    wav.append(QByteArray(dataSize, '\0'));
    return wav;
}
}  // namespace

class TestAudioPlayback : public QObject {
    Q_OBJECT
  private slots:
    // A fresh play notifies twice: once with playing false while the old state is reset, then with
    // true once resume has run.
    void aNewTrackStopsSetsTheSourceAndPlays() {
        auto [player, audio] = make();
        QList<bool> playingSeen;
        connect(audio.get(), &AudioPlaybackProvider::changed,
                [&, a = audio.get()] { playingSeen << a->isPlaying(); });
        runTask(audio->play("a", "a.ogg", "https://files.test/a"));
        QCOMPARE(player->calls, startA);
        QCOMPARE(playingSeen, QList<bool>({false, true}));
        QCOMPARE(audio->currentTrackId(), std::optional<QString>("a"));
        QCOMPARE(audio->currentTrackName(), std::optional<QString>("a.ogg"));
        QVERIFY(audio->isVisible());
    }

    // A play of the already loaded id ignores the URL and toggles instead: the second call pauses
    // and the third resumes. Neither adds a stop or setSource, and the reported 5 s position is
    // kept.
    void playingTheLoadedTrackToggles() {
        auto [player, audio] = make();
        runTask(audio->play("a", "a.ogg", "https://files.test/a"));
        emit player->positionChanged(5s);
        runTask(audio->play("a", "a.ogg", "ignored"));
        QVERIFY(!audio->isPlaying());
        runTask(audio->play("a", "a.ogg", "ignored"));
        QVERIFY(audio->isPlaying());
        QCOMPARE(player->calls, startA + QStringList({"pause", "resume"}));
        QCOMPARE(audio->position(), 5000ms);
    }

    // The handler is connected after track a reported its duration and position. Its first entry
    // shows that switching resets both to zero before b reports anything. calls.mid(3) skips the
    // three calls of startA.
    void anotherTrackReplacesTheLoadedOne() {
        auto [player, audio] = make();
        runTask(audio->play("a", "a.ogg", "https://files.test/a"));
        emit player->durationChanged(60s);
        emit player->positionChanged(5s);
        QList<std::pair<qint64, qint64>> times;
        connect(audio.get(), &AudioPlaybackProvider::changed, [&, a = audio.get()] {
            times.append({a->position().count(), a->duration().count()});
        });
        runTask(audio->play("b", "b.mp3", "https://files.test/b"));
        QCOMPARE(player->calls.mid(3),
                 QStringList({"stop", "setSource https://files.test/b", "resume"}));
        QCOMPARE(times.value(0), std::make_pair(qint64(0), qint64(0)));
        QCOMPARE(audio->currentTrackName(), std::optional<QString>("b.mp3"));
        QVERIFY(audio->isPlaying());
    }

    // Completion keeps the track loaded and the bar visible, with the position back at zero.
    // Playing it again therefore only resumes, while dismiss clears the id and name and ends with
    // a stop.
    void aFinishedTrackStaysLoaded() {
        auto [player, audio] = make();
        runTask(audio->play("a", "a.ogg", "https://files.test/a"));
        emit player->positionChanged(59s);
        emit player->completed();
        QVERIFY(!audio->isPlaying());
        QCOMPARE(audio->position(), 0ms);
        QVERIFY(audio->isVisible());
        runTask(audio->play("a", "a.ogg", "https://files.test/a"));
        QCOMPARE(player->calls, startA + QStringList{"resume"});
        QVERIFY(audio->isPlaying());
        runTask(audio->dismiss());
        QVERIFY(!audio->isVisible() && !audio->isPlaying() && !audio->currentTrackId());
        QVERIFY(!audio->currentTrackName());
        QCOMPARE(player->calls.last(), QString("stop"));
    }

    // In the first three rows one player call throws, and its message follows "Exception: " in the
    // log. In the last row nothing throws, and the player later emits a stopped state and then an
    // error.
    void aTrackThatCannotStart_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("reported");  // the player's later error report
        QTest::addColumn<QString>("line");
        QTest::newRow("stop throws") << "stop"
                                     << ""
                                     << "Exception: stop failed";
        QTest::newRow("setSource throws") << "setSource"
                                          << ""
                                          << "Exception: setSource failed";
        QTest::newRow("resume throws") << "resume"
                                       << ""
                                       << "Exception: resume failed";
        QTest::newRow("the player reports an error") << ""
                                                     << "Could not open resource"
                                                     << "Could not open resource";
    }
    // In every row exactly one log line is written, and the track stays loaded and visible but not
    // playing.
    void aTrackThatCannotStart() {
        QFETCH(QString, failing);
        QFETCH(QString, reported);
        QFETCH(QString, line);
        auto [player, audio] = make();
        // An empty name matches no call, so in the last row the start itself succeeds.
        player->failing << failing;
        LogCapture log;
        runTask(audio->play("a", "a.ogg", "https://files.test/a"));
        if (!reported.isEmpty()) {
            emit player->stateChanged(MediaPlayer::State::stopped);
            emit player->errorOccurred(reported);
        }
        QCOMPARE(log.lines(), QStringList("Error playing audio track: " + line));
        QVERIFY(!audio->isPlaying());
        QVERIFY(audio->isVisible());
        QCOMPARE(audio->currentTrackName(), std::optional<QString>("a.ogg"));
    }

    // resume is held so that the error arrives while play still awaits it. When resume then
    // completes, the provider must stay not playing and log only once.
    void anErrorDuringTheStartIsNotTakenForPlaying() {
        auto [player, audio] = make();
        player->holdNext << "resume";
        LogCapture log;
        auto starting = audio->play("a", "a.ogg", "https://files.test/a");
        QVERIFY(QTest::qWaitFor([&] { return player->heldCount() == 1; }, 5000));
        emit player->errorOccurred("no decoder");
        player->release();
        runTask(std::move(starting));
        QVERIFY(!audio->isPlaying());
        QCOMPARE(log.lines().size(), 1);
    }

    // The first play is held at its stop while the second runs to the end. After release the first
    // must not go on to load a, so only b's source appears and b stays current.
    void twoQuickPlaysEndOnTheSameTrack() {
        auto [player, audio] = make();
        player->holdNext << "stop";
        auto first = audio->play("a", "a.ogg", "https://files.test/a");
        QCOMPARE(player->heldCount(), 1);
        runTask(audio->play("b", "b.mp3", "https://files.test/b"));
        player->release();
        runTask(std::move(first));
        QCOMPARE(player->calls,
                 QStringList({"stop", "stop", "setSource https://files.test/b", "resume"}));
        QCOMPARE(audio->currentTrackId(), std::optional<QString>("b"));
        QVERIFY(audio->isPlaying());
    }

    // The dismissal's stop is recorded after the held setSource. The resumed start must then skip
    // its resume, leaving the bar hidden and nothing playing.
    void aDismissalDuringTheStartWins() {
        auto [player, audio] = make();
        player->holdNext << "setSource";
        auto starting = audio->play("a", "a.ogg", "https://files.test/a");
        runTask(audio->dismiss());
        player->release();
        runTask(std::move(starting));
        QCOMPARE(player->calls, QStringList({"stop", "setSource https://files.test/a", "stop"}));
        QVERIFY(!audio->isVisible() && !audio->isPlaying());
    }

    // The bar closes while its stop is out and another track starts: that track keeps a bar
    // that can stop it.
    void aTrackStartedWhileTheBarClosesKeepsItsBar() {
        auto [player, audio] = make();
        runTask(audio->play("a", "a.ogg", "https://files.test/a"));
        // The dismissal's stop is held, so the bar is still closing when b starts. After the
        // release the dismissal must neither hide nor clear b.
        player->holdNext << "stop";
        auto closing = audio->dismiss();
        QCOMPARE(player->heldCount(), 1);
        runTask(audio->play("b", "b.mp3", "https://files.test/b"));
        player->release();
        runTask(std::move(closing));
        QCOMPARE(audio->currentTrackId(), std::optional<QString>("b"));
        QCOMPARE(audio->currentTrackName(), std::optional<QString>("b.mp3"));
        QVERIFY(audio->isVisible());
        QVERIFY(audio->isPlaying());
    }

    // seek sets the position and notifies at once, before the held player call returns. A
    // positionChanged that arrives afterwards still overrides it.
    void seekMovesThePositionBeforeThePlayerConfirms() {
        auto [player, audio] = make();
        runTask(audio->play("a", "a.ogg", "https://files.test/a"));
        player->holdNext << "seek";
        QSignalSpy changed(audio.get(), &AudioPlaybackProvider::changed);
        auto seeking = audio->seek(30s);
        QCOMPARE(audio->position(), 30000ms);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(player->calls.last(), QString("seek 30000"));
        emit player->positionChanged(29s);  // a report from before the seek: the last one wins
        QCOMPARE(audio->position(), 29000ms);
        player->release();
        runTask(std::move(seeking));
    }

    // From the point it is added, each row makes one player method throw.
    void playerFailuresStayInside_data() {
        QTest::addColumn<QString>("failing");
        QTest::newRow("pause") << "pause";
        QTest::newRow("resume") << "resume";
        QTest::newRow("seek") << "seek";
        QTest::newRow("stop") << "stop";
    }
    // Failures are swallowed. pause still reports not playing, resume reports playing only when it
    // did not throw, seek still sets 3 s, and dismiss still hides the bar and clears the track.
    void playerFailuresStayInside() {
        QFETCH(QString, failing);
        auto [player, audio] = make();
        runTask(audio->play("a", "a.ogg", "https://files.test/a"));
        player->failing << failing;
        runTask(audio->pause());
        QVERIFY(!audio->isPlaying());  // paused whatever the player said
        runTask(audio->resume());
        QCOMPARE(audio->isPlaying(), failing != "resume");
        runTask(audio->seek(3s));
        QCOMPARE(audio->position(), 3000ms);
        runTask(audio->dismiss());
        QVERIFY(!audio->isVisible() && !audio->currentTrackId());
    }

    // The state stream alone sets isPlaying, even with no track loaded, and a repeated equal state
    // does not notify again.
    void theStateStreamNotifiesOnlyChanges() {
        auto [player, audio] = make();
        QSignalSpy changed(audio.get(), &AudioPlaybackProvider::changed);
        emit player->stateChanged(MediaPlayer::State::playing);
        emit player->stateChanged(MediaPlayer::State::playing);
        QCOMPARE(changed.size(), 1);
        QVERIFY(audio->isPlaying());
        emit player->stateChanged(MediaPlayer::State::paused);
        QVERIFY(!audio->isPlaying());
        QCOMPARE(changed.size(), 2);
    }

    // After dispose, play and seek neither notify nor show the bar.
    void nothingHappensAfterDispose() {
        auto [player, audio] = make();
        audio->dispose();  // the player is released
        QSignalSpy changed(audio.get(), &AudioPlaybackProvider::changed);
        runTask(audio->play("a", "a.ogg", "https://files.test/a"));
        runTask(audio->seek(1s));
        QCOMPARE(changed.size(), 0);
        QVERIFY(!audio->isVisible());
    }

    // The QtMultimedia player on a file written here.
    void theRealPlayerPlaysAWav() {
        // Declared first so that it outlives the provider reading the file; it removes the file
        // when the test ends.
        QTemporaryDir dir;
        QFile file(dir.filePath("tone.wav"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(silentWav(300));
        file.close();
        // Default-constructed, so the provider makes its own player instead of a scripted one.
        AudioPlaybackProvider audio;
        LogCapture log;
        runTask(audio.play("f1", "tone.wav", QUrl::fromLocalFile(file.fileName()).toString()));
        // The duration arrives asynchronously, and 300 ms of samples must give a value in (0,
        // 1000] ms. Playback then ends by itself, and the position resets to zero as after any
        // completion.
        QTRY_VERIFY_WITH_TIMEOUT(audio.duration() > 0ms, 10000);
        QVERIFY(audio.duration() <= 1000ms);
        QTRY_VERIFY_WITH_TIMEOUT(!audio.isPlaying(), 10000);
        QCOMPARE(audio.position(), 0ms);
        QVERIFY(audio.isVisible());
        // The captured lines become the failure message, so any error text shows in the output.
        QVERIFY2(!log.contains("Error playing audio track"), qPrintable(log.lines().join('\n')));
    }
};

DUNAP_TEST_MAIN(TestAudioPlayback)
#include "tst_audio_playback.moc"

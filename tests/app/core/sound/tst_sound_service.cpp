#include <QFile>
#include <QtTest>
#include <functional>

#include "core/sound/sound_effect_player.h"
#include "core/sound/sound_service.h"
#include "core/utils/assets.h"
#include "support/async_test.h"
#include "support/fake_audio_player.h"
#include "support/log_capture.h"
#include "support/test_environment.h"

using Play = std::function<QCoro::Task<bool>(SoundService&)>;

namespace {

// Counts the posted events it receives: one posted before a call and received during it
// means the call ran the event loop.
class PostedEventProbe : public QObject {
  public:
    int received = 0;
    bool event(QEvent* event) override {
        if (event->type() != QEvent::User) return QObject::event(event);
        ++received;
        return true;
    }
};

}  // namespace

Q_DECLARE_METATYPE(Play)

class TestSoundService : public QObject {
    Q_OBJECT

    FakeAudioPlayer* _player = nullptr;
    std::unique_ptr<SoundService> _sounds;

    QString asset(const QString& name) const {
        return Assets::path(QStringLiteral("assets/") + name);
    }

  private slots:
    void init() {
        auto player = std::make_unique<FakeAudioPlayer>();
        _player = player.get();
        _sounds = std::make_unique<SoundService>(std::move(player));
    }

    void cleanup() { _sounds.reset(); }

    void operations_data() {
        QTest::addColumn<Play>("play");
        QTest::addColumn<QString>("name");
        QTest::newRow("mute") << Play(&SoundService::playMute) << "sounds/mute.wav";
        QTest::newRow("unmute") << Play(&SoundService::playUnmute) << "sounds/unmute.wav";
        QTest::newRow("deafen") << Play(&SoundService::playDeafen) << "sounds/deafen.wav";
        QTest::newRow("undeafen") << Play(&SoundService::playUndeafen) << "sounds/undeafen.wav";
        QTest::newRow("joined") << Play(&SoundService::playJoined) << "sounds/joined.wav";
        QTest::newRow("left") << Play(&SoundService::playLeft) << "sounds/left.wav";
    }

    void operations() {
        QFETCH(Play, play);
        QFETCH(QString, name);
        QVERIFY(runTask(play(*_sounds)));
        QCOMPARE(_player->calls,
                 (QStringList{"releaseMode stop", "volume 0.85", "play " + asset(name)}));
    }

    void newSoundStopsThePrevious() {
        QVERIFY(runTask(_sounds->playMute()));
        _player->calls.clear();
        QVERIFY(runTask(_sounds->playJoined()));
        QCOMPARE(_player->calls, (QStringList{"releaseMode stop", "stop", "volume 0.85",
                                              "play " + asset("sounds/joined.wav")}));
    }

    void failureIsPrintedAndYieldsFalse() {
        _player->failWith = QStringLiteral("file not found");
        LogCapture log;
        QCOMPARE(runTask(_sounds->playLeft()), false);
        QCOMPARE(
            log.lines(),
            QStringList{"SoundService error playing sounds/left.wav: Exception: file not found"});
        // The next sound still plays.
        _player->failWith.clear();
        QVERIFY(runTask(_sounds->playUnmute()));
    }

    // The real player refuses a file that is not there without touching an audio device.
    void realPlayerMissingFile() {
        QTemporaryDir empty;
        Assets::setRootDirForTesting(empty.path());
        SoundService sounds;
        LogCapture log;
        const bool played = runTask(sounds.playMute());
        Assets::setRootDirForTesting(QString());
        QCOMPARE(played, false);
        QVERIFY(
            log.contains(QStringLiteral("SoundService error playing sounds/mute.wav: Exception: "
                                        "file not found: ") +
                         empty.path()));
    }

    // A player that goes away while its sound loads ends the playing task instead of leaving
    // it waiting for good.
    void realPlayerDestroyedWhileLoading() {
        auto player = std::make_unique<SoundEffectPlayer>();
        auto playing = player->play(asset(QStringLiteral("sounds/mute.wav")));
        QVERIFY(!playing.isReady());
        player.reset();
        QVERIFY_THROWS_NO_EXCEPTION(runTask(std::move(playing)));
    }

    // The real player goes without running the event loop, whatever its sound is doing: no
    // posted event is delivered during its destructor, the sound's task ends, and
    // the process exits cleanly afterwards (the sanitizers' leak and thread checks at exit).
    void realPlayerGoesWithoutRunningTheLoop_data() {
        // A sound played to its start, then one whose sample is still loading (each loading
        // one a file no earlier test loaded, so it cannot come from Qt's sample cache).
        QTest::addColumn<QString>("started");
        QTest::addColumn<QString>("loading");
        QTest::newRow("never played") << ""
                                      << "";
        QTest::newRow("sample loading") << ""
                                        << "sounds/joined.wav";
        QTest::newRow("sound started") << "sounds/mute.wav"
                                       << "";
        QTest::newRow("another sample loading after a sound started") << "sounds/unmute.wav"
                                                                      << "sounds/left.wav";
    }
    void realPlayerGoesWithoutRunningTheLoop() {
        QFETCH(QString, started);
        QFETCH(QString, loading);
        auto player = std::make_unique<SoundEffectPlayer>();
        std::optional<QCoro::Task<void>> playing;
        if (!started.isEmpty()) QVERIFY_THROWS_NO_EXCEPTION(runTask(player->play(asset(started))));
        if (!loading.isEmpty()) {
            playing.emplace(player->play(asset(loading)));
            QVERIFY(!playing->isReady());
        }

        PostedEventProbe probe;
        QCoreApplication::postEvent(&probe, new QEvent(QEvent::User));
        player.reset();
        QCOMPARE(probe.received, 0);
        QCoreApplication::sendPostedEvents(&probe);
        QCOMPARE(probe.received, 1);

        if (playing) QVERIFY_THROWS_NO_EXCEPTION(runTask(std::move(*playing), 1000));
    }

    // The shipped files: short PCM WAVs, each one different.
    void shippedSounds() {
        QSet<QByteArray> seen;
        for (const char* name : {"mute", "unmute", "deafen", "undeafen", "joined", "left"}) {
            QFile file(asset(QStringLiteral("sounds/%1.wav").arg(QLatin1String(name))));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            const QByteArray data = file.readAll();
            QVERIFY(data.size() > 44);
            QCOMPARE(data.left(4), QByteArray("RIFF"));
            QCOMPARE(data.mid(8, 8), QByteArray("WAVEfmt "));
            QCOMPARE(data.mid(20, 2), QByteArray("\x01\x00", 2));  // PCM
            const double seconds = (data.size() - 44) / 2.0 / 44100.0;
            QVERIFY2(seconds > 0.1 && seconds < 1.0, qPrintable(QString::number(seconds)));
            QVERIFY(!seen.contains(data));
            seen.insert(data);
        }
    }
};

DUNAP_TEST_MAIN(TestSoundService)
#include "tst_sound_service.moc"

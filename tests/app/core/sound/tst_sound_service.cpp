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
        QVERIFY_THROWS_NO_EXCEPTION(runTask(std::move(playing), 1000));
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

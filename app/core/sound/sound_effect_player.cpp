#include "core/sound/sound_effect_player.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <chrono>

#include "core/utils/async_event.h"
#include "core/utils/errors.h"

using namespace std::chrono_literals;

namespace {

// Waits for the effect's next status, its destruction or the end of `limit`; false only when
// the time ran out. QCoro's signal awaiter would wait for good once the effect is gone: its
// wake-up and its time limit both die with the effect.
QCoro::Task<bool> nextStatus(QPointer<QSoundEffect> effect, std::chrono::milliseconds limit) {
    if (!effect) co_return true;
    AsyncEvent woken;
    bool timedOut = false;
    // Ends the connections with this frame, before what they point at goes.
    QObject scope;
    QObject::connect(effect.data(), &QSoundEffect::statusChanged, &scope,
                     [&woken] { woken.set(); });
    QObject::connect(effect.data(), &QObject::destroyed, &scope, [&woken] { woken.set(); });
    QTimer limitTimer;
    limitTimer.setSingleShot(true);
    QObject::connect(&limitTimer, &QTimer::timeout, &scope, [&woken, &timedOut] {
        if (woken.isSet()) return;
        timedOut = true;
        woken.set();
    });
    limitTimer.start(limit);
    co_await woken;
    co_return !timedOut;
}

}  // namespace

SoundEffectPlayer::SoundEffectPlayer() = default;

SoundEffectPlayer::~SoundEffectPlayer() {
    // A sound still waiting for its sample ends without playing.
    ++_generation;
    QSoundEffect* effect = _effect.data();
    if (!effect) return;
    if (effect->status() != QSoundEffect::Loading) {
        delete effect;
        return;
    }
    // Qt loads the sample on a thread of its own that goes on after the effect is gone; a
    // process that exits during that load can hang in Qt's own exit. The effect moves to a
    // thread that deletes it once the load has ended, and that thread is joined: the load is
    // short, and nothing runs on this thread meanwhile.
    _effect.clear();
    auto* reaper = QThread::create([effect] {
        QEventLoop loop;
        QObject::connect(effect, &QSoundEffect::statusChanged, &loop, [effect, &loop] {
            if (effect->status() != QSoundEffect::Loading) loop.quit();
        });
        if (effect->status() == QSoundEffect::Loading) loop.exec();
        delete effect;
    });
    reaper->setObjectName(QStringLiteral("SoundEffectReaper"));
    effect->moveToThread(reaper);
    reaper->start();
    if (reaper->wait(QDeadlineTimer(5s))) {
        delete reaper;
    } else {
        // A load still going after that long: its thread is let go and goes when it ends.
        QObject::connect(reaper, &QThread::finished, reaper, &QObject::deleteLater);
        if (reaper->isFinished()) delete reaper;
    }
}

// Made with the first sound: the effect brings up the audio device and the media framework
// behind it, which nothing before a voice action needs (the sign-in page plays no sound).
QSoundEffect* SoundEffectPlayer::madeEffect() {
    if (!_made) {
        _made = true;
        _effect = new QSoundEffect;
        _effect->setLoopCount(1);
        _effect->setVolume(_volume);
    }
    return _effect;
}

void SoundEffectPlayer::setReleaseMode(ReleaseMode) {
    // One loop: at its end the effect stops and keeps its sample loaded.
    if (_effect) _effect->setLoopCount(1);
}

bool SoundEffectPlayer::isPlayingOrPaused() const {
    return _effect && _effect->isPlaying();
}

void SoundEffectPlayer::stop() {
    if (_effect) _effect->stop();
}

void SoundEffectPlayer::setVolume(double volume) {
    _volume = static_cast<float>(volume);
    if (_effect) _effect->setVolume(_volume);
}

QCoro::Task<void> SoundEffectPlayer::play(QString filePath) {
    const QString notFound = QStringLiteral("file not found: ") + filePath;
    const QString failed = QStringLiteral("cannot decode ") + filePath;
    const QString timedOut = QStringLiteral("loading timed out: ") + filePath;
    if (!QFileInfo(filePath).isFile()) throw AppException(notFound);
    QPointer<QSoundEffect> effect = madeEffect();
    if (!effect) throw AppException(failed);
    const quint64 generation = ++_generation;
    const QUrl source = QUrl::fromLocalFile(filePath);
    if (effect->source() != source) effect->setSource(source);
    while (effect && effect->status() == QSoundEffect::Loading) {
        if (!co_await nextStatus(effect, 2s)) {
            // The player is going and waited for this load: not a failure of the sound.
            if (generation != _generation) co_return;
            throw AppException(timedOut);
        }
    }
    // A newer sound took the player while this one loaded.
    if (!effect || generation != _generation) co_return;
    if (effect->status() == QSoundEffect::Error) throw AppException(failed);
    effect->play();
}

#include "core/sound/sound_effect_player.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QUrl>
#include <chrono>

#include "core/utils/errors.h"

using namespace std::chrono_literals;

SoundEffectPlayer::SoundEffectPlayer() : _effect(new QSoundEffect) {}

SoundEffectPlayer::~SoundEffectPlayer() {
    delete _effect.data();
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
    if (_effect) _effect->setVolume(static_cast<float>(volume));
}

QCoro::Task<void> SoundEffectPlayer::play(const QString& filePath) {
    const QString notFound = QStringLiteral("file not found: ") + filePath;
    const QString failed = QStringLiteral("cannot decode ") + filePath;
    const QString timedOut = QStringLiteral("loading timed out: ") + filePath;
    if (!QFileInfo(filePath).isFile()) throw AppException(notFound);
    if (!_effect) throw AppException(failed);
    const quint64 generation = ++_generation;
    const QUrl source = QUrl::fromLocalFile(filePath);
    QPointer<QSoundEffect> effect = _effect;
    if (effect->source() != source) effect->setSource(source);
    while (effect && effect->status() == QSoundEffect::Loading) {
        if (!co_await qCoro(effect.data(), &QSoundEffect::statusChanged, 2s))
            throw AppException(timedOut);
    }
    // A newer sound took the player while this one loaded.
    if (!effect || generation != _generation) co_return;
    if (effect->status() == QSoundEffect::Error) throw AppException(failed);
    effect->play();
}

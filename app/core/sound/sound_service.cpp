/*
 * Plays each interface sound by resolving its file under the assets folder and handing it to the
 * single AudioPlayer, after stopping any sound still playing. Every failure is logged and returned
 * as false, never thrown.
 */
#include "core/sound/sound_service.h"

#include <QDebug>

#include "core/sound/sound_effect_player.h"
#include "core/utils/assets.h"
#include "core/utils/errors.h"

// By default the player is the QSoundEffect one; the second constructor lets tests pass a fake.
SoundService::SoundService() : SoundService(std::make_unique<SoundEffectPlayer>()) {}

SoundService::SoundService(std::unique_ptr<AudioPlayer> player) : _player(std::move(player)) {}

SoundService::~SoundService() = default;

QCoro::Task<bool> SoundService::playMute() {
    return _playSound(QStringLiteral("sounds/mute.wav"));
}
QCoro::Task<bool> SoundService::playUnmute() {
    return _playSound(QStringLiteral("sounds/unmute.wav"));
}
QCoro::Task<bool> SoundService::playDeafen() {
    return _playSound(QStringLiteral("sounds/deafen.wav"));
}
QCoro::Task<bool> SoundService::playUndeafen() {
    return _playSound(QStringLiteral("sounds/undeafen.wav"));
}
QCoro::Task<bool> SoundService::playJoined() {
    return _playSound(QStringLiteral("sounds/joined.wav"));
}
QCoro::Task<bool> SoundService::playLeft() {
    return _playSound(QStringLiteral("sounds/left.wav"));
}

QCoro::Task<bool> SoundService::_playSound(QString name) {
    const QString path = Assets::path(QStringLiteral("assets/") + name);
    const QString prefix =
        QStringLiteral("SoundService error playing ") + name + QStringLiteral(": ");
    try {
        _player->setReleaseMode(AudioPlayer::ReleaseMode::stop);
        // Stopping first makes a new sound cut off the previous one instead of overlapping it.
        if (_player->isPlayingOrPaused()) _player->stop();
        _player->setVolume(0.85);
        // The await rethrows player errors, such as a missing or undecodable file, so they reach
        // the catch below.
        co_await _player->play(path);
    } catch (...) {
        // The exception is logged and swallowed, so callers see only false.
        qDebug().noquote() << prefix + currentExceptionText();
        co_return false;
    }
    co_return true;
}

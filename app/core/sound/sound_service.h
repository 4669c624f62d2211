#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

#include "core/sound/audio_player.h"

// The six short interface sounds of the voice features, all through one player: a new sound
// cuts off the one still playing. Each operation yields false when the sound failed.
class SoundService {
  public:
    SoundService();
    explicit SoundService(std::unique_ptr<AudioPlayer> player);
    ~SoundService();

    QCoro::Task<bool> playMute();
    QCoro::Task<bool> playUnmute();
    QCoro::Task<bool> playDeafen();
    QCoro::Task<bool> playUndeafen();
    QCoro::Task<bool> playJoined();
    QCoro::Task<bool> playLeft();

  private:
    // `name` is relative to the "assets/" folder, e.g. "sounds/mute.wav".
    QCoro::Task<bool> _playSound(QString name);

    std::unique_ptr<AudioPlayer> _player;
};

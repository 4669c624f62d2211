/*
 * An AudioPlayer over one QSoundEffect, made lazily on the first play.
 */
#pragma once

#include <QPointer>
#include <QSoundEffect>

#include "core/sound/audio_player.h"

// AudioPlayer over one QSoundEffect (short uncompressed sounds, low latency).
class SoundEffectPlayer : public AudioPlayer {
  public:
    SoundEffectPlayer();
    ~SoundEffectPlayer() override;

    void setReleaseMode(ReleaseMode mode) override;
    bool isPlayingOrPaused() const override;
    void stop() override;
    void setVolume(double volume) override;
    QCoro::Task<void> play(QString filePath) override;

  private:
    QSoundEffect* madeEffect();

    QPointer<QSoundEffect> _effect;
    bool _made = false;
    float _volume = 1.0f;
    // Raised by each play and by the destructor; a waiting play that sees a different value ends
    // without playing.
    quint64 _generation = 0;
};

#pragma once

#include <QStringList>

#include "core/sound/audio_player.h"
#include "core/utils/errors.h"

// Records each call as a line ("stop", "volume 0.85", "play <path>"); plays forever until
// stopped. `failWith` makes the next calls to play fail with that message.
class FakeAudioPlayer : public AudioPlayer {
  public:
    QStringList calls;
    bool playing = false;
    QString failWith;

    void setReleaseMode(ReleaseMode) override { calls << QStringLiteral("releaseMode stop"); }
    bool isPlayingOrPaused() const override { return playing; }
    void stop() override {
        calls << QStringLiteral("stop");
        playing = false;
    }
    void setVolume(double volume) override {
        calls << QStringLiteral("volume ") + QString::number(volume);
    }
    QCoro::Task<void> play(QString filePath) override {
        const QString failure = failWith;
        if (!failure.isEmpty()) throw AppException(failure);
        calls << QStringLiteral("play ") + filePath;
        playing = true;
        co_return;
    }
};

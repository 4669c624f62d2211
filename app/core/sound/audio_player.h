#pragma once

#include <QCoroTask>
#include <QString>

// The one platform audio player the interface sounds go through; tests use a fake.
class AudioPlayer {
  public:
    enum class ReleaseMode { stop };  // at its end a sound stops and stays loaded

    virtual ~AudioPlayer() = default;
    virtual void setReleaseMode(ReleaseMode mode) = 0;
    virtual bool isPlayingOrPaused() const = 0;
    virtual void stop() = 0;
    virtual void setVolume(double volume) = 0;  // 1.0 is full volume
    // Loads the file and starts it; throws when it cannot be played.
    virtual QCoro::Task<void> play(QString filePath) = 0;
};

#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>

// The platform's player for audio from an address (attachments), as the application-wide
// playback holder uses it. Operations may throw; a source that cannot be played is reported
// later through errorOccurred. Tests use a scripted player.
class MediaPlayer : public QObject {
    Q_OBJECT
  public:
    enum class State { stopped, playing, paused };
    using Duration = std::chrono::milliseconds;

    using QObject::QObject;
    ~MediaPlayer() override = default;

    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<void> setSource(QUrl source) = 0;
    // Starts or continues playing the loaded source.
    virtual QCoro::Task<void> resume() = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual QCoro::Task<void> seek(Duration position) = 0;

  signals:
    void stateChanged(MediaPlayer::State state);
    void durationChanged(MediaPlayer::Duration duration);
    void positionChanged(MediaPlayer::Duration position);
    void completed();
    void errorOccurred(const QString& error);
};

#pragma once

#include <QAudioOutput>
#include <QMediaPlayer>

#include "core/sound/media_player.h"

// MediaPlayer over QtMultimedia. QMediaPlayer reports failures as errorOccurred, never by
// throwing, so the operations here only pass the call on.
class QtMediaPlayer : public MediaPlayer {
    Q_OBJECT
  public:
    explicit QtMediaPlayer(QObject* parent = nullptr);

    QCoro::Task<void> stop() override;
    QCoro::Task<void> setSource(QUrl source) override;
    QCoro::Task<void> resume() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> seek(Duration position) override;

  private:
    QMediaPlayer _player;
    QAudioOutput _output;
};

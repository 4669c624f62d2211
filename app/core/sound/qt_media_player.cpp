/*
 * Adapts a QMediaPlayer and its own QAudioOutput to MediaPlayer. The constructor relays Qt's
 * playback-state, duration, position, end-of-media and error signals as MediaPlayer signals,
 * turning millisecond counts into Duration. Each operation passes the call to the Qt player and
 * completes at once.
 */
#include "core/sound/qt_media_player.h"

QtMediaPlayer::QtMediaPlayer(QObject* parent) : MediaPlayer(parent) {
    // In Qt 6 a player makes sound only through an attached audio output. Both are members, so the
    // output lives as long as the player.
    _player.setAudioOutput(&_output);
    connect(&_player, &QMediaPlayer::playbackStateChanged, this,
            [this](QMediaPlayer::PlaybackState state) {
                switch (state) {
                    case QMediaPlayer::PlayingState:
                        emit stateChanged(State::playing);
                        break;
                    case QMediaPlayer::PausedState:
                        emit stateChanged(State::paused);
                        break;
                    case QMediaPlayer::StoppedState:
                        emit stateChanged(State::stopped);
                        break;
                }
            });
    connect(&_player, &QMediaPlayer::durationChanged, this,
            [this](qint64 ms) { emit durationChanged(Duration(ms)); });
    connect(&_player, &QMediaPlayer::positionChanged, this,
            [this](qint64 ms) { emit positionChanged(Duration(ms)); });
    // Only EndOfMedia is relayed, as completed; loading, buffering and other statuses are not
    // passed on.
    connect(&_player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::EndOfMedia) emit completed();
            });
    // The Qt error code is dropped; listeners get only its text.
    connect(&_player, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& text) { emit errorOccurred(text); });
}

QCoro::Task<void> QtMediaPlayer::stop() {
    _player.stop();
    co_return;
}

QCoro::Task<void> QtMediaPlayer::setSource(QUrl source) {
    _player.setSource(source);
    co_return;
}

QCoro::Task<void> QtMediaPlayer::resume() {
    _player.play();
    co_return;
}

QCoro::Task<void> QtMediaPlayer::pause() {
    _player.pause();
    co_return;
}

QCoro::Task<void> QtMediaPlayer::seek(Duration position) {
    // Duration is already in milliseconds, the unit setPosition takes.
    _player.setPosition(position.count());
    co_return;
}

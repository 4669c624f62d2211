#pragma once

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "core/sound/media_player.h"

// The one audio player of the application for audio attachments: at most one track is loaded,
// so starting another stops the previous one. The shell's player bar shows the loaded track
// while isVisible(). Operations never fail towards the caller. Every change ends with
// changed().
class AudioPlaybackProvider : public QObject {
    Q_OBJECT
  public:
    using Duration = MediaPlayer::Duration;

    // Without a player, the QtMultimedia one.
    explicit AudioPlaybackProvider(std::unique_ptr<MediaPlayer> player = nullptr,
                                   QObject* parent = nullptr);
    ~AudioPlaybackProvider() override;

    // The loaded track: the attachment's file id and file name.
    const std::optional<QString>& currentTrackId() const { return _currentTrackId; }
    const std::optional<QString>& currentTrackName() const { return _currentTrackName; }
    bool isPlaying() const { return _isPlaying; }
    Duration position() const { return _position; }
    Duration duration() const { return _duration; }
    bool isVisible() const { return _isVisible; }

    // Loads and plays a new track, or toggles the loaded one (the address is then not used).
    QCoro::Task<void> play(QString trackId, QString trackName, QString url);
    QCoro::Task<void> pause();
    QCoro::Task<void> resume();
    // Moves the position at once, before the player confirms it.
    QCoro::Task<void> seek(Duration position);
    // Stops and unloads; hides the bar.
    QCoro::Task<void> dismiss();

    // Ends the subscriptions and releases the player.
    void dispose();

  signals:
    void changed();

  private:
    void _initListeners();
    void _logFailure(const QString& error);

    std::unique_ptr<MediaPlayer> _player;
    QList<QMetaObject::Connection> _subscriptions;
    std::optional<QString> _currentTrackId;
    std::optional<QString> _currentTrackName;
    bool _isPlaying = false;
    Duration _position{0};
    Duration _duration{0};
    bool _isVisible = false;
    // Moves on with every new track and every dismissal: a start overtaken by another one
    // leaves the player alone, so the player and the bar show the same track.
    quint64 _playRequest = 0;
    bool _startFailed = false;
};

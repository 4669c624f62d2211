/*
 * Wraps one MediaPlayer and mirrors its state (playing flag, position, duration, loaded track)
 * into fields that views read after `changed()`. Player signals update those fields through the
 * connections made in `_initListeners`. The coroutines `play`, `pause`, `resume`, `seek` and
 * `dismiss` drive the player and set the fields after each await. `_playRequest` counts starts and
 * dismissals, so an await that has been overtaken leaves the state alone. A QPointer catches the
 * provider being destroyed while an await is out. After `dispose`, every operation returns at once
 * because `_player` is null.
 */
#include "features/chat/state/audio_playback_provider.h"

#include <QDebug>
#include <QPointer>

#include "core/sound/qt_media_player.h"
#include "core/utils/errors.h"

AudioPlaybackProvider::AudioPlaybackProvider(std::unique_ptr<MediaPlayer> player, QObject* parent)
    : QObject(parent), _player(player ? std::move(player) : std::make_unique<QtMediaPlayer>()) {
    _initListeners();
}

AudioPlaybackProvider::~AudioPlaybackProvider() {
    dispose();
}

void AudioPlaybackProvider::dispose() {
    for (const auto& subscription : std::as_const(_subscriptions)) disconnect(subscription);
    _subscriptions.clear();
    // Bumping the request counter makes any `play` or `dismiss` still awaiting see itself as stale
    // and stop before touching the state.
    ++_playRequest;
    _player.reset();
}

void AudioPlaybackProvider::_initListeners() {
    MediaPlayer* player = _player.get();
    _subscriptions << connect(player, &MediaPlayer::stateChanged, this,
                              [this](MediaPlayer::State state) {
                                  const bool playing = state == MediaPlayer::State::playing;
                                  // Every state other than playing counts as not playing, and
                                  // `changed()` fires only when the flag actually flips.
                                  if (playing == _isPlaying) return;
                                  _isPlaying = playing;
                                  emit changed();
                              });
    _subscriptions << connect(player, &MediaPlayer::durationChanged, this, [this](Duration d) {
        _duration = d;
        emit changed();
    });
    _subscriptions << connect(player, &MediaPlayer::positionChanged, this, [this](Duration p) {
        _position = p;
        emit changed();
    });
    _subscriptions << connect(player, &MediaPlayer::completed, this, [this] {
        // The track stays loaded; playing it again starts from the beginning.
        _isPlaying = false;
        _position = Duration(0);
        emit changed();
    });
    _subscriptions << connect(player, &MediaPlayer::errorOccurred, this,
                              [this](const QString& error) {
                                  // The flag is reset at the start of each `play`. A `play` still
                                  // awaiting `resume` then sees it and does not mark the track as
                                  // playing.
                                  _startFailed = true;
                                  _logFailure(error);
                                  if (!_isPlaying) return;
                                  _isPlaying = false;
                                  emit changed();
                              });
}

void AudioPlaybackProvider::_logFailure(const QString& error) {
    qDebug().noquote() << QStringLiteral("Error playing audio track: ") + error;
}

QCoro::Task<void> AudioPlaybackProvider::play(QString trackId, QString trackName, QString url) {
    if (!_player) co_return;
    // The same id toggles between pause and resume, and the new url is ignored. The loaded track
    // keeps its position and duration.
    if (_currentTrackId && *_currentTrackId == trackId) {
        if (_isPlaying) {
            co_await pause();
        } else {
            co_await resume();
        }
        co_return;
    }
    // The fields are reset and the bar is shown before any await, so the bar displays the new
    // track at 0:00 while it loads.
    const quint64 request = ++_playRequest;
    _currentTrackId = trackId;
    _currentTrackName = trackName;
    _isVisible = true;
    _position = Duration(0);
    _duration = Duration(0);
    _startFailed = false;
    emit changed();

    QPointer<AudioPlaybackProvider> alive(this);
    // Captures by reference and checks both that the provider still exists and that no newer start
    // or dismissal happened. For example, play A takes request 1, and play B takes request 2
    // before A's setSource returns. A then sees 2 and returns without resuming the player.
    const auto current = [&] {
        return alive && request == _playRequest;
    };
    try {
        auto stopping = _player->stop();
        co_await std::move(stopping);
        if (!current()) co_return;
        auto loading = _player->setSource(QUrl(url));
        co_await std::move(loading);
        if (!current()) co_return;
        auto starting = _player->resume();
        co_await std::move(starting);
        // An error signalled during loading or starting sets `_startFailed`, so the track stays
        // shown as not playing.
        if (!current() || _startFailed) co_return;
        _isPlaying = true;
        emit changed();
    } catch (const std::exception& error) {
        // Only failures of the start that is still current are logged.
        if (current()) _logFailure(errorText(error));
    }
}

QCoro::Task<void> AudioPlaybackProvider::pause() {
    if (!_player) co_return;
    QPointer<AudioPlaybackProvider> alive(this);
    try {
        auto call = _player->pause();
        co_await std::move(call);
    } catch (const std::exception&) {
        // Shown as paused whatever the player said.
    }
    // The provider may have been destroyed during the await, so no field is touched then. A failed
    // pause still falls through to here.
    if (!alive) co_return;
    _isPlaying = false;
    emit changed();
}

QCoro::Task<void> AudioPlaybackProvider::resume() {
    if (!_player) co_return;
    QPointer<AudioPlaybackProvider> alive(this);
    try {
        auto call = _player->resume();
        co_await std::move(call);
    } catch (const std::exception&) {
        // A failed resume leaves the playing flag as it was and emits nothing.
        co_return;
    }
    if (!alive) co_return;
    _isPlaying = true;
    emit changed();
}

QCoro::Task<void> AudioPlaybackProvider::seek(Duration position) {
    if (!_player) co_return;
    // The position is set before the player is asked, so the bar jumps at once. Nothing runs after
    // the await, so no liveness check is needed.
    _position = position;
    emit changed();
    try {
        auto call = _player->seek(position);
        co_await std::move(call);
    } catch (const std::exception&) {
        // The player's own position updates correct the bar if it did not move.
    }
}

QCoro::Task<void> AudioPlaybackProvider::dismiss() {
    if (!_player) co_return;
    // The bump also turns away a `play` still loading, so that play does not start the player
    // again after this stop.
    const quint64 request = ++_playRequest;
    QPointer<AudioPlaybackProvider> alive(this);
    try {
        auto call = _player->stop();
        co_await std::move(call);
    } catch (const std::exception&) {
        // The bar is dismissed whatever the player said.
    }
    // A track started while the bar was closing keeps its bar, so it can be stopped.
    if (!alive || request != _playRequest) co_return;
    _currentTrackId.reset();
    _currentTrackName.reset();
    _isVisible = false;
    _isPlaying = false;
    _position = Duration(0);
    _duration = Duration(0);
    emit changed();
}

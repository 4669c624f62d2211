// Screen share, camera, stream watching, layout and spotlight.
#include <QDebug>

#include "core/network/signalr_service.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/errors.h"
#include "core/utils/ids.h"
#include "features/voice/state/voice_provider.h"

using livekit::TrackSource;

namespace {

void logVideoLine(const QString& line) {
    qDebug().noquote() << line;
}

// The name is lowercased before the test, so the match ignores case.
bool namesScreen(const livekit::TrackPublication& publication) {
    return publication.name().toLower().contains(QLatin1String("screen"));
}

// This is the message of the AppException raised when there is no local participant to publish
// with.
constexpr QLatin1StringView noLocalParticipant("not connected to a media room");

}  // namespace

// --- screen share ---

QCoro::Task<void> VoiceProvider::startScreenShare(bool captureAudio, ScreenSharePreset preset) {
    // When not connected, the call returns without changing anything, not even the preset.
    if (!isConnected()) co_return;
    // The preset is stored before the attempt, so it stays set even if the share then fails.
    _screenSharePreset = preset;
    const auto local = _localParticipant();
    try {
        // Without a local participant nothing could be published: that is a failure, never a
        // share announced to the hub.
        if (!local) throw AppException(noLocalParticipant);
        // This is set only when audio capture was asked for and the first try failed. Without
        // audio, the inner catch rethrows to the outer one.
        std::optional<QString> audioFailure;
        try {
            auto switching =
                local->setScreenShareEnabled(true, captureAudio,
                                             ScreenSharePresets::toCaptureOptions(
                                                 preset, captureAudio, _selectedDesktopSourceId));
            co_await std::move(switching);
        } catch (...) {
            if (!captureAudio) throw;
            audioFailure = currentExceptionText();
        }
        // This is the single video-only retry; its failure reaches the outer catch like any other.
        if (audioFailure) {
            logVideoLine(QStringLiteral("Screen share with audio failed (") + *audioFailure +
                         QStringLiteral("), retrying video-only..."));
            auto switching = local->setScreenShareEnabled(
                true, false,
                ScreenSharePresets::toCaptureOptions(preset, false, _selectedDesktopSourceId));
            co_await std::move(switching);
        }
    } catch (...) {
        // Any failure or cancellation leaves the share off and skips the hub update and the layout
        // change.
        logVideoLine(QStringLiteral("Screen share start failed or cancelled: ") +
                     currentExceptionText());
        _isScreenSharing = false;
        co_return;
    }
    // A successful share unpins the grid and spotlights the user's own id. _isLayoutManual is left
    // as it was.
    _isScreenSharing = true;
    _isGridPinned = false;
    _layoutMode = VoiceLayoutMode::spotlight;
    _spotlightUserId = _storage.getUserId();
    // The hub is told before the own entry changes, so the entry's mark follows only once that
    // call returns.
    co_await _signalR.updateVoiceState(_isMuted, _isDeafened, false, _isCameraEnabled, true);
    _updateLocalParticipantScreenShare(true);
    emit changed();
}

// Switches a source off; when that fails, tries once more. True when nothing of that source
// is published any more.
static QCoro::Task<bool> switchOff(std::shared_ptr<livekit::LocalParticipant> local,
                                   TrackSource source, QString failureLine) {
    // With no local participant, nothing can be published, so the source counts as off.
    if (!local) co_return true;
    // The lambda captures by reference, which holds only because every call is awaited inside this
    // frame.
    const auto attempt = [&]() -> QCoro::Task<void> {
        auto switching = source == TrackSource::ScreenShare ? local->setScreenShareEnabled(false)
                                                            : local->setCameraEnabled(false);
        co_await std::move(switching);
    };
    try {
        auto first = attempt();
        co_await std::move(first);
        // A first success is trusted without checking the publication.
        co_return true;
    } catch (...) {
        logVideoLine(failureLine + currentExceptionText());
    }
    try {
        auto second = attempt();
        co_await std::move(second);
    } catch (...) {
        // Judged below by whether the track is published after all.
    }
    // The second try's outcome is judged by whether the source is still published. If the call
    // threw but the track went away anyway, the result is still true.
    co_return !local->publication(source);
}

QCoro::Task<void> VoiceProvider::stopScreenShare() {
    if (!isConnected()) co_return;
    auto stopping = switchOff(_localParticipant(), TrackSource::ScreenShare,
                              QStringLiteral("Screen share stop failed: "));
    // Returns true once neither try left the screen share published.
    const bool stopped = co_await std::move(stopping);
    if (!stopped) {
        // Still published: the flag and the hub keep saying so.
        emit changed();
        co_return;
    }
    // The spotlight moves to the first other sharer in list order. With none, the layout is reset.
    _isScreenSharing = false;
    _updateLocalParticipantScreenShare(false);
    const QString ownId = _ownUserId();
    std::optional<QString> other;
    for (const VoiceStateDto& entry : std::as_const(_participants)) {
        if (!ids::exact(entry.userId, ownId) && entry.isScreenSharing) {
            other = entry.userId;
            break;
        }
    }
    if (other)
        _spotlightUserId = other;
    else
        _resetLayout();
    co_await _signalR.updateVoiceState(_isMuted, _isDeafened, false, _isCameraEnabled, false);
    emit changed();
}

// --- camera ---

QCoro::Task<void> VoiceProvider::toggleCamera() {
    if (!isConnected()) co_return;
    // The requested state is the opposite of the current flag.
    const bool enable = !_isCameraEnabled;
    const auto local = _localParticipant();
    if (enable) {
        try {
            if (!local) throw AppException(noLocalParticipant);
            livekit::CameraCaptureOptions options;
            options.cameraPosition = _cameraPosition;
            options.params = {{1280, 720}, {30, 1'700'000}};
            auto switching = local->setCameraEnabled(true, options);
            co_await std::move(switching);
            // The flag is set only after the publish completes, so a failure leaves it false.
            _isCameraEnabled = true;
        } catch (...) {
            logVideoLine(QStringLiteral("Camera toggle failed: ") + currentExceptionText());
            _isCameraEnabled = false;
            // Said on screen; the rest of the call (microphone, screen share) stays as it is.
            _raiseNotice(VoiceNotice::Kind::camera);
            emit changed();
            co_return;
        }
    } else {
        // The flag holds across the await. The localTrackUnpublished handler then does not take
        // this unpublish for an unasked camera stop.
        _isSwitchingCameraOff = true;
        auto stopping =
            switchOff(local, TrackSource::Camera, QStringLiteral("Camera toggle failed: "));
        const bool stopped = co_await std::move(stopping);
        _isSwitchingCameraOff = false;
        // When the camera is still published, its flag stays on and the hub is not told.
        if (!stopped) {
            emit changed();
            co_return;
        }
        _isCameraEnabled = false;
    }
    // Both branches that succeed reach here: the own entry, the automatic layout and then the hub
    // follow the new flag.
    _updateLocalParticipantCamera(_isCameraEnabled);
    if (!_isLayoutManual) _syncAutoLayoutMode();
    co_await _signalR.updateVoiceState(_isMuted, _isDeafened, false, _isCameraEnabled,
                                       _isScreenSharing);
    emit changed();
}

// The room unpublished the camera without being asked (the server took it down, or its capture
// stopped): the camera is off for the user, the others and the hub; the rest of the call goes on.
QCoro::Task<void> VoiceProvider::_cameraStopped() {
    // The flags and the own entry change before the hub is awaited, so the views show the stop at
    // once.
    _isCameraEnabled = false;
    _updateLocalParticipantCamera(false);
    if (!_isLayoutManual) _syncAutoLayoutMode();
    _raiseNotice(VoiceNotice::Kind::cameraStopped);
    emit changed();
    co_await _signalR.updateVoiceState(_isMuted, _isDeafened, false, false, _isScreenSharing);
}

// Only the first entry with exactly the own id is changed. Without one, nothing happens.
void VoiceProvider::_updateLocalParticipantScreenShare(bool sharing) {
    const QString ownId = _ownUserId();
    for (VoiceStateDto& entry : _participants) {
        if (ids::exact(entry.userId, ownId)) {
            VoiceStateDto copy = entry;
            copy.isScreenSharing = sharing;
            entry = copy;
            return;
        }
    }
}

// The own entry says what the own switches say, from the moment they change: the cards and
// the sidebar read the entry, the dock and the user bar the flags.
void VoiceProvider::_updateLocalParticipantMute() {
    // A negative index means the user has no entry yet, and nothing is changed.
    const int index = _indexOfUser(_ownUserId());
    if (index < 0) return;
    // A moderator's mute lifted by the channel-wide toggle leaves no entry of its own: the own
    // entry's mark follows the user's state, or the own card stays "muted" after an unmute.
    if (_participants[index].isMuted == _isMuted &&
        _participants[index].isDeafened == _isDeafened &&
        _participants[index].isServerMuted == _isServerMuted)
        return;
    VoiceStateDto copy = _participants[index];
    copy.isMuted = _isMuted;
    copy.isDeafened = _isDeafened;
    copy.isServerMuted = _isServerMuted;
    _participants[index] = copy;
}

// The entry is replaced even when unchanged, and nothing is emitted here; the callers emit.
void VoiceProvider::_updateLocalParticipantCamera(bool enabled) {
    const int index = _indexOfUser(_ownUserId());
    if (index < 0) return;
    VoiceStateDto copy = _participants[index];
    copy.isCameraEnabled = enabled;
    _participants[index] = copy;
}

// --- track lookup ---

std::shared_ptr<livekit::Participant> VoiceProvider::_findParticipant(const QString& id) const {
    // The own id is tried first and yields the local participant. Remote participants then match
    // by identity, name or sid, in that order.
    if (!_room) return nullptr;
    const std::optional<QString> ownId = _storage.getUserId();
    if (ownId && _matchesIdentity(*ownId, id)) return _room->localParticipant();
    for (const auto& participant : _room->remoteParticipants()) {
        if (_matchesIdentity(participant->identity(), id) ||
            _matchesIdentity(participant->name(), id) || _matchesIdentity(participant->sid(), id))
            return participant;
    }
    return nullptr;
}

std::shared_ptr<livekit::TrackPublication> VoiceProvider::_remoteScreenSharePublication(
    const livekit::RemoteParticipant& participant) const {
    // A publication with the screen-share source wins. Failing that, a remote video publication
    // named with "screen" is taken.
    if (auto publication = participant.publication(TrackSource::ScreenShare)) return publication;
    for (const auto& publication : participant.videoTrackPublications()) {
        if (publication->isRemote() &&
            (publication->source() == TrackSource::ScreenShare || namesScreen(*publication)))
            return publication;
    }
    return nullptr;
}

void VoiceProvider::_subscribeUnlessReceiving(
    const std::shared_ptr<livekit::TrackPublication>& publication) {
    const auto remote = std::dynamic_pointer_cast<livekit::RemoteTrackPublication>(publication);
    // Nothing is done for a publication that is not remote or that is already allowed and has a
    // track.
    if (!remote || (remote->isSubscriptionAllowed() && remote->track())) return;
    // Refused for its codec: asking again would only be refused again, at every refresh.
    if (remote->subscriptionError() != livekit::SubscriptionError::None) return;
    // The subscribe runs detached, so a getter that calls this returns at once.
    startDetached([](std::shared_ptr<livekit::RemoteTrackPublication> p) -> QCoro::Task<void> {
        try {
            co_await p->subscribe();
        } catch (...) {
            // The tile shows no video for it; nothing here the user could act on.
        }
    }(remote));
}

namespace {

std::shared_ptr<livekit::VideoTrack> videoOf(
    const std::shared_ptr<livekit::TrackPublication>& publication) {
    // A null publication, or one whose track is not video, gives null.
    return publication ? std::dynamic_pointer_cast<livekit::VideoTrack>(publication->track())
                       : nullptr;
}

}  // namespace

std::shared_ptr<livekit::VideoTrack> VoiceProvider::getCameraTrack(const QString& userId) const {
    // An empty id or no room gives no track.
    if (!_room || userId.isEmpty()) return nullptr;
    const auto participant = _findParticipant(userId);
    return participant ? videoOf(participant->publication(TrackSource::Camera)) : nullptr;
}

bool VoiceProvider::isVideoUndecodable(const QString& userId, TrackSource source) const {
    // This is true only for a remote publication of that source refused with CodecUnsupported.
    // Local, unknown or missing publications give false.
    if (!_room || userId.isEmpty()) return false;
    const auto participant = _findParticipant(userId);
    const auto publication = participant
                                 ? std::dynamic_pointer_cast<livekit::RemoteTrackPublication>(
                                       participant->publication(source))
                                 : nullptr;
    return publication &&
           publication->subscriptionError() == livekit::SubscriptionError::CodecUnsupported;
}

std::shared_ptr<livekit::VideoTrack> VoiceProvider::getScreenShareTrack(
    const QString& userId) const {
    if (!_room || userId.isEmpty()) return nullptr;
    const auto participant = _findParticipant(userId);
    if (!participant) {
        // An id the room does not know (a hub id spelt apart from the room's identity): the
        // first remote share the user watches.
        for (const auto& remote : _room->remoteParticipants()) {
            if (!isWatchingScreenShare(remote->identity())) continue;
            const auto publication = _remoteScreenSharePublication(*remote);
            if (!publication) continue;
            _subscribeUnlessReceiving(publication);
            if (auto track = videoOf(publication)) return track;
        }
        return nullptr;
    }
    // For a remote participant, either its identity or the asked id being unwatched hides the
    // share.
    if (!participant->isLocal() &&
        (!isWatchingScreenShare(participant->identity()) || !isWatchingScreenShare(userId)))
        return nullptr;
    auto publication = participant->publication(TrackSource::ScreenShare);
    // Without a usable screen-share publication, the first video publication that has the screen
    // source, is named "screen", or is the participant's only one and not a camera is taken. A
    // lone publication called "desktop" qualifies; with two publications it does not.
    if (!publication || !publication->track()) {
        publication.reset();
        const auto videos = participant->videoTrackPublications();
        for (const auto& candidate : videos) {
            const bool fits = candidate->source() == TrackSource::ScreenShare ||
                              namesScreen(*candidate) ||
                              (candidate->source() != TrackSource::Camera && videos.size() == 1);
            if (fits) {
                publication = candidate;
                break;
            }
        }
    }
    if (!publication) return nullptr;
    // Reading the track also requests a subscription when none is flowing, so a first call may
    // give null and a later one the track.
    _subscribeUnlessReceiving(publication);
    return videoOf(publication);
}

// --- watching ---

bool VoiceProvider::isWatchingScreenShare(const QString& userId) const {
    const std::optional<QString> ownId = _storage.getUserId();
    // The user's own share always counts as watched.
    if (ownId && _matchesIdentity(*ownId, userId)) return true;
    // The set holds lowercased ids, so the check ignores case.
    return !_notWatchingScreenShares.contains(userId.toLower());
}

QCoro::Task<void> VoiceProvider::stopWatchingScreenShare(QString userId) {
    // The choice is stored first, so a share published later is refused by _refuseUnwatchedShare.
    _notWatchingScreenShares.insert(userId.toLower());
    if (const auto room = _room) {
        for (const auto& participant : room->remoteParticipants()) {
            if (!_matchesIdentity(participant->identity(), userId) &&
                !_matchesIdentity(participant->name(), userId))
                continue;
            const auto publication = std::dynamic_pointer_cast<livekit::RemoteTrackPublication>(
                _remoteScreenSharePublication(*participant));
            // Only a share actually received is unsubscribed. Matching participants are handled
            // one after another, each awaited.
            if (publication && publication->isSubscriptionAllowed() && publication->track()) {
                try {
                    co_await publication->unsubscribe();
                } catch (...) {
                    // The choice is kept above; a share still arriving only costs bandwidth.
                }
            }
        }
    }
    // changed is emitted even when no room participant matched.
    emit changed();
}

QCoro::Task<void> VoiceProvider::startWatchingScreenShare(QString userId) {
    _notWatchingScreenShares.remove(userId.toLower());
    if (const auto room = _room) {
        for (const auto& participant : room->remoteParticipants()) {
            if (!_matchesIdentity(participant->identity(), userId) &&
                !_matchesIdentity(participant->name(), userId))
                continue;
            const auto publication = std::dynamic_pointer_cast<livekit::RemoteTrackPublication>(
                _remoteScreenSharePublication(*participant));
            // A subscribe is asked for when the share is not allowed or has no track yet.
            if (publication && !(publication->isSubscriptionAllowed() && publication->track())) {
                try {
                    co_await publication->subscribe();
                } catch (...) {
                    // The share stays unwatched; choosing to watch it again tries once more.
                }
            }
        }
    }
    emit changed();
}

std::shared_ptr<livekit::VideoTrack> VoiceProvider::activeScreenShareTrack() const {
    // The order is the spotlight user's share, then the first sharing entry, then any watched
    // remote share, then the user's own.
    if (_spotlightUserId) {
        if (auto track = getScreenShareTrack(*_spotlightUserId)) return track;
    }
    for (const VoiceStateDto& entry : _participants) {
        if (entry.isScreenSharing) {
            if (auto track = getScreenShareTrack(entry.userId)) return track;
            // Only the first sharing entry is tried; the room scan below covers the rest.
            break;
        }
    }
    if (!_room) return nullptr;
    for (const auto& participant : _room->remoteParticipants()) {
        if (!isWatchingScreenShare(participant->identity())) continue;
        const auto publication = _remoteScreenSharePublication(*participant);
        if (!publication) continue;
        _subscribeUnlessReceiving(publication);
        if (auto track = videoOf(publication)) return track;
    }
    if (const auto local = _room->localParticipant())
        return videoOf(local->publication(TrackSource::ScreenShare));
    return nullptr;
}

// --- layout ---

bool VoiceProvider::hasActiveScreenShare() const {
    // This reads the entries' marks only, not the room's publications.
    return std::any_of(_participants.begin(), _participants.end(),
                       [](const VoiceStateDto& entry) { return entry.isScreenSharing; });
}

std::optional<VoiceStateDto> VoiceProvider::activeScreenShareParticipant() const {
    // The spotlight user's entry wins only while it shares; otherwise the first sharing entry
    // does.
    if (_spotlightUserId) {
        for (const VoiceStateDto& entry : _participants) {
            if (ids::exact(entry.userId, *_spotlightUserId)) {
                if (entry.isScreenSharing) return entry;
                break;
            }
        }
    }
    for (const VoiceStateDto& entry : _participants) {
        if (entry.isScreenSharing) return entry;
    }
    return std::nullopt;
}

std::optional<VoiceStateDto> VoiceProvider::activeSpeaker() const {
    for (const VoiceStateDto& entry : _participants) {
        if (entry.isSpeaking) return entry;
    }
    // The first entry stands in when nobody speaks, so only an empty list gives nullopt.
    if (_participants.isEmpty()) return std::nullopt;
    return _participants.first();
}

std::optional<VoiceStateDto> VoiceProvider::activeSpotlightParticipant() const {
    if (_spotlightUserId) {
        for (const VoiceStateDto& entry : _participants) {
            // Here the spotlight entry wins whether or not it shares.
            if (ids::exact(entry.userId, *_spotlightUserId)) return entry;
        }
    }
    if (auto sharer = activeScreenShareParticipant()) return sharer;
    return activeSpeaker();
}

void VoiceProvider::setLayoutMode(VoiceLayoutMode mode) {
    // From here on, room events no longer change the layout until _isLayoutManual is cleared.
    _isLayoutManual = true;
    _layoutMode = mode;
    if (mode == VoiceLayoutMode::grid) {
        _isGridPinned = true;
    } else {
        _isGridPinned = false;
        // An existing spotlight is kept. Spotlight mode picks the sharer, else the first entry.
        // Other modes pick the active speaker, which is the first entry when nobody speaks.
        if (!_spotlightUserId) {
            if (mode == VoiceLayoutMode::spotlight) {
                if (auto sharer = activeScreenShareParticipant())
                    _spotlightUserId = sharer->userId;
                else if (!_participants.isEmpty())
                    _spotlightUserId = _participants.first().userId;
            } else if (auto speaker = activeSpeaker()) {
                _spotlightUserId = speaker->userId;
            }
        }
    }
    emit changed();
}

void VoiceProvider::setSpotlightPresenter(QString userId) {
    // Choosing a presenter also forces spotlight mode and unpins the grid.
    _isLayoutManual = true;
    _spotlightUserId = userId;
    _isGridPinned = false;
    _layoutMode = VoiceLayoutMode::spotlight;
    emit changed();
}

void VoiceProvider::_syncAutoLayoutMode() {
    if (_isLayoutManual) return;
    if (!hasActiveScreenShare()) {
        // With no share, the layout falls back to grid and the spotlight is cleared.
        _layoutMode = VoiceLayoutMode::grid;
        _spotlightUserId.reset();
        return;
    }
    _layoutMode = VoiceLayoutMode::spotlight;
    // An existing spotlight is kept even when that user does not share.
    if (!_spotlightUserId) {
        if (auto sharer = activeScreenShareParticipant()) _spotlightUserId = sharer->userId;
    }
}

// Hub voice events, mute, deafen and moderation.
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

#include "core/network/signalr_service.h"
#include "core/sound/sound_service.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/errors.h"
#include "core/utils/ids.h"
#include "features/voice/state/voice_provider.h"

namespace {

// Missing, non-string and empty values all give nullopt, so the handlers reject such events.
std::optional<QString> idField(const QJsonObject& json, const char* key) {
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isString() && !value.toString().isEmpty()) return value.toString();
    return std::nullopt;
}

}  // namespace

void VoiceProvider::_bindSignalR() {
    // Each connection is kept in _hubSubscriptions.
    _hubSubscriptions << connect(&_signalR, &SignalRService::voiceStatesSynced, this,
                                 &VoiceProvider::_onVoiceStatesSynced);
    _hubSubscriptions << connect(&_signalR, &SignalRService::voiceStateUpdated, this,
                                 &VoiceProvider::_onVoiceStateUpdated);
    _hubSubscriptions << connect(&_signalR, &SignalRService::voiceStateRemoved, this,
                                 &VoiceProvider::_onVoiceStateRemoved);
    _hubSubscriptions << connect(&_signalR, &SignalRService::voiceKicked, this,
                                 &VoiceProvider::_onVoiceKicked);
    _hubSubscriptions << connect(&_signalR, &SignalRService::voiceParticipantMutedByAdmin, this,
                                 &VoiceProvider::_onParticipantMutedByAdmin);
    _hubSubscriptions << connect(&_signalR, &SignalRService::voiceServerMuteToggled, this,
                                 &VoiceProvider::_onServerMuteToggled);
    // Events missed while the hub was away: the channel's states are asked again.
    _hubSubscriptions << connect(&_signalR, &SignalRService::reconnected, this,
                                 [this] { startDetached(_resyncVoiceStates()); });
}

// Returns the first entry whose user id matches case-insensitively, or -1 when none does.
int VoiceProvider::_indexOfUser(const QString& userId) const {
    for (int i = 0; i < _participants.size(); ++i) {
        if (ids::equalsIgnoreCase(_participants[i].userId, userId)) return i;
    }
    return -1;
}

// Uses the looser _matchesIdentity rule rather than a plain case-insensitive compare; the first
// match wins, and -1 means none.
int VoiceProvider::_indexOfIdentity(const QString& userId) const {
    for (int i = 0; i < _participants.size(); ++i) {
        if (_matchesIdentity(userId, _participants[i].userId)) return i;
    }
    return -1;
}

std::shared_ptr<livekit::LocalParticipant> VoiceProvider::_localParticipant() const {
    return _room ? _room->localParticipant() : nullptr;
}

VoiceStateDto VoiceProvider::_synchronisedOwnEntry() const {
    // Absent server or channel ids become empty strings. The live mute, deafen, speaking and
    // sharing flags then overwrite the base entry.
    VoiceStateDto entry = _joiningOwnEntry(_currentServerId.value_or(QString()),
                                           _currentChannelId.value_or(QString()));
    entry.isMuted = _isMuted;
    entry.isDeafened = _isDeafened;
    entry.isSpeaking = _isSpeaking;
    entry.isScreenSharing = _isScreenSharing;
    return entry;
}

// Back to the automatic grid: no spotlight, no pin, not manual.
void VoiceProvider::_resetLayout() {
    _spotlightUserId.reset();
    _isGridPinned = false;
    _isLayoutManual = false;
    _layoutMode = VoiceLayoutMode::grid;
}

void VoiceProvider::_switchMicrophoneOffDetached() {
    const auto local = _localParticipant();
    if (!local) return;
    // Passes no options and an empty failure line, so a failure is only recorded in
    // _microphoneFailure and not logged.
    startDetached(_switchMicrophone(local, false, std::nullopt, QString()));
}

// Switches the microphone, then again to what the flags say for as long as they changed while
// it waited: a switch made meanwhile (a mute while the microphone is still being published)
// may have found nothing to switch. A failure is logged with `failureLine` unless it is empty.
QCoro::Task<void> VoiceProvider::_switchMicrophone(
    std::shared_ptr<livekit::LocalParticipant> local, bool on,
    std::optional<livekit::AudioCaptureOptions> options, QString failureLine) {
    QPointer<VoiceProvider> self(this);
    for (;;) {
        try {
            auto switching = local->setMicrophoneEnabled(on, options);
            co_await std::move(switching);
            // A success clears any earlier microphone failure notice.
            if (self) _microphoneFailure.reset();
        } catch (...) {
            if (self) {
                _microphoneFailure = _failureKind(VoiceNotice::Kind::microphone);
                if (!failureLine.isEmpty())
                    qDebug().noquote() << failureLine + currentExceptionText();
            }
        }
        // Stops if the provider is gone or the room's local participant has changed, so an old
        // participant is never switched again.
        if (!self || _localParticipant() != local) co_return;
        // For example, on = true is sent, the user mutes while it waits, and wanted is false. The
        // loop then switches off with no options and checks once more.
        const bool wanted = _microphoneWanted();
        if (wanted == on) co_return;
        on = wanted;
        // Options are rebuilt from the current flags and the current input when switching back on.
        options = on ? std::optional(_buildAudioCaptureOptions()) : std::nullopt;
    }
}

void VoiceProvider::_onVoiceStatesSynced(const QJsonObject& sync) {
    if (!_currentChannelId) return;
    QList<VoiceStateDto> kept;
    // Only states for the current channel, compared case-insensitively, are kept; non-object
    // entries are skipped.
    for (const QJsonArray states = sync.value(QLatin1String("states")).toArray();
         const QJsonValue& value : states) {
        if (!value.isObject()) continue;
        const VoiceStateDto state = VoiceStateDto::fromJson(value.toObject());
        if (ids::equalsIgnoreCase(state.channelId, *_currentChannelId)) kept.append(state);
    }
    const QString ownId = _ownUserId();
    // When the own user id is known and the hub's list lacks it, the own entry is put first. An
    // unknown own id skips this.
    if (!ownId.isEmpty()) {
        bool hasOwn = false;
        for (const VoiceStateDto& state : std::as_const(kept))
            hasOwn = hasOwn || ids::equalsIgnoreCase(state.userId, ownId);
        if (!hasOwn) kept.prepend(_synchronisedOwnEntry());
    }
    // The list is replaced wholesale, then room participants the hub did not list are added.
    _participants = kept;
    _ensureRemoteParticipantsInList();

    const int own = ownId.isEmpty() ? -1 : _indexOfUser(ownId);
    if (own >= 0) {
        _isScreenSharing = _participants[own].isScreenSharing;
        _isServerMuted = _participants[own].isServerMuted;
        // A server mute forces a local mute and turns the microphone off; a false value does not
        // undo an earlier local mute.
        if (_isServerMuted) {
            _isMuted = true;
            _switchMicrophoneOffDetached();
        }
        // The hub's copy can be older than a switch the user just made.
        _updateLocalParticipantMute();
    }

    // In a manual layout, the first sharer takes the spotlight unless the grid is pinned, and an
    // existing spotlight is kept. No sharer at all resets the layout, which also ends manual mode.
    if (_isLayoutManual) {
        const VoiceStateDto* sharer = nullptr;
        for (const VoiceStateDto& entry : std::as_const(_participants)) {
            if (entry.isScreenSharing) {
                sharer = &entry;
                break;
            }
        }
        if (sharer && !_isGridPinned) {
            _layoutMode = VoiceLayoutMode::spotlight;
            if (!_spotlightUserId) _spotlightUserId = sharer->userId;
        } else if (!sharer) {
            _resetLayout();
        }
    } else {
        _syncAutoLayoutMode();
    }
    emit changed();
}

void VoiceProvider::_onVoiceStateUpdated(const QJsonObject& json) {
    const VoiceStateDto state = VoiceStateDto::fromJson(json);
    if (!_currentChannelId || !ids::equalsIgnoreCase(state.channelId, *_currentChannelId)) return;
    // Captured before the list changes, so a share that ends with this update can be detected.
    const bool sharedBefore = hasActiveScreenShare();
    // The hub and the room may spell one id apart; replace by the identity rule.
    const int index = _indexOfIdentity(state.userId);
    if (index >= 0)
        _participants[index] = state;
    else
        _participants.append(state);

    const QString ownId = _ownUserId();
    if (!ownId.isEmpty() && ids::equalsIgnoreCase(state.userId, ownId)) {
        _isServerMuted = state.isServerMuted;
        const auto local = _localParticipant();
        // Sharing counts if either the hub says so or the local participant is publishing a screen
        // share, so a stale hub copy cannot end a local share.
        _isScreenSharing = state.isScreenSharing || (local && local->isScreenShareEnabled());
        if (state.isServerMuted) {
            _isMuted = true;
            _switchMicrophoneOffDetached();
        }
        _updateLocalParticipantMute();
        // On a camera mismatch, the local flag wins: _isCameraEnabled is pushed to the local
        // participant rather than adopting the hub's value.
        if (state.isCameraEnabled != _isCameraEnabled)
            _updateLocalParticipantCamera(_isCameraEnabled);
        // The hub starts the own state afresh when it answers a re-join (after a reconnection
        // or a return to the window): it hears the user's own again, so the others see it.
        if (isConnected() && (state.isMuted != _isMuted || state.isDeafened != _isDeafened ||
                              state.isCameraEnabled != _isCameraEnabled))
            startDetached(_sendVoiceState(_isSpeaking));
    }
    const bool sharesAfter = hasActiveScreenShare();

    // A sharer takes the spotlight unless the grid is pinned. A share ending resets the layout. A
    // spotlighted user who stops sharing hands it to another sharer, or resets. The spotlight
    // check uses ids::exact, not a case-insensitive compare.
    if (state.isScreenSharing) {
        if (!_isGridPinned) {
            _layoutMode = VoiceLayoutMode::spotlight;
            _spotlightUserId = state.userId;
        }
    } else if (sharedBefore && !sharesAfter) {
        _resetLayout();
    } else if (_spotlightUserId && ids::exact(*_spotlightUserId, state.userId)) {
        const auto sharer = activeScreenShareParticipant();
        if (sharer)
            _spotlightUserId = sharer->userId;
        else
            _resetLayout();
    } else if (!_isLayoutManual) {
        _syncAutoLayoutMode();
    }
    emit changed();
}

void VoiceProvider::_onVoiceStateRemoved(const QJsonObject& json) {
    const auto channelId = idField(json, "channelId");
    const auto userId = idField(json, "userId");
    if (!_currentChannelId || !channelId || !userId ||
        !ids::equalsIgnoreCase(*channelId, *_currentChannelId))
        return;
    // A user still present in the LiveKit room is not removed, whatever the hub says.
    if (_isInLiveKitRoom(*userId)) return;
    // Nor is the user out while their own room is up: the hub removes the own state before it
    // adds it again when it answers a re-join.
    const QString ownId = _ownUserId();
    if (isConnected() && _room && !ownId.isEmpty() && ids::equalsIgnoreCase(*userId, ownId)) return;
    // Every entry matching case-insensitively is removed, duplicates included.
    _participants.removeIf(
        [&](const VoiceStateDto& entry) { return ids::equalsIgnoreCase(entry.userId, *userId); });
    // A removed spotlight user passes it to the first remaining sharer; with none, the layout
    // resets.
    if (_spotlightUserId && ids::equalsIgnoreCase(*_spotlightUserId, *userId)) {
        std::optional<QString> next;
        for (const VoiceStateDto& entry : std::as_const(_participants)) {
            if (entry.isScreenSharing) {
                next = entry.userId;
                break;
            }
        }
        if (next)
            _spotlightUserId = next;
        else
            _resetLayout();
    } else if (!_isLayoutManual) {
        _syncAutoLayoutMode();
    }
    emit changed();
}

void VoiceProvider::_onVoiceKicked(const QString& channelId) {
    // Only a kick from the current channel leaves voice; kicks for other channels are ignored.
    if (_currentChannelId && ids::equalsIgnoreCase(*_currentChannelId, channelId))
        startDetached(leaveVoice(true));
}

void VoiceProvider::_onParticipantMutedByAdmin(const QJsonObject& json) {
    const auto channelId = idField(json, "channelId");
    const auto targetId = idField(json, "targetUserId");
    if (!_currentChannelId || !channelId || !targetId ||
        !ids::equalsIgnoreCase(*channelId, *_currentChannelId))
        return;
    // Only a JSON true means mute; a missing or any other value unmutes.
    const bool mute = json.value(QLatin1String("mute")) == QJsonValue(true);
    const int index = _indexOfUser(*targetId);
    if (index >= 0) {
        // The entry is changed on a copy, then written back. A mute also clears speaking.
        VoiceStateDto copy = _participants[index];
        copy.isServerMuted = mute;
        if (mute) {
            copy.isMuted = true;
            copy.isSpeaking = false;
        }
        _participants[index] = copy;
    }
    const QString ownId = _ownUserId();
    // Only when the target is the own user is the server mute applied to the local microphone.
    if (!ownId.isEmpty() && ids::equalsIgnoreCase(*targetId, ownId))
        startDetached(_applyServerMute(mute));
    // Emitted before the detached _applyServerMute has finished.
    emit changed();
}

void VoiceProvider::_onServerMuteToggled(const QJsonObject& json) {
    const auto channelId = idField(json, "channelId");
    if (!_currentChannelId || !channelId || !ids::equalsIgnoreCase(*channelId, *_currentChannelId))
        return;
    const bool mute = json.value(QLatin1String("mute")) == QJsonValue(true);
    // Applied to the own user with no target check; only the channel is matched.
    startDetached(_applyServerMute(mute));
    emit changed();
}

QCoro::Task<void> VoiceProvider::_applyServerMute(bool mute) {
    // Set first, so toggleMute is blocked from here on.
    _isServerMuted = mute;
    if (mute) {
        // On mute: set the local flag, switch the microphone off, then play the mute sound if the
        // provider still exists.
        _isMuted = true;
        _updateLocalParticipantMute();
        if (const auto local = _localParticipant()) {
            QPointer<VoiceProvider> self(this);
            auto switching = _switchMicrophone(local, false, std::nullopt, QString());
            co_await std::move(switching);
            if (!self) co_return;
        }
        co_await _sounds.playMute();
        co_return;
    }
    // On unmute, _isMuted is not changed and no sound plays; the microphone is switched on only if
    // the user is neither muted nor deafened.
    if (!_isMuted && !_isDeafened) {
        if (const auto local = _localParticipant()) {
            auto switching = _switchMicrophone(local, true, _buildAudioCaptureOptions(), QString());
            co_await std::move(switching);
        }
    }
}

QCoro::Task<void> VoiceProvider::_sendVoiceState(bool speaking) {
    // Sends the current flags along with the given speaking value.
    co_await _signalR.updateVoiceState(_isMuted, _isDeafened, speaking, _isCameraEnabled,
                                       _isScreenSharing);
}

QCoro::Task<void> VoiceProvider::toggleMute() {
    // Does nothing while server-muted.
    if (_isServerMuted) co_return;
    QPointer<VoiceProvider> self(this);
    _isMuted = !_isMuted;
    // While deafened, toggling mute only changes what undeafening restores; the microphone stays
    // off, because on also requires not being deafened.
    if (_isDeafened) _mutedBeforeDeafen = _isMuted;
    _updateLocalParticipantMute();
    // Shown at once: the microphone's switch can take a while (a publish in flight).
    emit changed();
    if (const auto local = _localParticipant()) {
        // On only when neither muted nor deafened.
        const bool on = !_isMuted && !_isDeafened;
        auto switching = _switchMicrophone(local, on, _buildAudioCaptureOptions(),
                                           QStringLiteral("Error toggling microphone track: "));
        co_await std::move(switching);
        if (!self) co_return;
    }
    // The new state is sent with speaking false, then the matching sound plays.
    co_await _sendVoiceState(false);
    if (!self) co_return;
    if (_isMuted)
        co_await _sounds.playMute();
    else
        co_await _sounds.playUnmute();
    if (self) emit changed();
}

QCoro::Task<void> VoiceProvider::toggleDeafen() {
    QPointer<VoiceProvider> self(this);
    _isDeafened = !_isDeafened;
    if (_isDeafened) {
        // Remembered so undeafening gives back the microphone state the user had chosen.
        _mutedBeforeDeafen = _isMuted;
        // Deafening always mutes, so the microphone goes off before remote tracks are silenced.
        _isMuted = true;
        _updateLocalParticipantMute();
        emit changed();
        if (const auto local = _localParticipant()) {
            auto switching = _switchMicrophone(local, false, std::nullopt, QString());
            co_await std::move(switching);
            if (!self) co_return;
        }
        _applyDeafenToRemoteTracks(true);
        co_await _sounds.playDeafen();
    } else {
        // A server mute keeps _isMuted true on undeafen, instead of restoring the earlier choice.
        if (!_isServerMuted) _isMuted = _mutedBeforeDeafen;
        _updateLocalParticipantMute();
        emit changed();
        if (!_isServerMuted) {
            if (!_isMuted) {
                if (const auto local = _localParticipant()) {
                    auto switching =
                        _switchMicrophone(local, true, _buildAudioCaptureOptions(), QString());
                    co_await std::move(switching);
                    if (!self) co_return;
                }
            }
        }
        // Remote tracks are re-enabled after the microphone step, using each participant's local
        // mute and volume.
        _applyDeafenToRemoteTracks(false);
        co_await _sounds.playUndeafen();
    }
    if (!self) co_return;
    co_await _sendVoiceState(false);
    if (self) emit changed();
}

QCoro::Task<void> VoiceProvider::muteParticipant(QString userId, bool mute) {
    // Without a current channel nothing is sent; the channel id is copied before the await.
    if (!_currentChannelId) co_return;
    const QString channelId = *_currentChannelId;
    auto muting = _signalR.muteVoiceParticipant(channelId, userId, mute);
    co_await std::move(muting);
}

QCoro::Task<void> VoiceProvider::disconnectParticipant(QString userId) {
    // Same rule as muteParticipant: no channel means no request.
    if (!_currentChannelId) co_return;
    const QString channelId = *_currentChannelId;
    auto disconnecting = _signalR.disconnectVoiceParticipant(channelId, userId);
    co_await std::move(disconnecting);
}

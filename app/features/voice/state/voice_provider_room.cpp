// Media-room events and active speakers.
#include <QDebug>
#include <QJsonObject>
#include <QPointer>

#include "core/network/signalr_service.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/attempt.h"
#include "features/voice/state/voice_provider.h"

using namespace std::chrono_literals;
using livekit::RoomListener;

// Gives true only while a listener exists, the serial matches the newest one handed out by
// _setupRoomListener and the provider is connected or still connecting. Handlers of a replaced
// listener carry an older serial, so their events are dropped even if that room keeps firing.
bool VoiceProvider::_roomEventsLive(quint64 listenerSerial) const {
    return _roomListener && listenerSerial == _listenerSerial && (isConnected() || isConnecting());
}

// Only the automatic layout is recomputed here. Once setLayoutMode or setSpotlightPresenter has
// set _isLayoutManual, room events no longer move the user's chosen layout or spotlight.
void VoiceProvider::_layoutUpdate() {
    if (!_isLayoutManual) _syncAutoLayoutMode();
}

void VoiceProvider::_setupRoomListener(RoomListener& listener) {
    // Every handler first drops events of a room that is being torn down.
    const quint64 serial = ++_listenerSerial;
    // Each call bumps _listenerSerial, and every handler below captures the bumped value. For
    // example, the handlers of a listener set up with serial 3 stop acting once a new listener
    // takes serial 4, because live() then compares 3 with 4.
    const auto live = [this, serial] {
        return _roomEventsLive(serial);
    };
    connect(&listener, &RoomListener::roomDisconnected, this,
            [this, live](livekit::DisconnectReason) {
                // A room that drops for good ends the voice session. The handler cannot await, so
                // the leave runs detached.
                if (live()) startDetached(leaveVoice(true));
            });
    // The room restores a broken connection by itself; the views say so meanwhile.
    const auto setReconnecting = [this, live](bool reconnecting) {
        // This checks liveness itself and returns when the flag already has the wanted value.
        // Repeated reconnecting signals therefore emit changed only once.
        if (!live() || isReconnecting() == reconnecting) return;
        _setReconnecting(reconnecting);
        emit changed();
    };
    connect(&listener, &RoomListener::reconnecting, this,
            [setReconnecting] { setReconnecting(true); });
    // Who is muted may have changed while the link was down: the server's states tell.
    connect(&listener, &RoomListener::reconnected, this, [this, live, setReconnecting] {
        // This runs before the live check because setReconnecting makes its own, so a stale
        // listener clears nothing.
        setReconnecting(false);
        // The mute marks of the room entries may be stale after the outage. The hub's states are
        // fetched again and merged in.
        if (live()) startDetached(_resyncVoiceStates());
    });
    connect(&listener, &RoomListener::activeSpeakersChanged, this,
            [this, live](const QList<std::shared_ptr<livekit::Participant>>& speakers) {
                if (!live()) return;
                // Room participants are listed first, because _handleActiveSpeakers only marks
                // entries already in _participants. A speaker not yet listed would otherwise never
                // show as speaking.
                _ensureRemoteParticipantsInList();
                _handleActiveSpeakers(speakers);
            });
    connect(&listener, &RoomListener::trackSubscribed, this,
            [this, live](const std::shared_ptr<livekit::RemoteParticipant>& participant,
                         const std::shared_ptr<livekit::RemoteTrackPublication>& publication,
                         const std::shared_ptr<livekit::Track>& track) {
                if (!live()) return;
                // A share from someone the user stopped watching is refused at once. The
                // subscription still goes on to _onTrackSubscribed, which only updates layout and
                // audio settings.
                _refuseUnwatchedShare(publication);
                startDetached(_onTrackSubscribed(participant, track));
            });
    // This does its own live check, so handlers may call it unconditionally after a live-gated
    // step and a stale event still changes nothing.
    const auto layoutAndNotify = [this, live] {
        if (!live()) return;
        _layoutUpdate();
        emit changed();
    };
    connect(&listener, &RoomListener::trackUnsubscribed, this, layoutAndNotify);
    // The tile of a camera that cannot be decoded says so.
    connect(&listener, &RoomListener::trackSubscriptionFailed, this, layoutAndNotify);
    connect(
        &listener, &RoomListener::trackPublished, this,
        [this, live, serial](const std::shared_ptr<livekit::RemoteParticipant>& participant,
                             const std::shared_ptr<livekit::RemoteTrackPublication>& publication) {
            if (!live()) return;
            _takeRoomMicrophone(participant, publication);
            // The serial goes with the coroutine so that, after its await, it can tell whether
            // this listener is still the current one.
            startDetached(_onTrackPublished(publication, serial));
        });
    connect(&listener, &RoomListener::trackUnpublished, this,
            [this, live, layoutAndNotify](
                const std::shared_ptr<livekit::RemoteParticipant>& participant,
                const std::shared_ptr<livekit::RemoteTrackPublication>& publication) {
                if (live()) _takeRoomMicrophone(participant, publication);
                // The microphone mark is only taken while live, and layoutAndNotify checks
                // liveness again by itself.
                layoutAndNotify();
            });
    connect(&listener, &RoomListener::trackMuted, this,
            [this, live, layoutAndNotify](
                const std::shared_ptr<livekit::Participant>& participant,
                const std::shared_ptr<livekit::TrackPublication>& publication) {
                // The media server muted the own microphone: the user is muted now.
                if (live() && participant && participant->isLocal() && publication &&
                    publication->source() == livekit::TrackSource::Microphone && !_isMuted) {
                    // This flips only when the user was not already muted, so a server mute of an
                    // already muted microphone sends nothing. The own entry is updated before the
                    // hub is told.
                    _isMuted = true;
                    _updateLocalParticipantMute();
                    startDetached(_sendVoiceState(false));
                }
                if (live()) _takeRoomMicrophone(participant, publication);
                layoutAndNotify();
            });
    connect(&listener, &RoomListener::trackUnmuted, this,
            [this, live, layoutAndNotify](
                const std::shared_ptr<livekit::Participant>& participant,
                const std::shared_ptr<livekit::TrackPublication>& publication) {
                // Unmuted by the server while the user is muted: the microphone stays off.
                if (live() && participant && participant->isLocal() && publication &&
                    publication->source() == livekit::TrackSource::Microphone &&
                    (_isMuted || _isDeafened || _isServerMuted))
                    _switchMicrophoneOffDetached();
                // This runs for every participant. _takeRoomMicrophone returns at once for local
                // participants and for sources other than the microphone.
                if (live()) _takeRoomMicrophone(participant, publication);
                layoutAndNotify();
            });
    connect(&listener, &RoomListener::localTrackPublished, this, [this, live] {
        if (live()) emit changed();
    });
    connect(&listener, &RoomListener::localTrackUnpublished, this,
            [this, live](const std::shared_ptr<livekit::LocalParticipant>&,
                         const std::shared_ptr<livekit::LocalTrackPublication>& publication) {
                if (!live()) return;
                // An unasked screen-share unpublish goes through stopScreenShare so the flags,
                // layout and hub follow. A camera unpublish counts as a stop only while the camera
                // flag is set and toggleCamera is not switching it off itself. Anything else only
                // notifies.
                if (publication && publication->source() == livekit::TrackSource::ScreenShare &&
                    _isScreenSharing)
                    startDetached(stopScreenShare());
                else if (publication && publication->source() == livekit::TrackSource::Camera &&
                         _isCameraEnabled && !_isSwitchingCameraOff)
                    startDetached(_cameraStopped());
                else
                    emit changed();
            });
    connect(&listener, &RoomListener::localTrackSubscribed, this, [this, live] {
        if (live()) emit changed();
    });
    connect(&listener, &RoomListener::participantConnected, this,
            [this, live](const std::shared_ptr<livekit::RemoteParticipant>& participant) {
                if (!live() || !participant) return;
                // A participant already listed, for example from the hub's states, is not added a
                // second time.
                for (const VoiceStateDto& entry : std::as_const(_participants)) {
                    if (_matchesIdentity(participant->identity(), entry.userId)) return;
                }
                _participants.append(_roomEntry(*participant));
                emit changed();
            });
    connect(&listener, &RoomListener::participantDisconnected, this,
            [this, live](const std::shared_ptr<livekit::RemoteParticipant>& participant) {
                if (!live() || !participant) return;
                const QString identity = participant->identity();
                // removeIf drops every entry matching the identity, so duplicates go too. changed
                // is emitted even when nothing matched.
                _participants.removeIf([&](const VoiceStateDto& entry) {
                    return _matchesIdentity(identity, entry.userId);
                });
                emit changed();
            });
}

QCoro::Task<void> VoiceProvider::_onTrackSubscribed(
    std::shared_ptr<livekit::RemoteParticipant> participant,
    std::shared_ptr<livekit::Track> track) {
    // The participant may have joined before its track arrived, so the list is completed first.
    _ensureRemoteParticipantsInList();
    if (track && track->isAudio() && participant) {
        // While deafened, a newly subscribed audio track starts disabled, so a newcomer is not
        // heard.
        if (_isDeafened) track->setMediaEnabled(false);
        const QString identity = participant->identity();
        _applyParticipantAudioSettings(identity);
        // Finished timers are pruned first, so the list does not grow with every subscribed audio
        // track.
        std::erase_if(_reapplyTimers, [](const auto& timer) { return !timer->isActive(); });
        // The settings are applied at once and again 120 ms later. The second run is queued onto
        // the provider's thread and skipped if the provider is no longer connected.
        _reapplyTimers.push_back(_clock.singleShot(120ms, [this, identity] {
            QMetaObject::invokeMethod(
                this,
                [this, identity] {
                    if (isConnected()) _applyParticipantAudioSettings(identity);
                },
                Qt::QueuedConnection);
        }));
    }
    _layoutUpdate();
    emit changed();
    co_return;
}

QCoro::Task<void> VoiceProvider::_onTrackPublished(
    std::shared_ptr<livekit::RemoteTrackPublication> publication, quint64 listenerSerial) {
    _ensureRemoteParticipantsInList();
    // A publication counts as a screen share by its source or by a name containing "screen" in any
    // case; "MyScreen", for example, qualifies.
    const bool isScreen =
        publication && (publication->source() == livekit::TrackSource::ScreenShare ||
                        publication->name().contains(QLatin1String("screen"), Qt::CaseInsensitive));
    // A refused share is neither subscribed nor awaited; it falls through to the layout update.
    if (_refuseUnwatchedShare(publication)) {
    } else if (isScreen && !publication->isSubscribed()) {
        // The QPointer tells whether the provider was destroyed while the subscribe was awaited.
        QPointer<VoiceProvider> self(this);
        const auto subscribed = co_await attempt(publication->subscribe());
        // A failed auto-subscribe is only logged; the layout is still refreshed below.
        if (!subscribed)
            qDebug().noquote() << QStringLiteral("Screen share auto-subscribe note: ") +
                                      subscribed.error();
        // After the await, a destroyed provider or a listener that is no longer current must not
        // touch the layout.
        if (!self || !_roomEventsLive(listenerSerial)) co_return;
    }
    _layoutUpdate();
    emit changed();
}

// Whether the publication is the screen share of someone the user stopped watching.
// The server subscribes everyone to a new share (auto-subscribe), also one re-published by
// someone the user stopped watching: that one is refused (the refusal sticks on the server).
bool VoiceProvider::_refuseUnwatchedShare(
    const std::shared_ptr<livekit::RemoteTrackPublication>& publication) {
    if (!publication) return false;
    const bool isScreen =
        publication->source() == livekit::TrackSource::ScreenShare ||
        publication->name().contains(QLatin1String("screen"), Qt::CaseInsensitive);
    // Watched shares and non-share tracks return false, and the caller then handles them as usual.
    if (!isScreen || !_isUnwatchedPublication(publication)) return false;
    startDetached(
        [](std::shared_ptr<livekit::RemoteTrackPublication> refused) -> QCoro::Task<void> {
            // The unsubscribe runs detached on its own copy of the shared pointer, so the
            // publication lives until it ends. The function returns true before the unsubscribe
            // completes.
            try {
                auto unsubscribing = refused->unsubscribe();
                co_await std::move(unsubscribing);
            } catch (...) {
                // A refused share that keeps flowing is only unneeded bandwidth.
            }
        }(publication));
    return true;
}

bool VoiceProvider::_isUnwatchedPublication(
    const std::shared_ptr<livekit::TrackPublication>& publication) const {
    // An empty set means every share is watched, so the room is not searched.
    if (!_room || _notWatchingScreenShares.isEmpty()) return false;
    for (const auto& participant : _room->remoteParticipants()) {
        // The owner of the publication is found among the remote participants, and the first owner
        // decides.
        if (!participant->trackPublications().contains(publication)) continue;
        // The share counts as unwatched when either the identity or a non-empty display name is in
        // the not-watching set.
        return !isWatchingScreenShare(participant->identity()) ||
               (!participant->name().isEmpty() && !isWatchingScreenShare(participant->name()));
    }
    return false;
}

// Someone else's microphone as the room has it now: a mark made when they were listed (before
// their tracks came, after a reconnection, say) follows what the room receives.
void VoiceProvider::_takeRoomMicrophone(
    const std::shared_ptr<livekit::Participant>& participant,
    const std::shared_ptr<livekit::TrackPublication>& publication) {
    // Only remote microphones are taken. The own entry follows the user's switches through
    // _updateLocalParticipantMute instead.
    if (!participant || participant->isLocal() || !publication ||
        publication->source() != livekit::TrackSource::Microphone)
        return;
    const int index = _indexOfIdentity(participant->identity());
    // Participants not yet listed are skipped; _ensureRemoteParticipantsInList adds them with
    // their room state.
    if (index < 0) return;
    const bool muted = !participant->isMicrophoneEnabled();
    // When the mark already matches, the entry is left alone.
    if (_participants[index].isMuted == muted) return;
    VoiceStateDto copy = _participants[index];
    copy.isMuted = muted;
    // A muted participant cannot be speaking, so the speaking mark is cleared with the mute.
    if (muted) copy.isSpeaking = false;
    _participants[index] = copy;
}

// The server's states of the channel, asked again after the room or the hub got their link
// back: what changed meanwhile (who muted, who is here) is shown as the server has it.
QCoro::Task<void> VoiceProvider::_resyncVoiceStates() {
    if (!isConnected() || !_currentServerId || !_currentChannelId) co_return;
    // The join generation and the channel id are captured before the await. If the user leaves or
    // rejoins meanwhile, _isCurrentJoin fails and the reply is dropped.
    const quint64 generation = _joinGeneration;
    const QString channelId = *_currentChannelId;
    QPointer<VoiceProvider> self(this);
    const QList<QJsonObject> states = co_await _signalR.getServerVoiceStates(*_currentServerId);
    // An empty reply is taken as nothing to apply, and the current list stays as it is.
    if (!self || !_isCurrentJoin(generation) || !isConnected() || states.isEmpty()) co_return;
    _takeHubVoiceStates(states, channelId);
    // The own entry shows the user's own choices; the hub hears them on its own re-join.
    _updateLocalParticipantMute();
    _updateLocalParticipantCamera(_isCameraEnabled);
    // Room participants missing from the hub's states are added back from the room.
    _ensureRemoteParticipantsInList();
    _layoutUpdate();
    emit changed();
}

bool VoiceProvider::_ensureRemoteParticipantsInList() {
    // With no room, or not connected, nothing is added and the result is false.
    if (!_room || !isConnected()) return false;
    bool added = false;
    for (const auto& participant : _room->remoteParticipants()) {
        bool listed = false;
        for (const VoiceStateDto& entry : std::as_const(_participants))
            listed = listed || _matchesIdentity(participant->identity(), entry.userId);
        if (!listed) {
            _participants.append(_roomEntry(*participant));
            added = true;
        }
    }
    // The result tells whether any entry was appended. The callers in this file ignore it.
    return added;
}

void VoiceProvider::_handleActiveSpeakers(
    const QList<std::shared_ptr<livekit::Participant>>& speakers) {
    QSet<QString> speaking;
    for (const auto& participant : speakers) {
        if (participant) speaking.insert(participant->identity());
    }
    // The own speaking state compares the stored user id exactly with the speakers' identities.
    // The hub is told only when that state changes.
    const std::optional<QString> ownId = _storage.getUserId();
    const bool ownSpeaking = ownId && speaking.contains(*ownId);
    if (ownSpeaking != _isSpeaking) {
        _isSpeaking = ownSpeaking;
        startDetached(_signalR.updateVoiceState(_isMuted, _isDeafened, _isSpeaking,
                                                _isCameraEnabled, _isScreenSharing));
    }
    bool replaced = false;
    for (VoiceStateDto& entry : _participants) {
        // Entries are matched by exact user id here, not through _matchesIdentity as elsewhere.
        const bool entrySpeaking = speaking.contains(entry.userId);
        if (entrySpeaking != entry.isSpeaking) {
            VoiceStateDto copy = entry;
            copy.isSpeaking = entrySpeaking;
            entry = copy;
            replaced = true;
        }
    }
    // changed is emitted only when some entry changed. A change of the own flag alone does not
    // emit.
    if (replaced) emit changed();
}

// Only remote participants are searched, so the user's own id gives false.
bool VoiceProvider::_isInLiveKitRoom(const QString& userId) const {
    if (!_room) return false;
    for (const auto& participant : _room->remoteParticipants()) {
        if (_matchesIdentity(participant->identity(), userId)) return true;
    }
    return false;
}

#include "features/voice/state/voice_provider.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonObject>
#include <QPointer>

#include "core/network/signalr_service.h"
#include "core/services/host_messenger.h"
#include "core/sound/sound_service.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/async_event.h"
#include "core/utils/errors.h"
#include "core/utils/ids.h"
#include "features/server/data/server_api.h"
#include "features/voice/services/dunap_noise_filter_service.h"
#include "features/voice/services/voice_audio_platform_service.h"

using namespace std::chrono_literals;

namespace {

constexpr auto roomStepLimit = 500ms;

void logLine(const QString& line) {
    qDebug().noquote() << line;
}

QString replyTextOf(const QJsonObject& reply, const char* lower, const char* upper) {
    QJsonValue value = reply.value(QLatin1String(lower));
    if (value.isUndefined() || value.isNull()) value = reply.value(QLatin1String(upper));
    if (value.isString()) return value.toString();
    if (value.isDouble()) return QString::number(value.toDouble());
    return {};
}

}  // namespace

VoiceProvider::VoiceProvider(ServerApi& serverApi, StorageService& storage, SignalRService& signalR,
                             SoundService& sounds, livekit::MediaClient media, QObject* parent)
    : QObject(parent),
      _serverApi(serverApi),
      _storage(storage),
      _signalR(signalR),
      _sounds(sounds),
      _media(std::move(media)),
      _clock(Clock::system()),
      _duckingOptOut([] { return optOutPlatformWindowsDucking(HostMessenger::messenger()); }) {
    _noiseSuppressionEnabled = _storage.getNoiseSuppression();
    _masterOutputVolume = std::clamp(_storage.getVoiceOutputVolume(), 0.0, 2.0);
    _echoCancellationEnabled = _storage.getEchoCancellation().value_or(false);
    _autoGainControlEnabled = _storage.getAutoGainControl();
    _selectedAudioInputId = _storage.getAudioInputDeviceId();
    _selectedAudioOutputId = _storage.getAudioOutputDeviceId();
    _bindSignalR();
}

VoiceProvider::~VoiceProvider() {
    dispose();
}

const char* VoiceProvider::_sessionStateName(SessionState state) {
    switch (state) {
        case SessionState::idle:
            return "idle";
        case SessionState::connecting:
            return "connecting";
        case SessionState::reconnectingWhileConnecting:
            return "reconnecting while connecting";
        case SessionState::connected:
            return "connected";
        case SessionState::reconnecting:
            return "reconnecting";
        case SessionState::disposed:
            return "disposed";
    }
    return "?";
}

void VoiceProvider::_moveTo(SessionState next) {
    if (_state == SessionState::disposed) return;
    // The room's link coming back while the join waits is the same join going on: only a new
    // join, a leave and the end make the waiting join's number stale.
    const bool linkRestored =
        _state == SessionState::reconnectingWhileConnecting && next == SessionState::connecting;
    if ((next == SessionState::connecting && !linkRestored) || next == SessionState::idle ||
        next == SessionState::disposed)
        ++_joinGeneration;
    qDebug().noquote() << QStringLiteral("VoiceProvider: session %1 -> %2")
                              .arg(QLatin1String(_sessionStateName(_state)),
                                   QLatin1String(_sessionStateName(next)));
    _state = next;
}

// The room restores a broken link on its own; the join, if it still runs, goes on meanwhile.
void VoiceProvider::_setReconnecting(bool reconnecting) {
    if (isReconnecting() == reconnecting) return;
    if (isConnected())
        _moveTo(reconnecting ? SessionState::reconnecting : SessionState::connected);
    else if (isConnecting())
        _moveTo(reconnecting ? SessionState::reconnectingWhileConnecting
                             : SessionState::connecting);
}

bool VoiceProvider::_matchesIdentity(const std::optional<QString>& a, const QString& b) {
    if (!a) return false;
    if (ids::equalsIgnoreCase(*a, b)) return true;
    QString left = *a;
    QString right = b;
    return ids::equalsIgnoreCase(left.remove(QLatin1Char('-')), right.remove(QLatin1Char('-')));
}

QString VoiceProvider::_ownUserId() const {
    return _storage.getUserId().value_or(QString());
}

QString VoiceProvider::latencyText() const {
    // Nothing measured yet reads as the best bucket rather than a misleading zero.
    if (_latencyMs <= 0) return QStringLiteral("< 25 ms");
    return QStringLiteral("%1 ms").arg(_latencyMs);
}

VoiceStateDto VoiceProvider::_joiningOwnEntry(const QString& serverId,
                                              const QString& channelId) const {
    VoiceStateDto entry;
    entry.userId = _ownUserId();
    entry.username = _storage.getUsername().value_or(QStringLiteral("Me"));
    entry.avatarFileId = _storage.getAvatarFileId();
    entry.serverId = serverId;
    entry.channelId = channelId;
    // A mute or deafen chosen before the join stays; the entry shows it from the start.
    entry.isMuted = _isMuted;
    entry.isDeafened = _isDeafened;
    entry.joinedAt = QDateTime::currentDateTimeUtc();
    return entry;
}

VoiceStateDto VoiceProvider::_roomEntry(const livekit::RemoteParticipant& participant) const {
    VoiceStateDto entry;
    entry.userId = participant.identity();
    entry.username = participant.name().isEmpty() ? participant.identity() : participant.name();
    entry.serverId = _currentServerId.value_or(QString());
    entry.channelId = _currentChannelId.value_or(QString());
    entry.isMuted = !participant.isMicrophoneEnabled();
    entry.isSpeaking = participant.isSpeaking();
    entry.isCameraEnabled = participant.isCameraEnabled();
    entry.isScreenSharing = participant.isScreenShareEnabled();
    entry.joinedAt = QDateTime::currentDateTimeUtc();
    return entry;
}

namespace {

// Ends a room whatever fails on the way, without touching the holder (which may be gone by
// the time a slow media layer answers).
QCoro::Task<void> endRoom(std::shared_ptr<livekit::Room> room,
                          std::shared_ptr<livekit::RoomListener> listener, bool releaseProcessor) {
    Clock& clock = Clock::system();
    try {
        if (releaseProcessor) co_await DunapNoiseFilterService::disposeProcessor();
        if (listener) co_await listener->dispose();
    } catch (...) {
        logLine(QStringLiteral("Error cleaning up LiveKit room: ") + currentExceptionText());
    }
    // No live microphone after leaving: the room is ended even when a step above failed.
    if (!room) co_return;
    try {
        auto bounded = awaitWithTimeout(clock, room->disconnect(), roomStepLimit);
        co_await std::move(bounded);
    } catch (...) {
        // The room is disposed next in any case; a failed disconnect adds nothing.
    }
    try {
        auto bounded = awaitWithTimeout(clock, room->dispose(), roomStepLimit);
        co_await std::move(bounded);
    } catch (...) {
        // The room is abandoned either way; its failure is no news after leaving.
    }
}

// What a join does with its room once the holder is gone: ends it, and nothing else.
QCoro::Task<void> endOrphanRoom(std::shared_ptr<livekit::Room> room) {
    if (room) co_await endRoom(std::move(room), nullptr, false);
}

}  // namespace

// --- joining ---

QCoro::Task<void> VoiceProvider::joinVoice(QString channelId, QString channelName,
                                           QList<VoiceStateDto> voiceStates, QString serverId) {
    // The scope (and this holder with it) may be torn down at any wait below: after each one,
    // nothing of the holder is touched once it is gone, and the join's own room is ended.
    QPointer<VoiceProvider> self(this);
    const bool sameChannel =
        _currentChannelId && ids::equalsIgnoreCase(*_currentChannelId, channelId);
    if (sameChannel && (isConnected() || isConnecting())) co_return;
    // Switching (or superseding a join that is still connecting) ends the old session first,
    // so the hub hears about the old channel before the new token is asked for.
    // The leave runs on by itself (its room may take a while to answer) and this join waits
    // for it below, after showing that it connects.
    if (isConnected() || isConnecting()) startDetached(leaveVoice(false));
    if (_state == SessionState::disposed) co_return;

    // Also from connecting: a join that started while the leave above waited is superseded.
    _moveTo(SessionState::connecting);
    const quint64 generation = _joinGeneration;
    _currentServerId = serverId;
    _currentChannelId = channelId;
    _currentChannelName = channelName;
    _resetSessionFlags();
    _seedJoin(voiceStates, channelId, serverId);
    emit changed();
    // A leave still ending its room goes first: its "LeaveVoiceChannel" names no channel, so
    // sent after this join's it would take the user out of the channel they just joined.
    while (_leaving) {
        const std::shared_ptr<AsyncEvent> leaving = _leaving;
        co_await *leaving;
        if (!self || !_isCurrentJoin(generation)) co_return;
    }

    std::shared_ptr<livekit::Room> room;
    std::optional<QString> failure;
    // What a failure means for the user, by how far the join got.
    VoiceNotice::Kind stage = VoiceNotice::Kind::access;
    VoiceNotice::Kind failureKind = stage;
    try {
        auto asking = _serverApi.getLiveKitToken(channelId);
        QJsonObject credentials;
        try {
            credentials = co_await std::move(asking);
        } catch (...) {
            if (!self) co_return;
            throw;
        }
        if (!self || !_isCurrentJoin(generation)) co_return;
        const QString url = replyTextOf(credentials, "url", "Url");
        const QString token = replyTextOf(credentials, "token", "Token");
        // A back-end without a media server hands out no address.
        if (url.isEmpty()) stage = VoiceNotice::Kind::noMediaServer;
        if (url.isEmpty() || token.isEmpty())
            throw AppException(QStringLiteral("Invalid LiveKit credentials received from server"));
        stage = VoiceNotice::Kind::server;

        std::shared_ptr<livekit::NoiseFilterProcessor> processor;
        if (_noiseSuppressionEnabled) {
            try {
                processor = co_await DunapNoiseFilterService::createProcessor();
            } catch (...) {
                if (!self) co_return;
                logLine(
                    QStringLiteral("VoiceProvider: Error initializing noise filter processor: ") +
                    currentExceptionText());
            }
            if (!self || !_isCurrentJoin(generation)) co_return;
        }
        room = _media.roomFactory->create(_joinRoomOptions(_buildAudioCaptureOptions(processor)));
        _room = room;

        // Without media there is no session: a failed connection fails the join.
        auto connecting = room->connect(url, token);
        co_await std::move(connecting);
        auto afterConnect = _joinGoesOn(self, generation, room);
        if (!co_await std::move(afterConnect)) co_return;
        _listenToJoinedRoom(*room);

        if (room->connectionState() == livekit::ConnectionState::Connected) {
            auto applying = _applySavedAudioDevices(room);
            co_await std::move(applying);
            auto afterDevices = _joinGoesOn(self, generation, room);
            if (!co_await std::move(afterDevices)) co_return;
        }

        auto publishing = _publishJoinMicrophone(room, processor, generation);
        if (!co_await std::move(publishing)) co_return;

        _applyAllRemoteAudioSettings();
        _optOutDuckingAtJoin();
        if (!room->canPlaybackAudio()) {
            try {
                co_await room->startAudio();
            } catch (...) {
                // Playback held back does not stop the join; canPlaybackAudio() still tells it.
            }
            auto afterAudio = _joinGoesOn(self, generation, room);
            if (!co_await std::move(afterAudio)) co_return;
        }
    } catch (...) {
        failure = currentExceptionText();
        failureKind = _failureKind(stage);
    }
    if (!self) {
        co_await endOrphanRoom(room);
        co_return;
    }
    if (failure) {
        if (!_isCurrentJoin(generation)) {
            // A newer join or a leave owns the state now; only our own room is ours to end.
            if (room) {
                auto abandoning = _abandonRoom(room, nullptr);
                co_await std::move(abandoning);
            }
            co_return;
        }
        auto failing = _failJoin(*failure, failureKind, generation);
        co_await std::move(failing);
        co_return;
    }

    const std::optional<QJsonObject> ownState = co_await _signalR.joinVoiceChannel(channelId);
    auto afterHubJoin = _joinGoesOn(self, generation, room);
    if (!co_await std::move(afterHubJoin)) co_return;
    if (ownState) _takeHubOwnState(*ownState);
    auto serverMuting = _applyJoinServerMute(room, generation);
    if (!co_await std::move(serverMuting)) co_return;

    // The hub client swallows its own failures and answers an empty list.
    const QList<QJsonObject> states = co_await _signalR.getServerVoiceStates(serverId);
    auto afterVoiceStates = _joinGoesOn(self, generation, room);
    if (!co_await std::move(afterVoiceStates)) co_return;
    _takeHubVoiceStates(states, channelId);

    _moveTo(isReconnecting() ? SessionState::reconnecting : SessionState::connected);
    _startStatsMonitoring();
    co_await _sounds.playJoined();
    if (self && _isCurrentJoin(generation)) emit changed();
}

// Publishes the microphone unless the user's state says no; false once the join is over.
QCoro::Task<bool> VoiceProvider::_publishJoinMicrophone(
    std::shared_ptr<livekit::Room> room, std::shared_ptr<livekit::NoiseFilterProcessor> processor,
    quint64 generation) {
    QPointer<VoiceProvider> self(this);
    if (!_microphoneWanted()) co_return true;
    const auto local = room->localParticipant();
    if (!local) co_return true;
    // A mute, deafen or server mute made while this waits is applied when it ends.
    _microphoneFailure.reset();
    auto switching = _switchMicrophone(local, true, _buildAudioCaptureOptions(processor),
                                       QStringLiteral("Microphone permission or capture notice: "));
    co_await std::move(switching);
    // The session goes on without a microphone: the user is told why nobody hears them.
    if (self && _microphoneFailure) _raiseNotice(*_microphoneFailure);
    auto afterMicrophone = _joinGoesOn(self, generation, std::move(room));
    co_return co_await std::move(afterMicrophone);
}

// The hub's own state may say a moderator muted us: the microphone published at the join goes
// off. False once the join is over.
QCoro::Task<bool> VoiceProvider::_applyJoinServerMute(std::shared_ptr<livekit::Room> room,
                                                      quint64 generation) {
    if (!_isServerMuted) co_return true;
    _isMuted = true;
    const auto local = room->localParticipant();
    if (!local) co_return true;
    QPointer<VoiceProvider> self(this);
    auto switching = _switchMicrophone(local, false, std::nullopt,
                                       QStringLiteral("Error toggling microphone track: "));
    co_await std::move(switching);
    auto afterServerMute = _joinGoesOn(self, generation, std::move(room));
    co_return co_await std::move(afterServerMute);
}

// The list a join starts with: the known states of the channel (one per user) and the user,
// and a spotlight on whoever already shares a screen.
void VoiceProvider::_seedJoin(const QList<VoiceStateDto>& voiceStates, const QString& channelId,
                              const QString& serverId) {
    _layoutMode = VoiceLayoutMode::grid;
    for (const VoiceStateDto& state : voiceStates) {
        if (state.isScreenSharing) {
            _layoutMode = VoiceLayoutMode::spotlight;
            _spotlightUserId = state.userId;
            break;
        }
    }

    _participants.clear();
    for (const VoiceStateDto& state : voiceStates) {
        if (ids::equalsIgnoreCase(state.channelId, channelId) && _indexOfUser(state.userId) < 0)
            _participants.append(state);
    }
    const QString ownId = _ownUserId();
    if (!ownId.isEmpty() && _indexOfUser(ownId) < 0)
        _participants.append(_joiningOwnEntry(serverId, channelId));
}

livekit::RoomOptions VoiceProvider::_joinRoomOptions(
    const livekit::AudioCaptureOptions& microphone) const {
    livekit::RoomOptions options;
    options.defaultCameraCaptureOptions.params = {{1280, 720}, {30, 1'700'000}};
    options.defaultCameraCaptureOptions.cameraPosition = livekit::CameraPosition::Front;
    options.defaultScreenShareCaptureOptions.params = {{1920, 1080}, {15, 2'500'000}};
    options.defaultScreenShareCaptureOptions.captureScreenAudio = false;
    options.defaultAudioCaptureOptions = microphone;
    options.defaultVideoPublishOptions.videoCodec = livekit::VideoCodec::VP8;
    options.defaultVideoPublishOptions.simulcast = true;
    options.defaultVideoPublishOptions.backupCodec = livekit::VideoCodec::VP8;
    options.defaultVideoPublishOptions.backupSimulcast = true;
    options.defaultAudioPublishOptions.maxBitrate = 96'000;
    options.defaultAudioPublishOptions.dtx = false;
    options.defaultAudioPublishOptions.red = true;
    options.defaultAudioOutputOptions.deviceId = _selectedAudioOutputId;
    options.adaptiveStream = true;
    options.dynacast = true;
    return options;
}

// The room is up: its events start, and who is already in it joins the list.
void VoiceProvider::_listenToJoinedRoom(livekit::Room& room) {
    try {
        _roomListener = room.createListener();
        _setupRoomListener(*_roomListener);
        for (const auto& participant : room.remoteParticipants()) {
            bool listed = false;
            for (const VoiceStateDto& entry : _participants)
                listed = listed || _matchesIdentity(participant->identity(), entry.userId);
            if (!listed) _participants.append(_roomEntry(*participant));
        }
    } catch (...) {
        logLine(QStringLiteral("LiveKit connection note: ") + currentExceptionText());
    }
}

// Asked now and once more shortly after the join.
void VoiceProvider::_optOutDuckingAtJoin() {
    _optOutDucking();
    _duckingRetryTimer = _clock.singleShot(700ms, [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isConnected()) _optOutDucking();
            },
            Qt::QueuedConnection);
    });
}

// The hub's answer to the join: our own state as the server has it.
void VoiceProvider::_takeHubOwnState(const QJsonObject& ownState) {
    try {
        const VoiceStateDto state = VoiceStateDto::fromJson(ownState);
        const int index = _indexOfUser(state.userId);
        if (index >= 0)
            _participants[index] = state;
        else
            _participants.append(state);
        _isServerMuted = state.isServerMuted;
        _isScreenSharing = state.isScreenSharing;
    } catch (...) {
        logLine(QStringLiteral("Error parsing joinVoiceChannel state: ") + currentExceptionText());
    }
}

// The server's states of the channel replace the entries of the same person.
void VoiceProvider::_takeHubVoiceStates(const QList<QJsonObject>& states,
                                        const QString& channelId) {
    try {
        for (const QJsonObject& json : states) {
            const VoiceStateDto state = VoiceStateDto::fromJson(json);
            if (!ids::equalsIgnoreCase(state.channelId, channelId)) continue;
            const int index = _indexOfIdentity(state.userId);
            if (index >= 0)
                _participants[index] = state;
            else
                _participants.append(state);
        }
    } catch (...) {
        logLine(QStringLiteral("Error fetching server voice states: ") + currentExceptionText());
    }
}

QCoro::Task<void> VoiceProvider::_failJoin(QString error, VoiceNotice::Kind kind,
                                           quint64 generation) {
    logLine(QStringLiteral("Error joining voice room: ") + error);
    QPointer<VoiceProvider> self(this);
    co_await _cleanupRoom();
    if (!self || !_isCurrentJoin(generation)) co_return;
    _raiseNotice(kind);
    _moveTo(SessionState::idle);
    _currentChannelId.reset();
    _currentChannelName.reset();
    _participants.clear();
    _notWatchingScreenShares.clear();
    emit changed();
}

QCoro::Task<bool> VoiceProvider::_joinGoesOn(QPointer<VoiceProvider> self, quint64 generation,
                                             std::shared_ptr<livekit::Room> room) {
    if (!self) {
        co_await endOrphanRoom(std::move(room));
        co_return false;
    }
    if (!self->_isCurrentJoin(generation)) {
        auto abandoning = self->_abandonRoom(std::move(room), nullptr);
        co_await std::move(abandoning);
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> VoiceProvider::_abandonRoom(std::shared_ptr<livekit::Room> room,
                                              std::shared_ptr<livekit::RoomListener> listener) {
    if (room && _room == room) _room.reset();
    auto ending = endRoom(std::move(room), std::move(listener), false);
    co_await std::move(ending);
}

// Which part failed, for the user: the media layer says so; what it does not name is
// `otherwise` (the step the join had reached, the microphone's for its publish).
VoiceNotice::Kind VoiceProvider::_failureKind(VoiceNotice::Kind otherwise) {
    try {
        throw;
    } catch (const livekit::LiveKitException& e) {
        switch (e.cause()) {
            case livekit::LiveKitException::Cause::server:
                return VoiceNotice::Kind::server;
            case livekit::LiveKitException::Cause::soundSystem:
                return VoiceNotice::Kind::soundSystem;
            case livekit::LiveKitException::Cause::microphone:
                return VoiceNotice::Kind::microphone;
            case livekit::LiveKitException::Cause::unavailable:
                return VoiceNotice::Kind::mediaUnavailable;
            case livekit::LiveKitException::Cause::other:
                break;
        }
    } catch (...) {
        // Anything but a LiveKit failure has no kind of its own.
    }
    return otherwise;
}

void VoiceProvider::_raiseNotice(VoiceNotice::Kind kind) {
    _notice = VoiceNotice{kind, ++_noticeSerial};
}

// --- leaving ---

// What every join and every leave starts from; mute and deafen belong to the user and stay.
void VoiceProvider::_resetSessionFlags() {
    _isServerMuted = false;
    _isScreenSharing = false;
    _isCameraEnabled = false;
    _isSwitchingCameraOff = false;
    _isSpeaking = false;
    _isLayoutManual = false;
    _isGridPinned = false;
    _spotlightUserId.reset();
}

void VoiceProvider::_resetSession() {
    _resetSessionFlags();
    _screenSharePreset = ScreenSharePreset::preset1080p60;
    _layoutMode = VoiceLayoutMode::grid;
    _currentChannelId.reset();
    _currentChannelName.reset();
    _participants.clear();
    _notWatchingScreenShares.clear();
}

namespace {

// Wakes the joins that wait for a leave, however the leave ends.
struct LeaveDone {
    std::shared_ptr<AsyncEvent> event;
    ~LeaveDone() { event->set(); }
};

}  // namespace

QCoro::Task<void> VoiceProvider::leaveVoice(bool playSound) {
    if (!isConnected() && !isConnecting()) co_return;
    // A join still running sees the new generation at its next step and ends its own room.
    _moveTo(SessionState::idle);
    _stopStatsMonitoring();
    _resetSession();
    QPointer<VoiceProvider> self(this);
    const LeaveDone done{std::make_shared<AsyncEvent>()};
    const std::shared_ptr<AsyncEvent> earlier = std::exchange(_leaving, done.event);
    co_await _cleanupRoom();
    if (!self) co_return;
    // Leaves reach the hub in the order they were made, and a join after the last of them.
    if (earlier) {
        co_await *earlier;
        if (!self) co_return;
    }
    co_await _signalR.leaveVoiceChannel();
    if (!self) co_return;
    if (_leaving == done.event) _leaving.reset();
    done.event->set();
    if (playSound) co_await _sounds.playLeft();
    if (self) emit changed();
}

QCoro::Task<void> VoiceProvider::_cleanupRoom() {
    _stopStatsMonitoring();
    _duckingRetryTimer.reset();
    _reapplyTimers.clear();
    _participantVolumes.clear();
    _locallyMutedIdentities.clear();
    // Taken at once: a join that starts while this waits keeps its own room.
    auto room = std::exchange(_room, nullptr);
    // Its events stop here; a room made meanwhile has a listener of its own.
    auto listener = std::exchange(_roomListener, nullptr);
    auto ending = endRoom(std::move(room), std::move(listener), true);
    co_await std::move(ending);
}

void VoiceProvider::onSignedOut() {
    startDetached(leaveVoice(false));
}

void VoiceProvider::dispose() {
    if (_state == SessionState::disposed) return;
    _moveTo(SessionState::disposed);
    _stopStatsMonitoring();
    _duckingRetryTimer.reset();
    _reapplyTimers.clear();
    QObject::disconnect(_deviceChangeSubscription);
    for (const auto& subscription : std::as_const(_hubSubscriptions))
        QObject::disconnect(subscription);
    _hubSubscriptions.clear();
    _participantVolumes.clear();
    _locallyMutedIdentities.clear();
    startDetached(
        endRoom(std::exchange(_room, nullptr), std::exchange(_roomListener, nullptr), true));
}

// --- latency ---

// Timer callbacks only queue the work, so a timer is never replaced while it fires.
void VoiceProvider::_startStatsMonitoring() {
    _statsTimer = _clock.singleShot(1s, [this] {
        QMetaObject::invokeMethod(this, &VoiceProvider::_pollStats, Qt::QueuedConnection);
    });
}

void VoiceProvider::_stopStatsMonitoring() {
    _statsTimer.reset();
    _latencyMs = 0;
}

void VoiceProvider::_pollStats() {
    if (!_statsTimer) return;
    _startStatsMonitoring();
    if (!isConnected() || !_room) return;
    const qint64 rtt = _room->signalRttMs();
    if (rtt > 0 && rtt != _latencyMs) {
        _latencyMs = rtt;
        emit changed();
    }
}

void VoiceProvider::_optOutDucking() {
    if (_duckingOptOut) startDetached(_duckingOptOut());
}

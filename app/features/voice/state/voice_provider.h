#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/utils/async_event.h"
#include "core/utils/clock.h"
#include "features/server/data/voice_state_dto.h"
#include "features/voice/data/screen_share_preset.h"
#include "features/voice/data/voice_layout_mode.h"
#include "livekit/livekit.h"

class ServerApi;
class SignalRService;
class SoundService;
class StorageService;

// Something that went wrong with the user's call that the call view tells them about: the
// back-end gave no access to the channel, no media server is configured, the media library is
// missing, the media server, the sound system, the microphone or the camera failed, or a saved
// device is not connected. `serial` grows with every notice, so a view shows each one once.
struct VoiceNotice {
    enum class Kind {
        server,
        soundSystem,
        microphone,
        deviceMissing,
        access,
        noMediaServer,
        mediaUnavailable,
        camera,
        cameraStopped  // the camera stopped during the call
    };
    Kind kind = Kind::server;
    quint64 serial = 0;
};

// The one holder of voice: the media room of the joined channel, who is in it, the own
// microphone, deafen, camera and screen share, the call layout, per-participant playback and
// the audio devices and processing. Every change ends with changed().
class VoiceProvider : public QObject {
    Q_OBJECT
  public:
    // The ducking opt-out sent to the host; replaced in tests.
    using DuckingOptOut = std::function<QCoro::Task<void>()>;

    VoiceProvider(ServerApi& serverApi, StorageService& storage, SignalRService& signalR,
                  SoundService& sounds, livekit::MediaClient media, QObject* parent = nullptr);
    ~VoiceProvider() override;

    void setDuckingOptOut(DuckingOptOut optOut) { _duckingOptOut = std::move(optOut); }

    // Session (joining and leaving).
    QCoro::Task<void> joinVoice(QString channelId, QString channelName,
                                QList<VoiceStateDto> voiceStates, QString serverId);
    QCoro::Task<void> leaveVoice(bool playSound = true);
    // The user signed out: leave and forget who "me" was.
    void onSignedOut();
    void dispose();

    // Own state and moderation.
    QCoro::Task<void> toggleMute();
    QCoro::Task<void> toggleDeafen();
    QCoro::Task<void> muteParticipant(QString userId, bool mute);
    QCoro::Task<void> disconnectParticipant(QString userId);

    // Per participant.
    double getParticipantVolume(const QString& identity) const;
    QCoro::Task<void> setParticipantVolume(QString identity, double volume);
    bool isParticipantLocallyMuted(const QString& identity) const;
    QCoro::Task<void> setParticipantLocallyMuted(QString identity, bool muted);

    // Devices and output.
    QCoro::Task<void> refreshAudioDevices();
    QList<livekit::MediaDevice> audioInputs() const { return _audioInputs; }
    QList<livekit::MediaDevice> audioOutputs() const { return _audioOutputs; }
    QCoro::Task<void> selectAudioInput(livekit::MediaDevice device);
    QCoro::Task<void> selectAudioOutput(livekit::MediaDevice device);
    QCoro::Task<void> setMasterOutputVolume(double volume);

    // Microphone processing.
    QCoro::Task<void> toggleNoiseSuppression();
    QCoro::Task<void> applyNoiseSuppression();
    QCoro::Task<void> toggleEchoCancellation();
    QCoro::Task<void> toggleAutoGainControl();
    // Whether this platform has a noise-filter processor (else the built-in suppression runs).
    static bool isNoiseFilterSupported();

    // Camera and screen share.
    QCoro::Task<void> toggleCamera();
    QCoro::Task<void> startScreenShare(bool captureAudio, ScreenSharePreset preset);
    QCoro::Task<void> stopScreenShare();
    std::shared_ptr<livekit::VideoTrack> getCameraTrack(const QString& userId) const;
    // Whether that participant's camera or screen share is offered in a codec this client
    // cannot decode.
    bool isVideoUndecodable(const QString& userId, livekit::TrackSource source) const;
    std::shared_ptr<livekit::VideoTrack> getScreenShareTrack(const QString& userId) const;
    void setSelectedDesktopSourceId(std::optional<QString> id) {
        _selectedDesktopSourceId = std::move(id);
    }
    const std::optional<QString>& selectedDesktopSourceId() const {
        return _selectedDesktopSourceId;
    }
    livekit::DesktopCapturer* desktopCapturer() const { return _media.desktopCapturer.get(); }

    // Watching, layout and spotlight.
    QCoro::Task<void> startWatchingScreenShare(QString userId);
    QCoro::Task<void> stopWatchingScreenShare(QString userId);
    bool isWatchingScreenShare(const QString& userId) const;
    std::shared_ptr<livekit::VideoTrack> activeScreenShareTrack() const;
    bool hasActiveScreenShare() const;
    std::optional<VoiceStateDto> activeScreenShareParticipant() const;
    std::optional<VoiceStateDto> activeSpeaker() const;
    std::optional<VoiceStateDto> activeSpotlightParticipant() const;
    void setLayoutMode(VoiceLayoutMode mode);
    void setSpotlightPresenter(QString userId);

    // State.
    const std::optional<QString>& currentServerId() const { return _currentServerId; }
    const std::optional<QString>& currentChannelId() const { return _currentChannelId; }
    const std::optional<QString>& currentChannelName() const { return _currentChannelName; }
    bool isConnected() const {
        return _state == SessionState::connected || _state == SessionState::reconnecting;
    }
    bool isConnecting() const {
        return _state == SessionState::connecting ||
               _state == SessionState::reconnectingWhileConnecting;
    }
    // The media room lost its connection and is restoring it; the call goes on meanwhile.
    bool isReconnecting() const {
        return _state == SessionState::reconnecting ||
               _state == SessionState::reconnectingWhileConnecting;
    }
    bool isMuted() const { return _isMuted; }
    bool isServerMuted() const { return _isServerMuted; }
    bool isDeafened() const { return _isDeafened; }
    bool noiseSuppressionEnabled() const { return _noiseSuppressionEnabled; }
    bool echoCancellationEnabled() const { return _echoCancellationEnabled; }
    bool autoGainControlEnabled() const { return _autoGainControlEnabled; }
    double masterOutputVolume() const { return _masterOutputVolume; }
    bool isScreenSharing() const { return _isScreenSharing; }
    ScreenSharePreset screenSharePreset() const { return _screenSharePreset; }
    bool isCameraEnabled() const { return _isCameraEnabled; }
    bool isSpeaking() const { return _isSpeaking; }
    VoiceLayoutMode layoutMode() const { return _layoutMode; }
    const std::optional<QString>& spotlightUserId() const { return _spotlightUserId; }
    const QList<VoiceStateDto>& participants() const { return _participants; }
    qint64 latencyMs() const { return _latencyMs; }
    // The clock of the voice screens' timers and transitions (virtual in tests).
    Clock& clock() const { return _clock; }
    // The text the voice bar shows: "< 25 ms" until something was measured.
    QString latencyText() const;
    const std::optional<QString>& selectedAudioInputId() const { return _selectedAudioInputId; }
    const std::optional<QString>& selectedAudioOutputId() const { return _selectedAudioOutputId; }

    static bool _matchesIdentity(const std::optional<QString>& a, const QString& b);

    // The last problem of a join or a device choice; none until one happens.
    const std::optional<VoiceNotice>& notice() const { return _notice; }

  signals:
    void changed();

  private:
    friend class VoiceProviderTestAccess;

    // Where the session is. The media room may lose its link while a join still runs, so
    // restoring it is a state of its own on both sides of the join's end. Nothing leaves
    // disposed.
    enum class SessionState {
        idle,
        connecting,
        reconnectingWhileConnecting,
        connected,
        reconnecting,
        disposed
    };
    static const char* _sessionStateName(SessionState state);

    // Session.
    // The one place the session moves. A move to connecting (but from restoring the link while
    // connecting), idle or disposed starts a new generation, so a join that still waits sees
    // at its next step that it is over.
    void _moveTo(SessionState next);
    void _setReconnecting(bool reconnecting);
    QCoro::Task<void> _cleanupRoom();
    void _resetSession();
    void _resetSessionFlags();
    // The steps of a join; those that wait answer whether the join goes on.
    QCoro::Task<bool> _publishJoinMicrophone(
        std::shared_ptr<livekit::Room> room,
        std::shared_ptr<livekit::NoiseFilterProcessor> processor, quint64 generation);
    QCoro::Task<bool> _applyJoinServerMute(std::shared_ptr<livekit::Room> room, quint64 generation);
    void _seedJoin(const QList<VoiceStateDto>& voiceStates, const QString& channelId,
                   const QString& serverId);
    livekit::RoomOptions _joinRoomOptions(const livekit::AudioCaptureOptions& microphone) const;
    void _listenToJoinedRoom(livekit::Room& room);
    void _optOutDuckingAtJoin();
    void _takeHubOwnState(const QJsonObject& ownState);
    void _takeHubVoiceStates(const QList<QJsonObject>& states, const QString& channelId);
    VoiceStateDto _joiningOwnEntry(const QString& serverId, const QString& channelId) const;
    VoiceStateDto _roomEntry(const livekit::RemoteParticipant& participant) const;
    bool _isCurrentJoin(quint64 generation) const { return generation == _joinGeneration; }
    QCoro::Task<void> _abandonRoom(std::shared_ptr<livekit::Room> room,
                                   std::shared_ptr<livekit::RoomListener> listener);
    // After a wait of a join: false once the holder is gone or another join or a leave took
    // over, and then the join's own room is ended.
    static QCoro::Task<bool> _joinGoesOn(QPointer<VoiceProvider> self, quint64 generation,
                                         std::shared_ptr<livekit::Room> room);
    QCoro::Task<void> _failJoin(QString error, VoiceNotice::Kind kind, quint64 generation);
    void _raiseNotice(VoiceNotice::Kind kind);
    // Inside a catch block: what the caught failure means for the user.
    static VoiceNotice::Kind _failureKind(VoiceNotice::Kind otherwise);
    QString _ownUserId() const;

    // Room events.
    void _setupRoomListener(livekit::RoomListener& listener);
    bool _ensureRemoteParticipantsInList();
    void _takeRoomMicrophone(const std::shared_ptr<livekit::Participant>& participant,
                             const std::shared_ptr<livekit::TrackPublication>& publication);
    QCoro::Task<void> _resyncVoiceStates();
    void _handleActiveSpeakers(const QList<std::shared_ptr<livekit::Participant>>& speakers);
    bool _isInLiveKitRoom(const QString& userId) const;
    void _layoutUpdate();
    bool _roomEventsLive(quint64 listenerSerial) const;
    bool _isUnwatchedPublication(
        const std::shared_ptr<livekit::TrackPublication>& publication) const;
    bool _refuseUnwatchedShare(const std::shared_ptr<livekit::RemoteTrackPublication>& publication);
    QCoro::Task<void> _onTrackSubscribed(std::shared_ptr<livekit::RemoteParticipant> participant,
                                         std::shared_ptr<livekit::Track> track);
    QCoro::Task<void> _onTrackPublished(
        std::shared_ptr<livekit::RemoteTrackPublication> publication, quint64 listenerSerial);

    // Hub events.
    void _bindSignalR();
    void _onVoiceStatesSynced(const QJsonObject& sync);
    void _onVoiceStateUpdated(const QJsonObject& state);
    void _onVoiceStateRemoved(const QJsonObject& ids);
    void _onVoiceKicked(const QString& channelId);
    void _onParticipantMutedByAdmin(const QJsonObject& event);
    void _onServerMuteToggled(const QJsonObject& event);
    QCoro::Task<void> _applyServerMute(bool mute);
    void _switchMicrophoneOffDetached();
    bool _microphoneWanted() const { return !_isMuted && !_isServerMuted && !_isDeafened; }
    QCoro::Task<void> _switchMicrophone(std::shared_ptr<livekit::LocalParticipant> local, bool on,
                                        std::optional<livekit::AudioCaptureOptions> options,
                                        QString failureLine);
    void _resetLayout();
    int _indexOfUser(const QString& userId) const;
    int _indexOfIdentity(const QString& userId) const;
    VoiceStateDto _synchronisedOwnEntry() const;
    std::shared_ptr<livekit::LocalParticipant> _localParticipant() const;
    QCoro::Task<void> _sendVoiceState(bool speaking);

    // Latency.
    void _startStatsMonitoring();
    void _stopStatsMonitoring();
    void _pollStats();

    // Per participant.
    double _participantVolumeForIdentity(const QString& identity) const;
    bool _isIdentityLocallyMuted(const QString& identity) const;

    // Devices and remote audio.
    void _ensureDeviceListener();
    QCoro::Task<void> _applySavedAudioDevices(std::shared_ptr<livekit::Room> room);
    void _applyAllRemoteAudioSettings();
    void _applyParticipantAudioSettings(const QString& identity);
    void _applyDeafenToRemoteTracks(bool deafened);
    void _applyParticipantTracks(const livekit::RemoteParticipant& participant, bool deafened,
                                 const QString& failureLine);
    void _applyAudioTrackSettings(
        const std::shared_ptr<livekit::RemoteTrackPublication>& publication, double volume,
        bool enabled);
    void _optOutDucking();

    // Microphone processing.
    livekit::AudioCaptureOptions _buildAudioCaptureOptions(
        std::optional<std::shared_ptr<livekit::NoiseFilterProcessor>> processor =
            std::nullopt) const;
    std::shared_ptr<livekit::LocalAudioTrack> _microphoneTrack() const;
    QCoro::Task<void> _restartLocalAudioTrack();

    // Camera and screen share.
    void _updateLocalParticipantScreenShare(bool sharing);
    void _updateLocalParticipantCamera(bool enabled);
    QCoro::Task<void> _cameraStopped();
    void _updateLocalParticipantMute();
    std::shared_ptr<livekit::Participant> _findParticipant(const QString& id) const;
    std::shared_ptr<livekit::TrackPublication> _remoteScreenSharePublication(
        const livekit::RemoteParticipant& participant) const;
    static void _subscribeUnlessReceiving(
        const std::shared_ptr<livekit::TrackPublication>& publication);

    // Layout.
    void _syncAutoLayoutMode();

    ServerApi& _serverApi;
    StorageService& _storage;
    SignalRService& _signalR;
    SoundService& _sounds;
    livekit::MediaClient _media;
    Clock& _clock;
    DuckingOptOut _duckingOptOut;

    std::optional<QString> _currentServerId;
    std::optional<QString> _currentChannelId;
    std::optional<QString> _currentChannelName;
    SessionState _state = SessionState::idle;
    bool _isMuted = false;
    bool _isServerMuted = false;
    bool _isDeafened = false;
    bool _mutedBeforeDeafen = false;
    bool _noiseSuppressionEnabled = false;
    bool _echoCancellationEnabled = false;
    bool _autoGainControlEnabled = true;
    double _masterOutputVolume = 1.0;
    bool _isScreenSharing = false;
    ScreenSharePreset _screenSharePreset = ScreenSharePreset::preset1080p60;
    bool _isCameraEnabled = false;
    bool _isSwitchingCameraOff = false;
    livekit::CameraPosition _cameraPosition = livekit::CameraPosition::Front;
    bool _isSpeaking = false;
    VoiceLayoutMode _layoutMode = VoiceLayoutMode::grid;
    bool _isLayoutManual = false;
    std::optional<QString> _spotlightUserId;
    bool _isGridPinned = false;
    QSet<QString> _notWatchingScreenShares;
    std::optional<QString> _selectedDesktopSourceId;
    QList<QPair<QString, double>> _participantVolumes;  // insertion order matters for lookups
    QSet<QString> _locallyMutedIdentities;
    QList<VoiceStateDto> _participants;
    qint64 _latencyMs = 0;
    std::unique_ptr<Clock::Timer> _statsTimer;
    std::unique_ptr<Clock::Timer> _duckingRetryTimer;
    std::vector<std::unique_ptr<Clock::Timer>> _reapplyTimers;
    std::shared_ptr<livekit::Room> _room;
    std::shared_ptr<livekit::RoomListener> _roomListener;
    QList<livekit::MediaDevice> _audioInputs;
    QList<livekit::MediaDevice> _audioOutputs;
    std::optional<QString> _selectedAudioInputId;
    std::optional<QString> _selectedAudioOutputId;
    std::optional<VoiceNotice> _notice;
    std::optional<VoiceNotice::Kind>
        _microphoneFailure;  // of the last microphone switch that failed
    quint64 _noticeSerial = 0;
    QMetaObject::Connection _deviceChangeSubscription;
    QList<QMetaObject::Connection> _hubSubscriptions;

    // Taken by _moveTo; a join goes on after an await only while its number is still the
    // current one.
    quint64 _joinGeneration = 0;
    // The listener whose room events count: the current room's. Events of a room being torn
    // down are dropped, without holding back those of a room made meanwhile.
    quint64 _listenerSerial = 0;
    // Set while a leave ends its room and tells the hub; a join waits for it.
    std::shared_ptr<AsyncEvent> _leaving;
};

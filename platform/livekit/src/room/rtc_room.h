#pragma once

#include <QFuture>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>

#include "devices/gst_media_devices.h"
#include "livekit/room.h"
#include "media/audio_chains.h"
#include "media/peer_connection.h"
#include "room/reconnect_loop.h"
#include "room/rtc_objects.h"
#include "signal/signal_client.h"

namespace livekit {

// What the real layer is built with; tests replace the sound devices and the clock.
struct RtcSettings {
    AudioEndpoints audio;
    std::shared_ptr<SignalConnector> connector;  // null: QtWebSockets
    std::shared_ptr<Clock> clock;                // null: Qt timers
    qint64 requestTimeoutMs = 10000;             // a publish or a negotiation
    // Waits before each reconnect attempt (up to 30 % more, at random); the call ends when the
    // last one failed. About 45 s in all, as the official SDKs.
    QList<qint64> reconnectDelaysMs = {0, 300, 1200, 2700, 4800, 7000, 7000, 7000, 7000, 7000};
    // Nothing from the server for this long while media flows either way: the path is lost. Above
    // the longest gap between the RTCP reports of an audio stream (5 s, up to 1.5 times that).
    qint64 mediaTimeoutMs = 9000;
    // How long a resume's connections get to carry media again both ways: the server's first
    // report on our audio can take as long as the gap above.
    qint64 peerRecoveryMs = 9000;
    std::shared_ptr<DeviceChoice> devices;  // the process-wide choice; null: none
    QString camera;                         // a source description in place of V4L2 (tests)
    QString screen;                         // a source description in place of ximagesrc (tests)
    // Which received video codecs can be shown; null: those this GStreamer decodes (tests narrow
    // it).
    std::function<bool(const QString& encodingName)> decodable;
};

// A LiveKit room over our signalling client and two webrtcbin peer connections.
class RtcRoom final : public Room,
                      public std::enable_shared_from_this<RtcRoom>,
                      private ReconnectPeers {
  public:
    RtcRoom(RoomOptions options, RtcSettings settings);
    ~RtcRoom() override;

    QCoro::Task<void> connect(QString url, QString token) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> dispose() override;
    ConnectionState connectionState() const override { return _state; }
    std::shared_ptr<LocalParticipant> localParticipant() const override;
    QList<std::shared_ptr<RemoteParticipant>> remoteParticipants() const override;
    std::shared_ptr<RoomListener> createListener() override;
    bool canPlaybackAudio() const override { return true; }
    QCoro::Task<void> startAudio() override { co_return; }
    QCoro::Task<void> setAudioInputDevice(MediaDevice device) override;
    QCoro::Task<void> setAudioOutputDevice(MediaDevice device) override;
    qint64 signalRttMs() const override { return _signal ? _signal->rttMs() : 0; }

    // Used by participants and publications.
    const RoomOptions& options() const { return _options; }
    // `into`: a publication to fill again (a rejoin) instead of a new one.
    QCoro::Task<void> publishMicrophone(AudioCaptureOptions options, bool muted = false,
                                        std::shared_ptr<RtcLocalPublication> into = nullptr);
    QCoro::Task<void> setMicrophoneMuted(bool muted);
    void restartCapture(RtcLocalAudioTrack& track, AudioCaptureOptions options);
    QCoro::Task<void> publishVideo(TrackSource source, VideoParameters params, QString sourceId,
                                   std::shared_ptr<RtcLocalPublication> into = nullptr);
    QCoro::Task<void> unpublishVideo(TrackSource source);
    void requestSubscription(const QString& trackSid, bool subscribe);
    void requestTrackEnabled(const QString& trackSid, bool enabled);
    // Adaptive stream: the server is told, per received video, whether a view shows it and at
    // what size, once the views have settled for a moment.
    void scheduleTrackSettings();
    static constexpr qint64 kTrackSettingsDelayMs = 100;

  private:
    template <typename Emit>
    void notify(Emit emitter);
    QCoro::Task<void> join(QString url, QString token, bool rejoin);
    QCoro::Task<void> setupPeers(proto::JoinResponse join);
    IceConfiguration iceConfiguration(const proto::JoinResponse& join) const;
    void retireSignal();
    void teardownPeers();
    void onResponse(const proto::SignalResponse& response);
    QCoro::Task<void> answerSubscriberOffers();
    QCoro::Task<void> answerSubscriberOffer(proto::SessionDescription offer);
    QCoro::Task<void> onPublisherAnswer(proto::SessionDescription answer);
    void onParticipantUpdate(const QList<proto::ParticipantInfo>& infos, bool initial);
    void onSpeakersChanged(const google::protobuf::RepeatedPtrField<proto::SpeakerInfo>& speakers);
    void onLeave(const proto::LeaveRequest& leave);
    void onServerMute(const proto::MuteTrackRequest& mute);
    void onSubscribedQualities(const proto::SubscribedQualityUpdate& update);
    void onChainReady(const QString& mid, std::shared_ptr<AudioReceiveChain> chain);
    void onVideoChainReady(const QString& mid, std::shared_ptr<VideoReceiveChain> chain);
    QCoro::Task<proto::TrackInfo> addTrack(proto::AddTrackRequest request);
    // Its chains stop on a media worker; the future completes once they have.
    QFuture<void> releasePublication(const std::shared_ptr<RtcLocalPublication>& publication);
    QCoro::Task<void> unpublishSource(TrackSource source);
    void remapSubscriptions();
    void sendTrackSettings();
    void removeParticipant(const std::shared_ptr<RtcRemoteParticipant>& participant);
    void unsubscribeTrack(const std::shared_ptr<RtcRemoteParticipant>& participant,
                          const std::shared_ptr<RtcRemotePublication>& publication);
    QCoro::Task<void> negotiatePublisher(bool iceRestart);
    QCoro::Task<void> untilCapsFixed(GstPad* sending);
    void startRecovery(const QString& why, proto::ReconnectReason reason, bool full = false);
    QCoro::Task<void> recover(QString why, proto::ReconnectReason reason);
    // What the retry loop drives.
    bool ended() const override { return _disposed || _state == ConnectionState::Disconnected; }
    bool disposed() const override { return _disposed; }
    SignalClient* signal() const override { return _signal.get(); }
    bool canResume() const override;
    void markTraffic() override;
    QCoro::Task<void> restartIce() override;
    QCoro::Task<bool> mediaFlows() override;
    void sendSyncState() override;
    QCoro::Task<bool> rejoin() override;
    QCoro::Task<void> republish() override;
    void reconnecting() override;
    void reconnected() override;
    void gaveUp() override;
    void startWatchdog();
    void checkMediaPath();
    bool expectsMedia() const;
    bool sendsMedia() const;
    quint64 transportTraffic() const;
    struct TrafficMark {
        quint64 inbound = 0;  // media packets received
        quint64 reports = 0;  // the server's reports on what we send
    };
    bool peersHealthy(const TrafficMark& before) const;
    void onPeerState(bool publisher, int state);
    void finish(DisconnectReason reason);
    QCoro::Task<bool> waitFor(std::function<bool()> done, qint64 timeoutMs);

    RoomOptions _options;
    RtcSettings _settings;
    std::unique_ptr<QObject> _context;  // owner of every Qt connection of the room
    std::unique_ptr<SignalClient> _signal;
    std::unique_ptr<PeerConnection> _publisher;
    std::unique_ptr<PeerConnection> _subscriber;
    std::unique_ptr<AudioPlayback> _playback;
    QString _probeName;
    bool _loopback = false;
    ConnectionState _state = ConnectionState::Disconnected;
    bool _disposed = false;
    std::unique_ptr<ReconnectLoop> _reconnect;
    TrafficMark _beforeResume;
    std::unique_ptr<QTimer> _watchdog;
    std::shared_ptr<std::atomic<quint64>> _inbound;  // packets received on the subscriber
    quint64 _lastTraffic = 0;
    qint64 _lastTrafficAt = 0;
    qint64 _expectingSince = -1;
    quint64 _signalLosses = 0;

    std::shared_ptr<RtcLocalParticipant> _local;
    QList<std::shared_ptr<RtcRemoteParticipant>> _remotes;
    QList<std::weak_ptr<RoomListener>> _listeners;

    QHash<QString, std::shared_ptr<AudioReceiveChain>> _chainsByMid;
    QHash<QString, std::shared_ptr<VideoReceiveChain>> _videoChainsByMid;
    QSet<QString> _freedPublisherMids;  // sections of unpublished tracks
    QHash<QString, QString> _sidByMid;
    QSet<QString> _undecodableSids;  // offered in sections the answer rejected
    std::unique_ptr<Clock::Timer> _trackSettingsTimer;
    QHash<QString, QString> _subscriberDirections;  // by mid, as webrtcbin negotiated it first
    QHash<QString, proto::TrackInfo> _published;    // by cid, TrackPublishedResponse
    quint32 _offerId = 0;
    quint32 _answeredOfferId = 0;
    bool _publisherAnswered = true;
    bool _negotiating = false;
    bool _negotiateAgain = false;
    quint64 _peerGeneration = 0;  // bumped when the peer connections go
    QList<proto::SessionDescription> _subscriberOffers;
    bool _answeringSubscriber = false;
    proto::ClientConfiguration _clientConfiguration;
};

class RtcRoomFactory final : public RoomFactory {
  public:
    explicit RtcRoomFactory(RtcSettings settings = {}) : _settings(std::move(settings)) {}
    std::shared_ptr<Room> create(RoomOptions options) override;

  private:
    RtcSettings _settings;
};

}  // namespace livekit

/*
 * Implements the public track, publication and participant interfaces for the real media layer.
 * Each type wraps either a protocol info message or a media chain. Remote tracks carry the mid of
 * their subscriber transceiver and receive their chain later through attach(), while local tracks
 * own their send chains. Objects that must reach the room keep it as a weak pointer, and many
 * fields are public so the room can update them in place. VideoSinks collects a video track's
 * views, delivers pictures to them and sums up the size they need, which the remote video track
 * reports as its demand.
 */
#pragma once

#include <livekit/livekit_protocol.pb.h>

#include <QList>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "livekit/participant.h"
#include "livekit/track.h"
#include "livekit/track_publication.h"
#include "media/audio_chains.h"
#include "media/video_chains.h"

namespace livekit {

class RtcRoom;

TrackSource fromProto(proto::TrackSource source);
proto::TrackSource toProto(TrackSource source);

class RtcRemoteAudioTrack final : public RemoteAudioTrack {
  public:
    // Made when the subscriber's answer maps the track; its chain comes with the first packet.
    RtcRemoteAudioTrack(QString sid, TrackSource source, QString mid)
        : _sid(std::move(sid)), _source(source), _mid(std::move(mid)) {}
    // Plays `chain` from now on, with the settings the holder applied so far.
    void attach(std::shared_ptr<AudioReceiveChain> chain) {
        // A null chain just clears it. Otherwise the chain is bound to the sid, then gets the
        // stored gain and enablement.
        _chain = std::move(chain);
        if (!_chain) return;
        _chain->bind(_sid);
        _chain->setGain(_gain);
        _chain->setEnabled(_enabled);
    }
    const QString& mid() const { return _mid; }
    QString sid() const override { return _sid; }
    TrackSource source() const override { return _source; }
    bool isMediaEnabled() const override { return _enabled; }
    void setMediaEnabled(bool enabled) override;
    QCoro::Task<void> setVolume(double gain) override;
    double volume() const override { return _gain; }
    const std::shared_ptr<AudioReceiveChain>& chain() const { return _chain; }

  private:
    QString _sid;
    TrackSource _source;
    QString _mid;
    std::shared_ptr<AudioReceiveChain> _chain;
    // These defaults mean a chain attached before the holder sets anything starts disabled at gain
    // 0.
    bool _enabled = false;
    double _gain = 0;
};

class RtcRemotePublication final : public RemoteTrackPublication {
  public:
    RtcRemotePublication(std::weak_ptr<RtcRoom> room, proto::TrackInfo info)
        : _info(std::move(info)), _room(std::move(room)) {}
    // sid, name, source, kind and mute are all read from _info, so replacing _info updates them
    // together.
    QString sid() const override { return QString::fromStdString(_info.sid()); }
    QString name() const override { return QString::fromStdString(_info.name()); }
    TrackSource source() const override { return fromProto(_info.source()); }
    TrackKind kind() const override {
        return _info.type() == proto::VIDEO ? TrackKind::Video : TrackKind::Audio;
    }
    bool isMuted() const override { return _info.muted(); }
    std::shared_ptr<Track> track() const override { return _track; }
    // Subscribed means the room has set a track, not that subscribe() was called.
    bool isSubscribed() const override { return _track != nullptr; }
    bool isSubscriptionAllowed() const override { return _allowed; }
    SubscriptionError subscriptionError() const override { return _error; }
    QCoro::Task<void> subscribe() override;
    QCoro::Task<void> unsubscribe() override;
    bool isEnabled() const override { return _enabled; }
    QCoro::Task<void> enable() override;
    QCoro::Task<void> disable() override;

    proto::TrackInfo _info;
    std::shared_ptr<Track> _track;
    // Public, so the room can record the server's permission and subscription results. A new
    // publication starts allowed, enabled and without error.
    bool _allowed = true;
    bool _enabled = true;
    SubscriptionError _error = SubscriptionError::None;

  private:
    std::weak_ptr<RtcRoom> _room;
};

class RtcRemoteParticipant final : public RemoteParticipant {
  public:
    explicit RtcRemoteParticipant(proto::ParticipantInfo info) : _info(std::move(info)) {}
    QString identity() const override { return QString::fromStdString(_info.identity()); }
    QString name() const override { return QString::fromStdString(_info.name()); }
    QString sid() const override { return QString::fromStdString(_info.sid()); }
    bool isSpeaking() const override { return _speaking; }
    QList<std::shared_ptr<TrackPublication>> trackPublications() const override {
        return {_publications.begin(), _publications.end()};
    }
    // Linear search; returns the first publication with that sid, or null.
    std::shared_ptr<RtcRemotePublication> find(const QString& sid) const {
        for (const auto& p : _publications)
            if (p->sid() == sid) return p;
        return nullptr;
    }

    proto::ParticipantInfo _info;
    QList<std::shared_ptr<RtcRemotePublication>> _publications;
    bool _speaking = false;
    float _level = 0;
};

class RtcLocalAudioTrack final : public LocalAudioTrack,
                                 public std::enable_shared_from_this<RtcLocalAudioTrack> {
  public:
    RtcLocalAudioTrack(std::weak_ptr<RtcRoom> room, AudioCaptureOptions options)
        : _room(std::move(room)), _options(std::move(options)) {}
    QString sid() const override { return _sid; }
    TrackSource source() const override { return TrackSource::Microphone; }
    // Counts as enabled only with a chain that reports so. Without a chain, setMediaEnabled() does
    // nothing and the track reads as disabled.
    bool isMediaEnabled() const override { return _chain && _chain->enabled(); }
    void setMediaEnabled(bool enabled) override {
        if (_chain) _chain->setEnabled(enabled);
    }
    QCoro::Task<void> restartTrack(AudioCaptureOptions options) override;
    QCoro::Task<void> setProcessor(std::shared_ptr<NoiseFilterProcessor> processor) override;
    QCoro::Task<void> stopProcessor() override;
    std::shared_ptr<NoiseFilterProcessor> processor() const override { return _processor; }

    QString _sid;
    QString _cid;
    std::weak_ptr<RtcRoom> _room;
    AudioCaptureOptions _options;
    // Owned by the track alone; a restart replaces what runs in it.
    std::unique_ptr<AudioSendChain> _chain;
    std::shared_ptr<NoiseFilterProcessor> _processor;
};

// The sinks of one video track and the size of its last picture; UI thread only.
class VideoSinks {
  public:
    // Null and duplicate sinks are ignored, so a sink is listed at most once.
    void add(VideoSink* sink) {
        if (sink && !_sinks.contains(sink)) _sinks.append(sink);
    }
    void remove(VideoSink* sink) { _sinks.removeAll(sink); }
    bool isEmpty() const { return _sinks.isEmpty(); }
    // Records the size first, then walks a copy of the list. A sink removed during another's
    // onFrame is skipped; a sink added during delivery first gets the next picture.
    void deliver(const QImage& frame) {
        _dimensions = {frame.width(), frame.height()};
        const auto sinks = _sinks;
        for (VideoSink* sink : sinks)
            if (_sinks.contains(sink)) sink->onFrame(frame);
    }
    VideoDimensions dimensions() const { return _dimensions; }
    // What the sinks show of the track: whether any is seen, and the largest size one is seen
    // at (0x0: a sink takes any size).
    struct Demand {
        bool shown = false;
        int width = 0;
        int height = 0;
        bool operator==(const Demand&) const = default;
    };
    // Only shown sinks count; width and height are each maximised on their own. For example,
    // 640x480 and 800x300 give 800x480. Any shown sink with an empty size makes the result 0x0.
    // With no shown sink the result is not shown, at 0x0.
    Demand demand() const {
        Demand d;
        bool anySize = false;
        for (const VideoSink* sink : _sinks) {
            if (!sink->isShown()) continue;
            d.shown = true;
            const QSize size = sink->shownSize();
            anySize = anySize || size.isEmpty();
            d.width = std::max(d.width, size.width());
            d.height = std::max(d.height, size.height());
        }
        if (anySize) d.width = d.height = 0;
        return d;
    }

  private:
    QList<VideoSink*> _sinks;
    VideoDimensions _dimensions;
};

class RtcRemoteVideoTrack final : public RemoteVideoTrack,
                                  public std::enable_shared_from_this<RtcRemoteVideoTrack> {
  public:
    RtcRemoteVideoTrack(QString sid, TrackSource source, QString mid)
        : _sid(std::move(sid)), _source(source), _mid(std::move(mid)) {}
    // Called once it is held by a shared_ptr: the chain's pictures go to this track from now on.
    void attach(std::shared_ptr<VideoReceiveChain> chain);
    const QString& mid() const { return _mid; }
    QString sid() const override { return _sid; }
    TrackSource source() const override { return _source; }
    // Only gates delivery: the relay target set in attach() drops pictures while this is false.
    bool isMediaEnabled() const override { return _enabled; }
    void setMediaEnabled(bool enabled) override { _enabled = enabled; }
    // Every add, removal or change of a sink tells the room, so it can recompute demand().
    void addSink(VideoSink* sink) override {
        _sinks.add(sink);
        viewsChanged();
    }
    void removeSink(VideoSink* sink) override {
        _sinks.remove(sink);
        viewsChanged();
    }
    void sinkChanged(VideoSink*) override { viewsChanged(); }
    VideoDimensions dimensions() const override { return _sinks.dimensions(); }
    const std::shared_ptr<VideoReceiveChain>& chain() const { return _chain; }
    VideoSinks::Demand demand() const { return _sinks.demand(); }

    // The room's: told when a view of the track appears, goes or changes.
    std::function<void()> onViewsChanged;
    // What the server was last asked to send of it: disabled, width, height.
    struct Setting {
        bool disabled = false;
        int width = 0;
        int height = 0;
        bool operator==(const Setting&) const = default;
    };
    // Empty until a setting has been sent to the server; equality lets an unchanged setting be
    // recognised.
    std::optional<Setting> _sent;

  private:
    void viewsChanged() {
        if (onViewsChanged) onViewsChanged();
    }
    QString _sid;
    TrackSource _source;
    QString _mid;
    std::shared_ptr<VideoReceiveChain> _chain;
    VideoSinks _sinks;
    bool _enabled = true;
};

class RtcLocalVideoTrack final : public LocalVideoTrack,
                                 public std::enable_shared_from_this<RtcLocalVideoTrack> {
  public:
    explicit RtcLocalVideoTrack(TrackSource source) : _source(source) {}
    QString sid() const override { return _sid; }
    TrackSource source() const override { return _source; }
    bool isMediaEnabled() const override { return _enabled; }
    void setMediaEnabled(bool enabled) override { _enabled = enabled; }
    // The preview's pictures are converted only while someone shows them.
    void addSink(VideoSink* sink) override {
        _sinks.add(sink);
        // Wanted exactly while at least one sink remains. Without a preview relay, only the list
        // changes.
        if (_preview) _preview->setWanted(!_sinks.isEmpty());
    }
    void removeSink(VideoSink* sink) override {
        _sinks.remove(sink);
        if (_preview) _preview->setWanted(!_sinks.isEmpty());
    }
    VideoDimensions dimensions() const override { return _sinks.dimensions(); }
    void deliver(const QImage& frame) {
        // Pictures reach the sinks only while the track is enabled, though the sizes are still not
        // updated while disabled.
        if (_enabled) _sinks.deliver(frame);
    }

    QString _sid;
    QString _cid;
    TrackSource _source;
    VideoParameters _params;
    QString _sourceId;
    std::shared_ptr<FrameRelay> _preview;
    std::unique_ptr<VideoSendChain> _chain;
    VideoSinks _sinks;
    bool _enabled = true;
};

class RtcLocalPublication final : public LocalTrackPublication {
  public:
    QString sid() const override { return QString::fromStdString(_info.sid()); }
    QString name() const override { return QString::fromStdString(_info.name()); }
    TrackSource source() const override { return fromProto(_info.source()); }
    TrackKind kind() const override {
        return _info.type() == proto::VIDEO ? TrackKind::Video : TrackKind::Audio;
    }
    bool isMuted() const override { return _info.muted(); }
    // The audio track if set, else the video track, or null when neither is.
    std::shared_ptr<Track> track() const override {
        if (_track) return _track;
        return _video;
    }

    proto::TrackInfo _info;
    std::shared_ptr<RtcLocalAudioTrack> _track;
    std::shared_ptr<RtcLocalVideoTrack> _video;
    QString _mid;  // of its transceiver on the publisher connection, once negotiated
};

class RtcLocalParticipant final : public LocalParticipant {
  public:
    explicit RtcLocalParticipant(std::weak_ptr<RtcRoom> room) : _room(std::move(room)) {}
    QString identity() const override { return QString::fromStdString(_info.identity()); }
    QString name() const override { return QString::fromStdString(_info.name()); }
    QString sid() const override { return QString::fromStdString(_info.sid()); }
    bool isSpeaking() const override { return _speaking; }
    QList<std::shared_ptr<TrackPublication>> trackPublications() const override {
        return {_publications.begin(), _publications.end()};
    }
    QCoro::Task<void> setMicrophoneEnabled(bool enabled,
                                           std::optional<AudioCaptureOptions> options) override;
    QCoro::Task<void> setCameraEnabled(bool enabled,
                                       std::optional<CameraCaptureOptions> options) override;
    QCoro::Task<void> setScreenShareEnabled(
        bool enabled, bool captureScreenAudio,
        std::optional<ScreenShareCaptureOptions> options) override;

    proto::ParticipantInfo _info;
    // Public, so the room adds and removes publications as they are recorded or unpublished.
    QList<std::shared_ptr<RtcLocalPublication>> _publications;
    bool _speaking = false;
    float _level = 0;
    // The last switch asked for, applied when a publish under way records its publication:
    // a mute made while the microphone is being published must not be lost.
    std::optional<bool> _microphoneWanted;
    // While this still locks, setMicrophoneEnabled() treats the microphone as being published and
    // only switches that track's chain.
    std::weak_ptr<RtcLocalAudioTrack> _publishingMicrophone;

  private:
    std::weak_ptr<RtcRoom> _room;
};

}  // namespace livekit

#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/utils/async_event.h"
#include "livekit/livekit.h"

// A scripted media layer for voice tests. Every call the application makes lands in one
// ordered log ("room1.connect wss://m tok", "room1.mic on", ...); the test decides which
// calls fail and which wait until it opens their gate, and plays room events.

namespace fakemedia {

using livekit::TrackKind;
using livekit::TrackSource;

// The ordered record of calls, shared by every fake of one test (and by the fixture's hub
// and HTTP hooks, so their order against the room shows too).
class CallLog {
  public:
    void add(const QString& entry) { _entries.append(entry); }
    const QStringList& entries() const { return _entries; }
    // The entries that start with one of the prefixes, in order.
    QStringList filtered(const QStringList& prefixes) const;
    int count(const QString& entry) const { return static_cast<int>(_entries.count(entry)); }
    void clear() { _entries.clear(); }

  private:
    QStringList _entries;
};

// What one kind of call does: go on, fail with a message, or wait for the test.
class Script {
  public:
    void failWith(const QString& message, livekit::LiveKitException::Cause cause =
                                              livekit::LiveKitException::Cause::other) {
        _failure = message;
        _cause = cause;
        _failuresLeft = -1;
    }
    // Only the next `count` calls fail.
    void failNext(const QString& message, int count) {
        _failure = message;
        _cause = livekit::LiveKitException::Cause::other;
        _failuresLeft = count;
    }
    void succeed() { _failure.reset(); }
    // The next calls wait until release().
    void hold();
    void release();
    int waiting() const { return _waiting; }
    // Runs the script: waits while held, then throws when a failure is set.
    QCoro::Task<void> run();

  private:
    std::optional<QString> _failure;
    livekit::LiveKitException::Cause _cause = livekit::LiveKitException::Cause::other;
    int _failuresLeft = -1;  // -1: every call
    std::shared_ptr<AsyncEvent> _gate;
    int _waiting = 0;
};

class FakeNoiseFilterProcessor final : public livekit::NoiseFilterProcessor {
  public:
    explicit FakeNoiseFilterProcessor(std::shared_ptr<CallLog> log, int number)
        : number(number), _log(std::move(log)) {}
    QCoro::Task<void> setBypass(bool bypass) override;
    bool isBypassed() const override { return bypassed; }
    QCoro::Task<void> dispose() override;

    const int number;
    bool bypassed = false;
    bool disposed = false;
    Script disposeScript;

  private:
    std::shared_ptr<CallLog> _log;
};

class FakeRemoteAudioTrack final : public livekit::RemoteAudioTrack {
  public:
    FakeRemoteAudioTrack(std::shared_ptr<CallLog> log, QString name, QString sid,
                         TrackSource source);
    QString sid() const override { return _sid; }
    TrackSource source() const override { return _source; }
    bool isMediaEnabled() const override { return mediaEnabled; }
    void setMediaEnabled(bool enabled) override;
    QCoro::Task<void> setVolume(double gain) override;
    double volume() const override { return gain; }

    // Starts silent until the application applies its settings.
    bool mediaEnabled = false;
    double gain = 0.0;
    Script volumeScript;

  private:
    std::shared_ptr<CallLog> _log;
    QString _name, _sid;
    TrackSource _source;
};

class FakeLocalAudioTrack final : public livekit::LocalAudioTrack {
  public:
    FakeLocalAudioTrack(std::shared_ptr<CallLog> log, QString name,
                        livekit::AudioCaptureOptions options);
    QString sid() const override { return QStringLiteral("TR_local_mic"); }
    TrackSource source() const override { return TrackSource::Microphone; }
    bool isMediaEnabled() const override { return mediaEnabled; }
    void setMediaEnabled(bool enabled) override { mediaEnabled = enabled; }
    QCoro::Task<void> restartTrack(livekit::AudioCaptureOptions options) override;
    QCoro::Task<void> setProcessor(
        std::shared_ptr<livekit::NoiseFilterProcessor> processor) override;
    QCoro::Task<void> stopProcessor() override;
    std::shared_ptr<livekit::NoiseFilterProcessor> processor() const override { return _processor; }

    bool mediaEnabled = true;
    livekit::AudioCaptureOptions options;
    QList<livekit::AudioCaptureOptions> restarts;
    Script restartScript;

  private:
    std::shared_ptr<CallLog> _log;
    QString _name;
    std::shared_ptr<livekit::NoiseFilterProcessor> _processor;
};

class FakeVideoTrack final : public livekit::VideoTrack {
  public:
    FakeVideoTrack(QString sid, TrackSource source, bool remote)
        : _sid(std::move(sid)), _source(source), _remote(remote) {}
    QString sid() const override { return _sid; }
    TrackSource source() const override { return _source; }
    bool isRemote() const override { return _remote; }
    bool isMediaEnabled() const override { return mediaEnabled; }
    void setMediaEnabled(bool enabled) override { mediaEnabled = enabled; }
    void addSink(livekit::VideoSink* sink) override { sinks.append(sink); }
    void removeSink(livekit::VideoSink* sink) override { sinks.removeAll(sink); }
    livekit::VideoDimensions dimensions() const override { return reportedDimensions; }
    // Hands a picture to every sink, as a decoder would.
    void deliver(const QImage& frame) const {
        for (livekit::VideoSink* sink : sinks) sink->onFrame(frame);
    }

    bool mediaEnabled = true;
    QList<livekit::VideoSink*> sinks;
    livekit::VideoDimensions reportedDimensions;

  private:
    QString _sid;
    TrackSource _source;
    bool _remote;
};

class FakeRemotePublication final : public livekit::RemoteTrackPublication {
  public:
    FakeRemotePublication(std::shared_ptr<CallLog> log, QString owner, QString sid, QString name,
                          TrackSource source, TrackKind kind);
    QString sid() const override { return _sid; }
    QString name() const override { return _name; }
    TrackSource source() const override { return _source; }
    TrackKind kind() const override { return _kind; }
    bool isMuted() const override { return muted; }
    std::shared_ptr<livekit::Track> track() const override { return currentTrack; }
    bool isSubscribed() const override { return currentTrack != nullptr; }
    bool isSubscriptionAllowed() const override { return subscriptionAllowed; }
    livekit::SubscriptionError subscriptionError() const override { return error; }
    QCoro::Task<void> subscribe() override;
    QCoro::Task<void> unsubscribe() override;
    bool isEnabled() const override { return enabled; }
    QCoro::Task<void> enable() override;
    QCoro::Task<void> disable() override;

    // Gives the publication its track as a subscription would (no log entry).
    std::shared_ptr<livekit::Track> attachTrack();
    std::shared_ptr<FakeRemoteAudioTrack> audioTrack() const {
        return std::dynamic_pointer_cast<FakeRemoteAudioTrack>(currentTrack);
    }

    bool muted = false;
    bool subscriptionAllowed = true;
    bool enabled = true;
    livekit::SubscriptionError error = livekit::SubscriptionError::None;
    std::shared_ptr<livekit::Track> currentTrack;
    Script subscribeScript;

  private:
    std::shared_ptr<CallLog> _log;
    QString _owner, _sid, _name;
    TrackSource _source;
    TrackKind _kind;
};

class FakeLocalPublication final : public livekit::LocalTrackPublication {
  public:
    FakeLocalPublication(QString sid, QString name, TrackSource source, TrackKind kind,
                         std::shared_ptr<livekit::Track> track)
        : _sid(std::move(sid)),
          _name(std::move(name)),
          _source(source),
          _kind(kind),
          _track(std::move(track)) {}
    QString sid() const override { return _sid; }
    QString name() const override { return _name; }
    TrackSource source() const override { return _source; }
    TrackKind kind() const override { return _kind; }
    bool isMuted() const override { return muted; }
    std::shared_ptr<livekit::Track> track() const override { return _track; }

    bool muted = false;

  private:
    QString _sid, _name;
    TrackSource _source;
    TrackKind _kind;
    std::shared_ptr<livekit::Track> _track;
};

class FakeRemoteParticipant final : public livekit::RemoteParticipant {
  public:
    FakeRemoteParticipant(std::shared_ptr<CallLog> log, QString identity, QString name, QString sid)
        : identityText(std::move(identity)),
          nameText(std::move(name)),
          sidText(std::move(sid)),
          _log(std::move(log)) {}
    QString identity() const override { return identityText; }
    QString name() const override { return nameText; }
    QString sid() const override { return sidText; }
    bool isSpeaking() const override { return speaking; }
    QList<std::shared_ptr<livekit::TrackPublication>> trackPublications() const override;

    // Adds a publication; the log names it "<identity>/<name>".
    std::shared_ptr<FakeRemotePublication> publish(TrackSource source, const QString& name = {},
                                                   std::optional<TrackKind> kind = std::nullopt);

    QString identityText, nameText, sidText;
    bool speaking = false;
    QList<std::shared_ptr<FakeRemotePublication>> publications;

  private:
    std::shared_ptr<CallLog> _log;
};

class FakeLocalParticipant final : public livekit::LocalParticipant {
  public:
    FakeLocalParticipant(std::shared_ptr<CallLog> log, QString prefix, QString identity)
        : identityText(std::move(identity)), _log(std::move(log)), _prefix(std::move(prefix)) {}
    QString identity() const override { return identityText; }
    QString name() const override { return identityText; }
    QString sid() const override { return QStringLiteral("PA_local"); }
    bool isSpeaking() const override { return false; }
    QList<std::shared_ptr<livekit::TrackPublication>> trackPublications() const override;
    QCoro::Task<void> setMicrophoneEnabled(
        bool enabled, std::optional<livekit::AudioCaptureOptions> options) override;
    QCoro::Task<void> setCameraEnabled(
        bool enabled, std::optional<livekit::CameraCaptureOptions> options) override;
    QCoro::Task<void> setScreenShareEnabled(
        bool enabled, bool captureScreenAudio,
        std::optional<livekit::ScreenShareCaptureOptions> options) override;

    std::shared_ptr<FakeLocalAudioTrack> microphoneTrack() const;

    QString identityText;
    QList<std::shared_ptr<FakeLocalPublication>> publications;
    Script microphoneScript, cameraScript, screenShareScript;
    bool publishingMicrophone = false;  // a publish waits for microphoneScript
    // A share that asks for the screen's audio fails with this message (the others succeed).
    std::optional<QString> screenAudioFailure;
    std::optional<livekit::AudioCaptureOptions> lastMicrophoneOptions;
    std::optional<livekit::CameraCaptureOptions> lastCameraOptions;
    std::optional<livekit::ScreenShareCaptureOptions> lastScreenShareOptions;

  private:
    void unpublish(TrackSource source);
    std::shared_ptr<CallLog> _log;
    QString _prefix;
};

class FakeRoom final : public livekit::Room {
  public:
    FakeRoom(std::shared_ptr<CallLog> log, QString prefix, livekit::RoomOptions options);
    ~FakeRoom() override;

    QCoro::Task<void> connect(QString url, QString token) override;
    QCoro::Task<void> disconnect() override;
    QCoro::Task<void> dispose() override;
    livekit::ConnectionState connectionState() const override { return state; }
    std::shared_ptr<livekit::LocalParticipant> localParticipant() const override { return local; }
    QList<std::shared_ptr<livekit::RemoteParticipant>> remoteParticipants() const override;
    std::shared_ptr<livekit::RoomListener> createListener() override;
    bool canPlaybackAudio() const override { return playbackAllowed; }
    QCoro::Task<void> startAudio() override;
    QCoro::Task<void> setAudioInputDevice(livekit::MediaDevice device) override;
    QCoro::Task<void> setAudioOutputDevice(livekit::MediaDevice device) override;
    qint64 signalRttMs() const override { return rttMs; }

    // Test side. A participant added before connect() is there once connected.
    std::shared_ptr<FakeRemoteParticipant> addRemote(const QString& identity,
                                                     const QString& name = {});
    std::shared_ptr<FakeRemoteParticipant> remote(const QString& identity) const;
    // Events to every live listener (the room does not change its own lists for them).
    void emitParticipantConnected(const std::shared_ptr<FakeRemoteParticipant>& participant);
    void emitParticipantDisconnected(const std::shared_ptr<FakeRemoteParticipant>& participant);
    void emitActiveSpeakers(const QStringList& identities);
    // Attaches the publication's track, then tells the listeners.
    void emitTrackSubscribed(const std::shared_ptr<FakeRemoteParticipant>& participant,
                             const std::shared_ptr<FakeRemotePublication>& publication);
    void emitTrackPublished(const std::shared_ptr<FakeRemoteParticipant>& participant,
                            const std::shared_ptr<FakeRemotePublication>& publication);
    // Sets the publication's error, then tells the listeners.
    void emitTrackSubscriptionFailed(const std::shared_ptr<FakeRemoteParticipant>& participant,
                                     const std::shared_ptr<FakeRemotePublication>& publication,
                                     livekit::SubscriptionError error);
    void emitTrackUnpublished(const std::shared_ptr<FakeRemoteParticipant>& participant,
                              const std::shared_ptr<FakeRemotePublication>& publication);
    void emitTrackMuted(const std::shared_ptr<FakeRemoteParticipant>& participant,
                        const std::shared_ptr<FakeRemotePublication>& publication, bool muted);
    void emitLocalTrackUnpublished(TrackSource source);
    // The media server mutes or unmutes an own publication (the room applies it first).
    void emitLocalTrackMuted(TrackSource source, bool muted);
    void emitDisconnected();
    // The connection breaks and is restored, as the real room reports it.
    void emitReconnecting();
    void emitReconnected();
    int liveListeners() const;

    const QString prefix;
    const livekit::RoomOptions options;
    livekit::ConnectionState state = livekit::ConnectionState::Disconnected;
    std::shared_ptr<FakeLocalParticipant> local;
    QList<std::shared_ptr<FakeRemoteParticipant>> remotes;
    bool playbackAllowed = true;
    qint64 rttMs = 0;
    bool disposed = false;
    QString connectedUrl, connectedToken;
    Script connectScript, disconnectScript, disposeScript, startAudioScript, inputScript,
        outputScript;
    // Set when disconnect() should never finish (the caller must give up on it).
    bool disconnectHangs = false;
    // Runs on the local participant once connect() has made it.
    std::function<void(FakeLocalParticipant&)> onLocal;

  private:
    template <typename Fn>
    void forEachListener(Fn fn);
    std::shared_ptr<CallLog> _log;
    std::vector<std::weak_ptr<livekit::RoomListener>> _listeners;
    AsyncEvent _never;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

class FakeRoomFactory final : public livekit::RoomFactory {
  public:
    explicit FakeRoomFactory(std::shared_ptr<CallLog> log) : _log(std::move(log)) {}
    std::shared_ptr<livekit::Room> create(livekit::RoomOptions options) override;

    std::shared_ptr<FakeRoom> last() const { return rooms.isEmpty() ? nullptr : rooms.last(); }
    // Runs on every new room before it is handed out ("room1", "room2", ...).
    std::function<void(FakeRoom&)> configure;
    QList<std::shared_ptr<FakeRoom>> rooms;

  private:
    std::shared_ptr<CallLog> _log;
};

class FakeMediaDevices final : public livekit::MediaDevices {
    Q_OBJECT
  public:
    explicit FakeMediaDevices(std::shared_ptr<CallLog> log) : _log(std::move(log)) {}
    QCoro::Task<QList<livekit::MediaDevice>> audioInputs() override;
    QCoro::Task<QList<livekit::MediaDevice>> audioOutputs() override;
    QCoro::Task<QList<livekit::MediaDevice>> videoInputs() override;
    QCoro::Task<void> selectAudioInput(livekit::MediaDevice device) override;
    QCoro::Task<void> selectAudioOutput(livekit::MediaDevice device) override;

    // Replaces the list and emits deviceListChanged.
    void change(QList<livekit::MediaDevice> list);
    std::optional<QString> systemDefault(const QString& kind) override {
        return defaults.contains(kind) ? std::optional<QString>(defaults.value(kind))
                                       : std::nullopt;
    }

    QHash<QString, QString> defaults;  // by kind: the desktop's default device, if it names one

    QList<livekit::MediaDevice> devices;
    Script listScript, selectScript;

  private:
    QList<livekit::MediaDevice> ofKind(const QString& kind) const;
    std::shared_ptr<CallLog> _log;
};

class FakeDesktopCapturer final : public livekit::DesktopCapturer {
    Q_OBJECT
  public:
    QCoro::Task<QList<livekit::DesktopSource>> getSources(QList<livekit::SourceType> types,
                                                          QSize thumbnailSize) override;

    bool excludesCallAudioFromCapture() const override { return excludesCallAudio; }
    // Hands a new thumbnail of a listed source to the listeners.
    void changeThumbnail(const livekit::DesktopSource& source) { emit thumbnailChanged(source); }

    QList<livekit::DesktopSource> sources;
    QSize lastThumbnailSize;
    Script listScript;
    int listings = 0;
    bool excludesCallAudio = false;
};

// One scripted media layer: the log, the factory, the devices and the desktop capturer.
struct FakeMedia {
    FakeMedia();
    livekit::MediaClient client() const { return {roomFactory, devices, capturer}; }
    // Installs a processor factory whose processors log as "filter<N>"; support ends with the
    // fixture (see the destructor).
    void supportNoiseFilter();
    ~FakeMedia();

    std::shared_ptr<CallLog> log;
    std::shared_ptr<FakeRoomFactory> roomFactory;
    std::shared_ptr<FakeMediaDevices> devices;
    std::shared_ptr<FakeDesktopCapturer> capturer;
    QList<std::shared_ptr<FakeNoiseFilterProcessor>> processors;
};

QString describe(const livekit::AudioCaptureOptions& options);

}  // namespace fakemedia

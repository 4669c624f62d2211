/*
 * Builds a MediaClient whose room factory, media devices and desktop capturer do no media work and
 * carry the given reason. Queries answer with empty or disconnected values, and teardown calls
 * finish at once. The calls that need real media, connecting a room or choosing a device, throw
 * LiveKitException with cause unavailable and the reason. Callers get a full object graph rather
 * than nulls, and learn the reason only when they try to act.
 */
#include "livekit/errors.h"
#include "livekit/media_client.h"

namespace livekit {

namespace {

class UnavailableRoom final : public Room {
  public:
    explicit UnavailableRoom(QString reason) : _reason(std::move(reason)) {}

    // The throw happens inside the coroutine, so the exception reaches the caller when the task is
    // awaited.
    QCoro::Task<void> connect(QString, QString) override {
        throw LiveKitException(_reason, LiveKitException::Cause::unavailable);
        co_return;
    }
    QCoro::Task<void> disconnect() override { co_return; }
    QCoro::Task<void> dispose() override { co_return; }
    // A room that cannot connect always reports Disconnected and has no local or remote
    // participants.
    ConnectionState connectionState() const override { return ConnectionState::Disconnected; }
    std::shared_ptr<LocalParticipant> localParticipant() const override { return nullptr; }
    QList<std::shared_ptr<RemoteParticipant>> remoteParticipants() const override { return {}; }
    // The room keeps no reference to this listener, so the listener is never told of an event.
    std::shared_ptr<RoomListener> createListener() override {
        return std::make_shared<RoomListener>();
    }
    // Reports playback as allowed; startAudio has nothing to start.
    bool canPlaybackAudio() const override { return true; }
    QCoro::Task<void> startAudio() override { co_return; }
    QCoro::Task<void> setAudioInputDevice(MediaDevice) override {
        throw LiveKitException(_reason, LiveKitException::Cause::unavailable);
        co_return;
    }
    QCoro::Task<void> setAudioOutputDevice(MediaDevice) override {
        throw LiveKitException(_reason, LiveKitException::Cause::unavailable);
        co_return;
    }
    // No signalling connection exists, so the round-trip time is 0.
    qint64 signalRttMs() const override { return 0; }

  private:
    QString _reason;
};

class UnavailableRoomFactory final : public RoomFactory {
  public:
    explicit UnavailableRoomFactory(QString reason) : _reason(std::move(reason)) {}
    std::shared_ptr<Room> create(RoomOptions) override {
        // Each room created gets its own copy of the reason.
        return std::make_shared<UnavailableRoom>(_reason);
    }

  private:
    QString _reason;
};

class UnavailableMediaDevices final : public MediaDevices {
  public:
    explicit UnavailableMediaDevices(QString reason) : _reason(std::move(reason)) {}

    // Device lists are empty; only selecting a device reports the reason.
    QCoro::Task<QList<MediaDevice>> audioInputs() override { co_return {}; }
    QCoro::Task<QList<MediaDevice>> audioOutputs() override { co_return {}; }
    QCoro::Task<QList<MediaDevice>> videoInputs() override { co_return {}; }
    QCoro::Task<void> selectAudioInput(MediaDevice) override {
        throw LiveKitException(_reason, LiveKitException::Cause::unavailable);
        co_return;
    }
    QCoro::Task<void> selectAudioOutput(MediaDevice) override {
        throw LiveKitException(_reason, LiveKitException::Cause::unavailable);
        co_return;
    }

  private:
    QString _reason;
};

class UnavailableDesktopCapturer final : public DesktopCapturer {
  public:
    // Offers no sources of any type; the requested types and thumbnail size are ignored.
    QCoro::Task<QList<DesktopSource>> getSources(QList<SourceType>, QSize) override {
        co_return {};
    }
};

}  // namespace

MediaClient unavailableMediaClient(QString reason) {
    // The reason is copied into the factory and into the device object; the capturer needs none
    // because it never fails.
    return MediaClient{std::make_shared<UnavailableRoomFactory>(reason),
                       std::make_shared<UnavailableMediaDevices>(reason),
                       std::make_shared<UnavailableDesktopCapturer>()};
}

}  // namespace livekit

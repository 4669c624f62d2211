#include "room/rtc_objects.h"

#include "livekit/errors.h"
#include "room/rtc_room.h"

namespace livekit {

TrackSource fromProto(proto::TrackSource source) {
    switch (source) {
    case proto::CAMERA: return TrackSource::Camera;
    case proto::MICROPHONE: return TrackSource::Microphone;
    case proto::SCREEN_SHARE: return TrackSource::ScreenShare;
    case proto::SCREEN_SHARE_AUDIO: return TrackSource::ScreenShareAudio;
    default: return TrackSource::Unknown;
    }
}

proto::TrackSource toProto(TrackSource source) {
    switch (source) {
    case TrackSource::Camera: return proto::CAMERA;
    case TrackSource::Microphone: return proto::MICROPHONE;
    case TrackSource::ScreenShare: return proto::SCREEN_SHARE;
    case TrackSource::ScreenShareAudio: return proto::SCREEN_SHARE_AUDIO;
    case TrackSource::Unknown: break;
    }
    return proto::UNKNOWN;
}

namespace {

std::shared_ptr<RtcRoom> roomOf(const std::weak_ptr<RtcRoom>& weak) {
    auto room = weak.lock();
    if (!room) throw LiveKitException(QStringLiteral("the room is gone"));
    return room;
}

}  // namespace

void RtcRemoteAudioTrack::setMediaEnabled(bool enabled) {
    _enabled = enabled;
    _chain->setEnabled(enabled);
}

QCoro::Task<void> RtcRemoteAudioTrack::setVolume(double gain) {
    _gain = std::clamp(gain, 0.0, 4.0);
    _chain->setGain(_gain);
    co_return;
}

QCoro::Task<void> RtcRemotePublication::subscribe() {
    roomOf(_room)->requestSubscription(sid(), true);
    co_return;
}

QCoro::Task<void> RtcRemotePublication::unsubscribe() {
    roomOf(_room)->requestSubscription(sid(), false);
    co_return;
}

QCoro::Task<void> RtcRemotePublication::enable() {
    _enabled = true;
    roomOf(_room)->requestTrackEnabled(sid(), true);
    co_return;
}

QCoro::Task<void> RtcRemotePublication::disable() {
    _enabled = false;
    roomOf(_room)->requestTrackEnabled(sid(), false);
    co_return;
}

QCoro::Task<void> RtcLocalAudioTrack::restartTrack(AudioCaptureOptions options) {
    auto room = roomOf(_room);
    // A new capture chain replaces the old one on the same publication.
    co_await room->unpublishMicrophone();
    auto publishing = room->publishMicrophone(std::move(options));
    co_await std::move(publishing);
}

QCoro::Task<void> RtcLocalAudioTrack::setProcessor(std::shared_ptr<NoiseFilterProcessor> processor) {
    _processor = std::move(processor);
    co_return;
}

QCoro::Task<void> RtcLocalAudioTrack::stopProcessor() {
    _processor.reset();
    co_return;
}

QCoro::Task<void> RtcLocalParticipant::setMicrophoneEnabled(bool enabled, std::optional<AudioCaptureOptions> options) {
    auto room = roomOf(_room);
    auto existing = std::dynamic_pointer_cast<RtcLocalPublication>(publication(TrackSource::Microphone));
    if (enabled && !existing) {
        AudioCaptureOptions capture = options ? *options : AudioCaptureOptions();
        auto publishing = room->publishMicrophone(std::move(capture));
        co_await std::move(publishing);
        co_return;
    }
    if (existing) co_await room->setMicrophoneMuted(!enabled);
}

QCoro::Task<void> RtcLocalParticipant::setCameraEnabled(bool enabled, std::optional<CameraCaptureOptions>) {
    if (enabled) throw LiveKitException(QStringLiteral("camera publishing is not available in this build"));
    co_return;
}

QCoro::Task<void> RtcLocalParticipant::setScreenShareEnabled(bool enabled, bool, std::optional<ScreenShareCaptureOptions>) {
    if (enabled) throw LiveKitException(QStringLiteral("screen sharing is not available in this build"));
    co_return;
}

}  // namespace livekit

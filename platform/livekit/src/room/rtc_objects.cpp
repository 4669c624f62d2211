/*
 * Holds the methods of the room's track, publication and participant objects that are not written
 * inline, and converts track sources between the protocol and the public enum. Every call that
 * needs the room goes through roomOf(), which throws a LiveKitException once the room has expired.
 * Remote audio tracks store gain and enablement locally and hand them to a chain only if one is
 * attached. Subscription and enable requests are passed to the room at once. The local
 * participant's switches either publish or unpublish video, or mute or publish the microphone,
 * depending on what already exists.
 */
#include "room/rtc_objects.h"

#include "livekit/errors.h"
#include "media/noise_filter.h"
#include "room/rtc_room.h"

namespace livekit {

// Any protocol source other than the four named ones, UNKNOWN included, becomes Unknown.
TrackSource fromProto(proto::TrackSource source) {
    switch (source) {
        case proto::CAMERA:
            return TrackSource::Camera;
        case proto::MICROPHONE:
            return TrackSource::Microphone;
        case proto::SCREEN_SHARE:
            return TrackSource::ScreenShare;
        case proto::SCREEN_SHARE_AUDIO:
            return TrackSource::ScreenShareAudio;
        default:
            return TrackSource::Unknown;
    }
}

// Unknown breaks out of the switch and falls through to proto::UNKNOWN.
proto::TrackSource toProto(TrackSource source) {
    switch (source) {
        case TrackSource::Camera:
            return proto::CAMERA;
        case TrackSource::Microphone:
            return proto::MICROPHONE;
        case TrackSource::ScreenShare:
            return proto::SCREEN_SHARE;
        case TrackSource::ScreenShareAudio:
            return proto::SCREEN_SHARE_AUDIO;
        case TrackSource::Unknown:
            break;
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
    // Stored even without a chain, so attach() applies it to a chain that comes later.
    _enabled = enabled;
    if (_chain) _chain->setEnabled(enabled);
}

QCoro::Task<void> RtcRemoteAudioTrack::setVolume(double gain) {
    // Clamped to 0..4, so 5.0 becomes 4.0 and -1 becomes 0. volume() reports the clamped value.
    _gain = std::clamp(gain, 0.0, 4.0);
    if (_chain) _chain->setGain(_gain);
    co_return;
}

QCoro::Task<void> RtcRemotePublication::subscribe() {
    // Only asks the room. isSubscribed() stays false until the room sets the publication's track.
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

// Capturing again replaces the capture in the running chain, as LiveKit's clients replace a
// sender's track: the publication, its sid and its mute state stay.
QCoro::Task<void> RtcLocalAudioTrack::restartTrack(AudioCaptureOptions options) {
    roomOf(_room)->restartCapture(*this, std::move(options));
    co_return;
}

// A processor takes effect at once, as on LiveKit's clients; a later restart with the same
// processor changes nothing.
QCoro::Task<void> RtcLocalAudioTrack::setProcessor(
    std::shared_ptr<NoiseFilterProcessor> processor) {
    // The previous DSP filter loses its change handler, so it no longer restarts this track's
    // capture.
    if (auto previous = std::dynamic_pointer_cast<DspNoiseFilter>(_processor))
        previous->setChangeHandler({});
    _processor = std::move(processor);
    if (auto filter = std::dynamic_pointer_cast<DspNoiseFilter>(_processor)) {
        // The handler holds weak pointers, so it does nothing once the track or the room is gone.
        // When called, it restarts capture with the track's stored _options.
        std::weak_ptr<RtcLocalAudioTrack> weak = weak_from_this();
        filter->setChangeHandler([weak] {
            auto track = weak.lock();
            auto room = track ? track->_room.lock() : nullptr;
            if (room) room->restartCapture(*track, track->_options);
        });
    }
    // A copy of _options carries the new processor into the restart; _options itself is not
    // changed here.
    AudioCaptureOptions options = _options;
    options.processor = _processor;
    roomOf(_room)->restartCapture(*this, std::move(options));
    co_return;
}

QCoro::Task<void> RtcLocalAudioTrack::stopProcessor() {
    // Same as setProcessor(nullptr): any DSP handler is detached and capture restarts without a
    // processor.
    auto stopping = setProcessor(nullptr);
    co_await std::move(stopping);
}

QCoro::Task<void> RtcLocalParticipant::setMicrophoneEnabled(
    bool enabled, std::optional<AudioCaptureOptions> options) {
    auto room = roomOf(_room);
    // Recorded first, so a publish already under way can apply the latest switch when it records
    // its publication.
    _microphoneWanted = enabled;
    auto existing =
        std::dynamic_pointer_cast<RtcLocalPublication>(publication(TrackSource::Microphone));
    // With a publication, the switch is only a mute on the room, and the options are ignored.
    if (existing) {
        co_await room->setMicrophoneMuted(!enabled);
        co_return;
    }
    // A publish under way takes the new state: silence at once, the server's mute once the
    // publication is recorded. A second publish is never started beside it.
    if (auto publishing = _publishingMicrophone.lock()) {
        if (publishing->_chain) publishing->_chain->setEnabled(enabled);
        co_return;
    }
    // Disabling with nothing published and nothing being published does nothing. The options are
    // used only when a new publish starts; without them the room's defaults apply.
    if (!enabled) co_return;
    AudioCaptureOptions capture = options ? *options : room->options().defaultAudioCaptureOptions;
    auto publishing = room->publishMicrophone(std::move(capture));
    co_await std::move(publishing);
}

// A null chain is stored but leaves the old relay's target in place. The weak pointer means frames
// reach the sinks only while the track exists and is enabled. If no shared_ptr owns the track yet,
// weak_from_this() is empty and no frame is delivered.
void RtcRemoteVideoTrack::attach(std::shared_ptr<VideoReceiveChain> chain) {
    _chain = std::move(chain);
    if (!_chain) return;
    std::weak_ptr<RtcRemoteVideoTrack> weak = weak_from_this();
    _chain->relay()->setTarget([weak](const QImage& frame) {
        auto track = weak.lock();
        if (track && track->_enabled) track->_sinks.deliver(frame);
    });
}

// Switching a camera or a screen off unpublishes it, as the voice holder expects.
QCoro::Task<void> RtcLocalParticipant::setCameraEnabled(
    bool enabled, std::optional<CameraCaptureOptions> options) {
    auto room = roomOf(_room);
    // Only whether a publication exists is checked. Enabling a published camera, or disabling an
    // unpublished one, does nothing, and new options are then ignored.
    const bool published = publication(TrackSource::Camera) != nullptr;
    if (enabled && !published) {
        const CameraCaptureOptions camera =
            options ? *options : room->options().defaultCameraCaptureOptions;
        // A missing deviceId is passed as an empty string.
        auto publishing = room->publishVideo(TrackSource::Camera, camera.params,
                                             camera.deviceId.value_or(QString()));
        co_await std::move(publishing);
    } else if (!enabled && published) {
        auto unpublishing = room->unpublishVideo(TrackSource::Camera);
        co_await std::move(unpublishing);
    }
}

QCoro::Task<void> RtcLocalParticipant::setScreenShareEnabled(
    bool enabled, bool captureScreenAudio, std::optional<ScreenShareCaptureOptions> options) {
    auto room = roomOf(_room);
    // Checked before anything else, so the request fails without publishing video either.
    if (enabled && captureScreenAudio)
        throw LiveKitException(
            QStringLiteral("sharing the screen's sound is not available on Linux"));
    const bool published = publication(TrackSource::ScreenShare) != nullptr;
    if (enabled && !published) {
        ScreenShareCaptureOptions screen =
            options ? *options : room->options().defaultScreenShareCaptureOptions;
        // A positive maxFrameRate overrides the encoding's maxFramerate after int() truncation;
        // zero or less keeps the params' own rate.
        if (screen.maxFrameRate && *screen.maxFrameRate > 0)
            screen.params.encoding.maxFramerate = int(*screen.maxFrameRate);
        auto publishing = room->publishVideo(TrackSource::ScreenShare, screen.params,
                                             screen.sourceId.value_or(QString()));
        co_await std::move(publishing);
    } else if (!enabled && published) {
        auto unpublishing = room->unpublishVideo(TrackSource::ScreenShare);
        co_await std::move(unpublishing);
    }
}

}  // namespace livekit

#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

#include "livekit/types.h"
#include "livekit/video_sink.h"

namespace livekit {

class Track {
  public:
    virtual ~Track() = default;

    virtual QString sid() const = 0;
    virtual TrackKind kind() const = 0;
    virtual TrackSource source() const = 0;
    virtual bool isRemote() const = 0;
    bool isAudio() const { return kind() == TrackKind::Audio; }
    bool isVideo() const { return kind() == TrackKind::Video; }

    // The enabled flag of the underlying media track: a disabled audio track plays (or
    // sends) silence, a disabled video track black.
    virtual bool isMediaEnabled() const = 0;
    virtual void setMediaEnabled(bool enabled) = 0;
};

class AudioTrack : public Track {
  public:
    TrackKind kind() const final { return TrackKind::Audio; }
};

class NoiseFilterProcessor;

class LocalAudioTrack : public AudioTrack {
  public:
    bool isRemote() const final { return false; }
    // Captures again with new options (device, processing); failures are exceptions.
    virtual QCoro::Task<void> restartTrack(AudioCaptureOptions options) = 0;
    virtual QCoro::Task<void> setProcessor(std::shared_ptr<NoiseFilterProcessor> processor) = 0;
    virtual QCoro::Task<void> stopProcessor() = 0;
    virtual std::shared_ptr<NoiseFilterProcessor> processor() const = 0;
};

class RemoteAudioTrack : public AudioTrack {
  public:
    bool isRemote() const final { return true; }
    // Playback gain, 0 (silence) to 4; a newly subscribed track starts silent (gain 0, media
    // disabled) until the application applies its settings.
    virtual QCoro::Task<void> setVolume(double gain) = 0;
    virtual double volume() const = 0;
};

class VideoTrack : public Track {
  public:
    TrackKind kind() const final { return TrackKind::Video; }
    // Sinks are not owned; a sink removes itself before it is destroyed.
    virtual void addSink(VideoSink* sink) = 0;
    virtual void removeSink(VideoSink* sink) = 0;
    // The size of the last picture, or 0x0 before the first one.
    virtual VideoDimensions dimensions() const = 0;
    // A sink tells when it is shown, hidden or resized.
    virtual void sinkChanged(VideoSink*) {}
};

class LocalVideoTrack : public VideoTrack {
  public:
    bool isRemote() const final { return false; }
};

class RemoteVideoTrack : public VideoTrack {
  public:
    bool isRemote() const final { return true; }
};

}  // namespace livekit

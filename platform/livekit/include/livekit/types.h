#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

namespace livekit {

class NoiseFilterProcessor;

enum class TrackSource { Unknown, Microphone, Camera, ScreenShare, ScreenShareAudio };

enum class TrackKind { Audio, Video };

enum class ConnectionState { Disconnected, Connecting, Connected, Reconnecting };

enum class CameraPosition { Front, Back };

enum class VideoCodec { VP8, H264, VP9, AV1 };

// Why a remote track is not received.
enum class SubscriptionError { None, CodecUnsupported };

struct VideoDimensions {
    int width = 0;
    int height = 0;
    bool operator==(const VideoDimensions&) const = default;
};

struct VideoEncoding {
    int maxFramerate = 0;
    int maxBitrate = 0;  // bit/s
    bool operator==(const VideoEncoding&) const = default;
};

struct VideoParameters {
    VideoDimensions dimensions;
    VideoEncoding encoding;
    bool operator==(const VideoParameters&) const = default;
};

// How each voice-processing stage decides; "automatic" leaves it to the engine's own rule.
enum class ProcessingMode { Automatic, Manual };

struct AudioCaptureOptions {
    std::optional<QString> deviceId;  // none: the client's current input
    bool noiseSuppression = true;
    bool voiceIsolation = true;
    bool typingNoiseDetection = true;
    bool echoCancellation = true;
    bool autoGainControl = true;
    bool highPassFilter = false;
    ProcessingMode echoCancellationMode = ProcessingMode::Automatic;
    ProcessingMode noiseSuppressionMode = ProcessingMode::Automatic;
    ProcessingMode autoGainControlMode = ProcessingMode::Automatic;
    ProcessingMode highPassFilterMode = ProcessingMode::Automatic;
    // Replaces the built-in noise suppression when set.
    std::shared_ptr<NoiseFilterProcessor> processor;
    bool operator==(const AudioCaptureOptions&) const = default;
};

struct CameraCaptureOptions {
    std::optional<QString> deviceId;
    CameraPosition cameraPosition = CameraPosition::Front;
    VideoParameters params{{1280, 720}, {30, 1'700'000}};
    bool operator==(const CameraCaptureOptions&) const = default;
};

struct ScreenShareCaptureOptions {
    VideoParameters params{{1920, 1080}, {15, 2'500'000}};
    std::optional<QString> sourceId;  // a DesktopSource id; none: the client picks
    std::optional<double> maxFrameRate;
    bool captureScreenAudio = false;
    bool preferCurrentTab = false;
    bool selfBrowserSurface = false;
    bool operator==(const ScreenShareCaptureOptions&) const = default;
};

struct VideoPublishOptions {
    VideoCodec videoCodec = VideoCodec::VP8;
    bool simulcast = true;
    std::optional<VideoCodec> backupCodec;
    bool backupSimulcast = true;
    bool operator==(const VideoPublishOptions&) const = default;
};

struct AudioPublishOptions {
    int maxBitrate = 0;  // bit/s; 0: the client's default
    bool dtx = true;
    bool red = true;
    bool operator==(const AudioPublishOptions&) const = default;
};

struct AudioOutputOptions {
    std::optional<QString> deviceId;
    bool operator==(const AudioOutputOptions&) const = default;
};

struct RoomOptions {
    CameraCaptureOptions defaultCameraCaptureOptions;
    ScreenShareCaptureOptions defaultScreenShareCaptureOptions;
    AudioCaptureOptions defaultAudioCaptureOptions;
    VideoPublishOptions defaultVideoPublishOptions;
    AudioPublishOptions defaultAudioPublishOptions;
    AudioOutputOptions defaultAudioOutputOptions;
    bool adaptiveStream = false;
    bool dynacast = false;
    bool operator==(const RoomOptions&) const = default;
};

// One device as the media client reports it. kind is "audioinput", "audiooutput" or
// "videoinput"; ids are compared exactly.
struct MediaDevice {
    QString deviceId;
    QString label;
    QString kind;
    QString groupId;
    bool operator==(const MediaDevice&) const = default;
};

enum class SourceType { Screen, Window };

// A capturable screen or window; the thumbnail holds encoded image bytes and may be empty.
struct DesktopSource {
    QString id;
    QString name;
    QByteArray thumbnail;
    SourceType type = SourceType::Screen;
    bool operator==(const DesktopSource&) const = default;
};

}  // namespace livekit

Q_DECLARE_METATYPE(livekit::MediaDevice)
Q_DECLARE_METATYPE(livekit::DesktopSource)

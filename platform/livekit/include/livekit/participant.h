#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "livekit/track_publication.h"
#include "livekit/types.h"

namespace livekit {

class Participant {
  public:
    virtual ~Participant() = default;

    virtual QString identity() const = 0;
    virtual QString name() const = 0;
    virtual QString sid() const = 0;
    virtual bool isSpeaking() const = 0;
    virtual bool isLocal() const = 0;
    // In publication order, stable between calls.
    virtual QList<std::shared_ptr<TrackPublication>> trackPublications() const = 0;

    // Derived from trackPublications().
    std::shared_ptr<TrackPublication> publication(
        TrackSource source) const;  // the first of that source
    QList<std::shared_ptr<TrackPublication>> audioTrackPublications() const;
    QList<std::shared_ptr<TrackPublication>> videoTrackPublications() const;
    // A publication of that source exists and is not muted.
    bool isMicrophoneEnabled() const;
    bool isCameraEnabled() const;
    bool isScreenShareEnabled() const;
};

// Every switch completes once the publication is made (or removed) and throws
// LiveKitException when capturing or publishing fails.
class LocalParticipant : public Participant {
  public:
    bool isLocal() const final { return true; }

    virtual QCoro::Task<void> setMicrophoneEnabled(
        bool enabled, std::optional<AudioCaptureOptions> options = std::nullopt) = 0;
    virtual QCoro::Task<void> setCameraEnabled(
        bool enabled, std::optional<CameraCaptureOptions> options = std::nullopt) = 0;
    virtual QCoro::Task<void> setScreenShareEnabled(
        bool enabled, bool captureScreenAudio = false,
        std::optional<ScreenShareCaptureOptions> options = std::nullopt) = 0;
};

class RemoteParticipant : public Participant {
  public:
    bool isLocal() const final { return false; }

    // trackPublications() narrowed to the remote type.
    QList<std::shared_ptr<RemoteTrackPublication>> remoteTrackPublications() const;
    QList<std::shared_ptr<RemoteTrackPublication>> remoteAudioTrackPublications() const;
    QList<std::shared_ptr<RemoteTrackPublication>> remoteVideoTrackPublications() const;
};

}  // namespace livekit

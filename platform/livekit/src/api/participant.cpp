/*
 * Derives participant queries from the one list trackPublications(): filtering by kind, finding
 * the publication of a source, and reporting whether the microphone, camera or screen share is
 * published and unmuted. The remote variants run the same filters, then keep only the entries that
 * are RemoteTrackPublication.
 */
#include "livekit/participant.h"

namespace livekit {

namespace {

// Keeps list order and skips null entries.
QList<std::shared_ptr<TrackPublication>> ofKind(const Participant& participant, TrackKind kind) {
    QList<std::shared_ptr<TrackPublication>> result;
    for (const auto& publication : participant.trackPublications()) {
        if (publication && publication->kind() == kind) result.append(publication);
    }
    return result;
}

QList<std::shared_ptr<RemoteTrackPublication>> narrowed(
    const QList<std::shared_ptr<TrackPublication>>& list) {
    QList<std::shared_ptr<RemoteTrackPublication>> result;
    for (const auto& publication : list) {
        // Entries of another publication type are dropped, so the result can be shorter than the
        // input.
        if (auto remote = std::dynamic_pointer_cast<RemoteTrackPublication>(publication))
            result.append(std::move(remote));
    }
    return result;
}

}  // namespace

// Returns the first non-null publication with this source, or null when there is none; a later
// publication of the same source is never reached.
std::shared_ptr<TrackPublication> Participant::publication(TrackSource source) const {
    for (const auto& publication : trackPublications()) {
        if (publication && publication->source() == source) return publication;
    }
    return nullptr;
}

QList<std::shared_ptr<TrackPublication>> Participant::audioTrackPublications() const {
    return ofKind(*this, TrackKind::Audio);
}

QList<std::shared_ptr<TrackPublication>> Participant::videoTrackPublications() const {
    return ofKind(*this, TrackKind::Video);
}

bool Participant::isMicrophoneEnabled() const {
    const auto found = publication(TrackSource::Microphone);
    // Enabled means published and not muted; a missing publication counts as disabled.
    return found && !found->isMuted();
}

bool Participant::isCameraEnabled() const {
    const auto found = publication(TrackSource::Camera);
    return found && !found->isMuted();
}

bool Participant::isScreenShareEnabled() const {
    const auto found = publication(TrackSource::ScreenShare);
    return found && !found->isMuted();
}

QList<std::shared_ptr<RemoteTrackPublication>> RemoteParticipant::remoteTrackPublications() const {
    // Covers every kind, unlike the audio and video variants below.
    return narrowed(trackPublications());
}

QList<std::shared_ptr<RemoteTrackPublication>> RemoteParticipant::remoteAudioTrackPublications()
    const {
    return narrowed(audioTrackPublications());
}

QList<std::shared_ptr<RemoteTrackPublication>> RemoteParticipant::remoteVideoTrackPublications()
    const {
    return narrowed(videoTrackPublications());
}

}  // namespace livekit

#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <memory>

#include "livekit/participant.h"
#include "livekit/track.h"
#include "livekit/track_publication.h"

namespace livekit {

enum class DisconnectReason {
    Unknown,
    ClientInitiated,
    DuplicateIdentity,
    ServerShutdown,
    ParticipantRemoved,
    RoomDeleted,
    SignalClosed,
    JoinFailure,
};

// The events of one room, always emitted on the UI thread. A room hands out any number of
// listeners; a disposed listener emits nothing more.
class RoomListener : public QObject {
    Q_OBJECT
  public:
    explicit RoomListener(QObject* parent = nullptr) : QObject(parent) {}

    bool isDisposed() const { return _disposed; }
    // Stops delivery; the room's implementation may extend it to release its hooks.
    virtual QCoro::Task<void> dispose();

  signals:
    void roomDisconnected(livekit::DisconnectReason reason);
    // The connection to the media server broke and is being restored; the call goes on.
    void reconnecting();
    void reconnected();
    // The current speakers, loudest first; an empty list when nobody speaks.
    void activeSpeakersChanged(const QList<std::shared_ptr<livekit::Participant>>& speakers);
    void trackSubscribed(const std::shared_ptr<livekit::RemoteParticipant>& participant,
                         const std::shared_ptr<livekit::RemoteTrackPublication>& publication,
                         const std::shared_ptr<livekit::Track>& track);
    void trackUnsubscribed(const std::shared_ptr<livekit::RemoteParticipant>& participant,
                           const std::shared_ptr<livekit::RemoteTrackPublication>& publication,
                           const std::shared_ptr<livekit::Track>& track);
    // The server offered the track and it cannot be received here; it stays unsubscribed.
    void trackSubscriptionFailed(const std::shared_ptr<livekit::RemoteParticipant>& participant,
                                 const QString& trackSid, livekit::SubscriptionError error);
    void trackPublished(const std::shared_ptr<livekit::RemoteParticipant>& participant,
                        const std::shared_ptr<livekit::RemoteTrackPublication>& publication);
    void trackUnpublished(const std::shared_ptr<livekit::RemoteParticipant>& participant,
                          const std::shared_ptr<livekit::RemoteTrackPublication>& publication);
    // For remote and local publications alike.
    void trackMuted(const std::shared_ptr<livekit::Participant>& participant,
                    const std::shared_ptr<livekit::TrackPublication>& publication);
    void trackUnmuted(const std::shared_ptr<livekit::Participant>& participant,
                      const std::shared_ptr<livekit::TrackPublication>& publication);
    void localTrackPublished(const std::shared_ptr<livekit::LocalParticipant>& participant,
                             const std::shared_ptr<livekit::LocalTrackPublication>& publication);
    void localTrackUnpublished(const std::shared_ptr<livekit::LocalParticipant>& participant,
                               const std::shared_ptr<livekit::LocalTrackPublication>& publication);
    // The server has started forwarding one of the own tracks.
    void localTrackSubscribed(const std::shared_ptr<livekit::LocalParticipant>& participant,
                              const std::shared_ptr<livekit::LocalTrackPublication>& publication);
    void participantConnected(const std::shared_ptr<livekit::RemoteParticipant>& participant);
    void participantDisconnected(const std::shared_ptr<livekit::RemoteParticipant>& participant);

  private:
    bool _disposed = false;
};

}  // namespace livekit

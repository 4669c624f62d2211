#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>

#include "livekit/participant.h"
#include "livekit/room_listener.h"
#include "livekit/types.h"

namespace livekit {

// One connection to a media room. Handles stay valid across co_await; every call is made on
// the UI thread. disconnect() and dispose() finish within 500 ms or may be abandoned safely.
class Room {
  public:
    virtual ~Room() = default;

    // Throws LiveKitException when the room cannot be joined.
    virtual QCoro::Task<void> connect(QString url, QString token) = 0;
    virtual QCoro::Task<void> disconnect() = 0;
    // Releases every resource; the room is not used again afterwards.
    virtual QCoro::Task<void> dispose() = 0;

    virtual ConnectionState connectionState() const = 0;
    // Null until connected.
    virtual std::shared_ptr<LocalParticipant> localParticipant() const = 0;
    // In a stable order (arrival order).
    virtual QList<std::shared_ptr<RemoteParticipant>> remoteParticipants() const = 0;
    virtual std::shared_ptr<RoomListener> createListener() = 0;

    // False while the platform holds back playback until startAudio() is called.
    virtual bool canPlaybackAudio() const = 0;
    virtual QCoro::Task<void> startAudio() = 0;

    virtual QCoro::Task<void> setAudioInputDevice(MediaDevice device) = 0;
    virtual QCoro::Task<void> setAudioOutputDevice(MediaDevice device) = 0;

    // Signalling round-trip time measured by the client's own pings; 0 until measured.
    virtual qint64 signalRttMs() const = 0;
};

class RoomFactory {
  public:
    virtual ~RoomFactory() = default;
    virtual std::shared_ptr<Room> create(RoomOptions options) = 0;
};

}  // namespace livekit

#pragma once

#include <livekit/livekit_protocol.pb.h>

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>

#include "signal/clock.h"

namespace livekit {

class SignalClient;

// What the retry loop drives. The room implements it over its signal client and its peer
// connections; tests script it.
class ReconnectPeers {
  public:
    virtual ~ReconnectPeers() = default;
    // The user left or the room went away: the loop stops at its next step.
    virtual bool ended() const = 0;
    // The room went away (a rejoin that finds this gives up at once).
    virtual bool disposed() const = 0;
    // The client signalling now; a rejoin puts a new one in its place. May be null.
    virtual SignalClient* signal() const = 0;
    // A publisher connection to restart and a server that allows resumes.
    virtual bool canResume() const = 0;
    // What the connections have carried so far, for mediaFlows() after a resume.
    virtual void markTraffic() = 0;
    // An ICE restart on the publisher once the signal is back; throws LiveKitException.
    virtual QCoro::Task<void> restartIce() = 0;
    // Waits until both connections carry media again since markTraffic(); false on time-out.
    virtual QCoro::Task<bool> mediaFlows() = 0;
    // Lines the server's session up with this client after a resume.
    virtual void sendSyncState() = 0;
    // Drops the session and the peer connections and joins anew; false when the room went away
    // meanwhile. Throws when the join failed.
    virtual QCoro::Task<bool> rejoin() = 0;
    // Publishes the own tracks again, as the same publications, after a rejoin; throws.
    virtual QCoro::Task<void> republish() = 0;

    virtual void reconnecting() = 0;
    virtual void reconnected() = 0;
    // Every attempt failed: the call ends.
    virtual void gaveUp() = 0;
};

// Keeping a call up after a lost path: resumes while the server keeps the session, full rejoins
// once it does not, on a back-off schedule; the call ends only when every attempt failed.
class ReconnectLoop {
  public:
    // `delaysMs`: the wait before each attempt (up to 30 % more, at random).
    ReconnectLoop(ReconnectPeers& peers, std::shared_ptr<Clock> clock, QList<qint64> delaysMs);

    bool running() const { return _running; }
    // The server dropped the session (or the media path cannot be resumed): the next attempts
    // rejoin, until one succeeds.
    void requireRejoin() { _fullReconnect = true; }
    bool rejoinRequired() const { return _fullReconnect; }
    // Does nothing while a run is under way or once the call has ended.
    QCoro::Task<void> run(QString why, proto::ReconnectReason reason);

  private:
    qint64 delayBefore(int attempt) const;
    QCoro::Task<bool> tryResume(proto::ReconnectReason reason);
    QCoro::Task<bool> tryRejoin();

    ReconnectPeers& _peers;
    std::shared_ptr<Clock> _clock;
    QList<qint64> _delaysMs;
    bool _running = false;
    bool _fullReconnect = false;
};

}  // namespace livekit

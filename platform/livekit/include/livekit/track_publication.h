#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

#include "livekit/track.h"
#include "livekit/types.h"

namespace livekit {

class TrackPublication {
  public:
    virtual ~TrackPublication() = default;

    virtual QString sid() const = 0;
    virtual QString name() const = 0;
    virtual TrackSource source() const = 0;
    virtual TrackKind kind() const = 0;
    virtual bool isMuted() const = 0;
    // The track it carries; null for a remote publication that is not subscribed.
    virtual std::shared_ptr<Track> track() const = 0;
    virtual bool isRemote() const = 0;
};

class LocalTrackPublication : public TrackPublication {
  public:
    bool isRemote() const final { return false; }
};

class RemoteTrackPublication : public TrackPublication {
  public:
    bool isRemote() const final { return true; }

    virtual bool isSubscribed() const = 0;
    // False when the publisher does not let this participant receive the track.
    virtual bool isSubscriptionAllowed() const = 0;
    // Why it is not received though it was offered (its codec cannot be decoded here).
    virtual SubscriptionError subscriptionError() const { return SubscriptionError::None; }
    virtual QCoro::Task<void> subscribe() = 0;
    virtual QCoro::Task<void> unsubscribe() = 0;
    // The receive preference: a disabled publication stays subscribed but the server stops
    // forwarding its media.
    virtual bool isEnabled() const = 0;
    virtual QCoro::Task<void> enable() = 0;
    virtual QCoro::Task<void> disable() = 0;
};

}  // namespace livekit

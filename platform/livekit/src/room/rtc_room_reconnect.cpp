// Keeping a call up: the media-path watchdog, and what the retry loop drives on this room.
#include <QTimer>

#include "livekit/errors.h"
#include "room/rtc_room_parts.h"
#include "signal/detach.h"
#include "signal/livekit_log.h"

namespace livekit {

// Every 500 ms: a connection that failed, or nothing at all from the server for a while although
// it should be sending, means the media path is gone while the signal may still be up. The
// server's RTCP keeps coming while a remote sender is silent (a frozen or crashed client that
// never muted), so that silence alone is not taken for a lost path.
void RtcRoom::startWatchdog() {
    _watchdog = std::make_unique<QTimer>();
    _watchdog->setInterval(500);
    QObject::connect(_watchdog.get(), &QTimer::timeout, _context.get(),
                     [this] { checkMediaPath(); });
    _watchdog->start();
    _expectingSince = -1;
}

bool RtcRoom::expectsMedia() const {
    for (const auto& remote : _remotes)
        for (const auto& p : remote->_publications)
            if (p->_track && !p->isMuted() && p->_enabled) return true;
    return false;
}

bool RtcRoom::sendsMedia() const {
    if (!_local) return false;
    for (const auto& p : _local->_publications)
        if ((p->_track && p->_track->_chain) || (p->_video && p->_video->_chain)) return true;
    return false;
}

// Every packet the server sent on either connection: media, and the RTCP that goes with any
// stream in either direction.
quint64 RtcRoom::transportTraffic() const {
    quint64 traffic = _inbound ? _inbound->load() : 0;
    for (PeerConnection* pc : {_publisher.get(), _subscriber.get()})
        if (pc) traffic += pc->rtcpReceived();
    return traffic;
}

void RtcRoom::checkMediaPath() {
    const qint64 now = _settings.clock->nowMs();
    const quint64 traffic = transportTraffic();
    if (traffic != _lastTraffic) {
        _lastTraffic = traffic;
        _lastTrafficAt = now;
    }
    if (_state != ConnectionState::Connected || _reconnect->running()) {
        _expectingSince = -1;
        return;
    }
    if (!expectsMedia() && !sendsMedia()) {
        _expectingSince = -1;
        return;
    }
    if (_expectingSince < 0) _expectingSince = now;
    const qint64 quiet = now - std::max(_expectingSince, _lastTrafficAt);
    if (quiet > _settings.mediaTimeoutMs)
        startRecovery(QStringLiteral("nothing arrived from the media server for %1 ms").arg(quiet),
                      proto::RR_SUBSCRIBER_FAILED);
}

void RtcRoom::onPeerState(bool publisher, int state) {
    qCDebug(lcLiveKit) << (publisher ? "publisher" : "subscriber") << "connection state" << state;
    if (state != GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) return;
    startRecovery(publisher ? QStringLiteral("the publisher connection failed")
                            : QStringLiteral("the subscriber connection failed"),
                  publisher ? proto::RR_PUBLISHER_FAILED : proto::RR_SUBSCRIBER_FAILED);
}

// Whether both connections carry media again after a resume: none failed, packets arrive when
// remote tracks should, and the server reports receiving what we send. The connection we
// receive on can come back while the one we send on stays broken.
bool RtcRoom::peersHealthy(const TrafficMark& before) const {
    for (PeerConnection* pc : {_publisher.get(), _subscriber.get()}) {
        if (!pc) return false;
        if (pc->state() == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
            pc->state() == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
            return false;
    }
    if (sendsMedia() && _publisher->receptionReports() <= before.reports) return false;
    if (expectsMedia()) return _inbound && _inbound->load() > before.inbound;
    return _subscriber->state() == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
}

void RtcRoom::startRecovery(const QString& why, proto::ReconnectReason reason, bool full) {
    if (full) _reconnect->requireRejoin();
    // The loop checks this too; here it keeps a room that is going away from taking a reference.
    if (_reconnect->running() || _state == ConnectionState::Disconnected || _disposed) return;
    detach(recover(why, reason));
}

QCoro::Task<void> RtcRoom::recover(QString why, proto::ReconnectReason reason) {
    auto self = shared_from_this();
    auto running = _reconnect->run(why, reason);
    co_await std::move(running);
}

void RtcRoom::reconnecting() {
    _state = ConnectionState::Reconnecting;
    notify([&](RoomListener* l) { emit l->reconnecting(); });
}

void RtcRoom::reconnected() {
    _state = ConnectionState::Connected;
    _expectingSince = -1;
    notify([&](RoomListener* l) { emit l->reconnected(); });
}

void RtcRoom::gaveUp() {
    finish(DisconnectReason::SignalClosed);
}

bool RtcRoom::canResume() const {
    return _publisher && _clientConfiguration.resume_connection() != proto::DISABLED;
}

void RtcRoom::markTraffic() {
    _beforeResume = {_inbound ? _inbound->load() : 0,
                     _publisher ? _publisher->receptionReports() : 0};
}

QCoro::Task<void> RtcRoom::restartIce() {
    auto self = shared_from_this();
    // webrtcbin offers no BUNDLE group without media, so an idle publisher waits.
    if (_local && !_local->_publications.isEmpty()) {
        auto negotiating = negotiatePublisher(true);
        co_await std::move(negotiating);
    }
}

QCoro::Task<bool> RtcRoom::mediaFlows() {
    auto self = shared_from_this();
    auto healthy = [this, before = _beforeResume] {
        return peersHealthy(before);
    };
    auto waiting = waitFor(healthy, _settings.peerRecoveryMs);
    co_return co_await std::move(waiting);
}

// What the server needs to line its session up with this client after a resume.
void RtcRoom::sendSyncState() {
    proto::SignalRequest request;
    proto::SyncState* sync = request.mutable_sync_state();
    if (_subscriber) {
        sync->mutable_answer()->set_type("answer");
        sync->mutable_answer()->set_sdp(_subscriber->localDescription().toStdString());
    }
    if (_publisher) {
        sync->mutable_offer()->set_type("offer");
        sync->mutable_offer()->set_sdp(_publisher->localDescription().toStdString());
    }
    proto::UpdateSubscription* subscription = sync->mutable_subscription();
    subscription->set_subscribe(true);
    for (const auto& remote : _remotes)
        for (const auto& p : remote->_publications) {
            if (p->_track) subscription->add_track_sids(p->sid().toStdString());
            if (p->_track && !p->_enabled) sync->add_track_sids_disabled(p->sid().toStdString());
        }
    if (_local)
        for (const auto& p : _local->_publications) {
            proto::TrackPublishedResponse* published = sync->add_publish_tracks();
            if (p->_track) published->set_cid(p->_track->_cid.toStdString());
            if (p->_video) published->set_cid(p->_video->_cid.toStdString());
            *published->mutable_track() = p->_info;
        }
    _signal->sendImmediately(request);
}

QCoro::Task<bool> RtcRoom::rejoin() {
    auto self = shared_from_this();
    // A full rejoin: new session, new peer connections, own tracks published again.
    const QString url = _signal->url();
    const QString token = _signal->token();
    _signal->close();
    // The old connections' tracks end; the rejoin subscribes again.
    for (const auto& remote : std::as_const(_remotes))
        for (const auto& p : std::as_const(remote->_publications)) unsubscribeTrack(remote, p);
    teardownPeers();
    auto joining = join(url, token, true);
    co_await std::move(joining);
    co_return !_disposed;
}

// After a full rejoin the own tracks go out again on the new connections, as the same
// publications: a share or a microphone the user has stays what it was, with new sids.
QCoro::Task<void> RtcRoom::republish() {
    auto self = shared_from_this();
    if (!_local) co_return;
    const auto publications = _local->_publications;
    for (const auto& p : publications) {
        if (!_local->_publications.contains(p)) continue;  // unpublished meanwhile
        if (p->_video) {
            auto publishing =
                publishVideo(p->source(), p->_video->_params, p->_video->_sourceId, p);
            co_await std::move(publishing);
        } else if (p->_track) {
            auto publishing = publishMicrophone(p->_track->_options, p->isMuted(), p);
            co_await std::move(publishing);
        }
    }
}

}  // namespace livekit

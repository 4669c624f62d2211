// Keeping a call up: the media-path watchdog, resumes, full rejoins and their back-off.
#include <QCoroTimer>
#include <QRandomGenerator>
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
    QObject::connect(_watchdog.get(), &QTimer::timeout, _context.get(), [this] { checkMediaPath(); });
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
    if (_state != ConnectionState::Connected || _recovering) {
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
        if (pc->state() == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED || pc->state() == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
            return false;
    }
    if (sendsMedia() && _publisher->receptionReports() <= before.reports) return false;
    if (expectsMedia()) return _inbound && _inbound->load() > before.inbound;
    return _subscriber->state() == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED;
}

void RtcRoom::startRecovery(const QString& why, proto::ReconnectReason reason, bool full) {
    if (full) _fullReconnect = true;
    if (_recovering || _state == ConnectionState::Disconnected || _disposed) return;
    detach(recover(why, reason));
}

qint64 RtcRoom::reconnectDelay(int attempt) const {
    const qint64 base = _settings.reconnectDelaysMs.value(attempt);
    if (base <= 0) return 0;
    // Jitter, so a server that dropped many clients at once is not hit by all in step.
    return base + QRandomGenerator::global()->bounded(int(std::min<qint64>(1000, base * 3 / 10)) + 1);
}

// Retries on the back-off schedule: resumes while the server keeps the session, full rejoins
// once it does not; the call ends only when every attempt failed.
QCoro::Task<void> RtcRoom::recover(QString why, proto::ReconnectReason reason) {
    auto self = shared_from_this();
    _recovering = true;
    _state = ConnectionState::Reconnecting;
    qCInfo(lcLiveKit).noquote() << "reconnecting after:" << why;
    notify([&](RoomListener* l) { emit l->reconnecting(); });
    auto ended = [this] { return _disposed || _state == ConnectionState::Disconnected; };
    for (int attempt = 0; attempt < _settings.reconnectDelaysMs.size(); ++attempt) {
        if (const qint64 delay = reconnectDelay(attempt); delay > 0) {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(int(delay));
            co_await timer;
        }
        if (ended()) co_return;
        const bool resumable = !_fullReconnect && _publisher && _clientConfiguration.resume_connection() != proto::DISABLED;
        qCDebug(lcLiveKit) << "reconnect attempt" << attempt + 1 << (resumable ? "(resume)" : "(full)");
        bool ok = false;
        if (resumable) {
            auto resuming = tryResume(reason);
            ok = co_await std::move(resuming);
        } else {
            auto rejoining = tryRejoin();
            ok = co_await std::move(rejoining);
        }
        if (ended()) co_return;
        if (ok && _signal && _signal->state() == SignalClient::State::Connected) {
            _fullReconnect = false;
            _recovering = false;
            _state = ConnectionState::Connected;
            _expectingSince = -1;
            qCInfo(lcLiveKit) << "reconnected after" << attempt + 1 << "attempt(s)";
            notify([&](RoomListener* l) { emit l->reconnected(); });
            co_return;
        }
    }
    qCWarning(lcLiveKit) << "giving up after" << _settings.reconnectDelaysMs.size() << "reconnect attempts";
    _recovering = false;
    finish(DisconnectReason::SignalClosed);
}

QCoro::Task<bool> RtcRoom::tryResume(proto::ReconnectReason reason) {
    auto self = shared_from_this();
    const TrafficMark before{_inbound ? _inbound->load() : 0, _publisher ? _publisher->receptionReports() : 0};
    try {
        auto resuming = _signal->resume(reason);
        co_await std::move(resuming);
    } catch (const SignalError& e) {
        qCDebug(lcLiveKit).noquote() << "resume failed:" << e.message();
        // The server no longer has the session: only a full rejoin can bring the call back.
        if (e.refused()) _fullReconnect = true;
        co_return false;
    }
    if (_disposed || _state == ConnectionState::Disconnected) co_return false;
    _signal->releaseHeldMessages();
    try {
        // webrtcbin offers no BUNDLE group without media, so an idle publisher waits.
        if (_local && !_local->_publications.isEmpty()) {
            auto negotiating = negotiatePublisher(true);
            co_await std::move(negotiating);
        }
    } catch (const LiveKitException& e) {
        qCDebug(lcLiveKit).noquote() << "resume failed:" << e.message();
        co_return false;
    }
    auto healthy = [this, before] { return peersHealthy(before); };
    auto waiting = waitFor(healthy, _settings.peerRecoveryMs);
    const bool ok = co_await std::move(waiting);
    if (!ok || !_signal) {
        qCDebug(lcLiveKit) << "resume failed: the media path did not come back";
        co_return false;
    }
    sendSyncState();
    _signal->releaseQueuedRequests();
    co_return true;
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

QCoro::Task<bool> RtcRoom::tryRejoin() {
    auto self = shared_from_this();
    // A full rejoin: new session, new peer connections, own tracks published again.
    const QString url = _signal->url();
    const QString token = _signal->token();
    _signal->close();
    // The old connections' tracks end; the rejoin subscribes again.
    for (const auto& remote : std::as_const(_remotes))
        for (const auto& p : std::as_const(remote->_publications)) unsubscribeTrack(remote, p);
    teardownPeers();
    try {
        auto joining = join(url, token, true);
        co_await std::move(joining);
        if (_disposed) co_return false;
        auto republishing = republish();
        co_await std::move(republishing);
    } catch (const std::exception& e) {
        qCWarning(lcLiveKit) << "rejoin failed:" << e.what();
        co_return false;
    }
    co_return true;
}

// After a full rejoin the own tracks go out again on the new connections, as the same
// publications: a share or a microphone the user has stays what it was, with new sids.
QCoro::Task<void> RtcRoom::republish() {
    if (!_local) co_return;
    const auto publications = _local->_publications;
    for (const auto& p : publications) {
        if (!_local->_publications.contains(p)) continue;  // unpublished meanwhile
        if (p->_video) {
            auto publishing = publishVideo(p->source(), p->_video->_params, p->_video->_sourceId, p);
            co_await std::move(publishing);
        } else if (p->_track) {
            auto publishing = publishMicrophone(p->_track->_options, p->isMuted(), p);
            co_await std::move(publishing);
        }
    }
}

}  // namespace livekit

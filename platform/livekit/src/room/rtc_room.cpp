#include "room/rtc_room.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <QHostAddress>
#include <QUrl>
#include <QRandomGenerator>
#include <QUuid>
#include <atomic>

#include "livekit/errors.h"
#include "media/capture_sources.h"
#include "media/sdp_sections.h"
#include "signal/detach.h"
#include "signal/livekit_log.h"

namespace livekit {

namespace {

DisconnectReason fromProto(proto::DisconnectReason reason) {
    switch (reason) {
    case proto::CLIENT_INITIATED: return DisconnectReason::ClientInitiated;
    case proto::DUPLICATE_IDENTITY: return DisconnectReason::DuplicateIdentity;
    case proto::SERVER_SHUTDOWN: return DisconnectReason::ServerShutdown;
    case proto::PARTICIPANT_REMOVED: return DisconnectReason::ParticipantRemoved;
    case proto::ROOM_DELETED: return DisconnectReason::RoomDeleted;
    case proto::JOIN_FAILURE: return DisconnectReason::JoinFailure;
    case proto::SIGNAL_CLOSE: return DisconnectReason::SignalClosed;
    default: return DisconnectReason::Unknown;
    }
}

QString midOfPad(GstPad* pad) {
    if (!pad) return QString();
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    gchar* mid = nullptr;
    if (transceiver) g_object_get(transceiver, "mid", &mid, nullptr);
    const QString text = QString::fromUtf8(mid ? mid : "");
    g_free(mid);
    if (transceiver) gst_object_unref(transceiver);
    return text;
}

bool isLoopbackHost(const QString& url) {
    const QString host = QUrl(url).host();
    if (host == QLatin1String("localhost")) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

}  // namespace

RtcRoom::RtcRoom(RoomOptions options, RtcSettings settings)
    : _options(std::move(options)), _settings(std::move(settings)), _context(std::make_unique<QObject>()) {
    if (!_settings.connector) _settings.connector = SignalConnector::webSockets();
    if (!_settings.clock) _settings.clock = Clock::system();
    static std::atomic<int> rooms{0};
    _probeName = QStringLiteral("dunap-echo-probe-%1").arg(++rooms);
}

RtcRoom::~RtcRoom() {
    _disposed = true;
    retireSignal();
    teardownPeers();
}

std::shared_ptr<LocalParticipant> RtcRoom::localParticipant() const { return _local; }

QList<std::shared_ptr<RemoteParticipant>> RtcRoom::remoteParticipants() const {
    return {_remotes.begin(), _remotes.end()};
}

std::shared_ptr<RoomListener> RtcRoom::createListener() {
    auto listener = std::make_shared<RoomListener>();
    _listeners << listener;
    return listener;
}

template <typename Emit>
void RtcRoom::notify(Emit emitter) {
    const auto listeners = _listeners;
    for (const auto& weak : listeners) {
        if (auto listener = weak.lock(); listener && !listener->isDisposed()) emitter(listener.get());
    }
}

QCoro::Task<void> RtcRoom::connect(QString url, QString token) {
    if (_disposed) throw LiveKitException(QStringLiteral("the room was disposed"));
    if (_state != ConnectionState::Disconnected) throw LiveKitException(QStringLiteral("the room is already connected"));
    if (url.trimmed().isEmpty())
        throw LiveKitException(QStringLiteral("No media server is configured for voice channels"),
                               LiveKitException::Cause::server);
    QString error;
    if (!ensureGStreamer(&error)) throw LiveKitException(error, LiveKitException::Cause::soundSystem);
    _state = ConnectionState::Connecting;
    try {
        auto joining = join(url, token, false);
        co_await std::move(joining);
        startWatchdog();
    } catch (...) {
        teardownPeers();
        _state = ConnectionState::Disconnected;
        throw;
    }
}

QCoro::Task<void> RtcRoom::join(QString url, QString token, bool rejoin) {
    auto self = shared_from_this();
    retireSignal();
    _signal = std::make_unique<SignalClient>(_settings.connector, _settings.clock);
    QObject::connect(_signal.get(), &SignalClient::responseReceived, _context.get(),
                     [this](const proto::SignalResponse& r) { onResponse(r); });
    QObject::connect(_signal.get(), &SignalClient::connectionLost, _context.get(),
                     [this](const QString& reason) {
                         ++_signalLosses;
                         startRecovery(reason, proto::RR_SIGNAL_DISCONNECTED);
                     });
    SignalClient::JoinOptions options;
    proto::JoinResponse response;
    try {
        auto joining = _signal->join(url, token, options);
        response = co_await std::move(joining);
    } catch (const SignalError& e) {
        throw LiveKitException(e.message(), LiveKitException::Cause::server);
    }
    if (_disposed) co_return;
    _loopback = isLoopbackHost(url);
    _clientConfiguration = response.client_configuration();
    if (!_local) _local = std::make_shared<RtcLocalParticipant>(weak_from_this());
    _local->_info = response.participant();
    setupPeers(response);
    QList<proto::ParticipantInfo> others(response.other_participants().begin(), response.other_participants().end());
    if (rejoin) {
        // A new session: whoever the join does not list is no longer in the room.
        QSet<QString> present;
        for (const proto::ParticipantInfo& info : std::as_const(others)) present.insert(QString::fromStdString(info.sid()));
        const auto remotes = _remotes;
        for (const auto& remote : remotes)
            if (!present.contains(remote->sid())) removeParticipant(remote);
    }
    onParticipantUpdate(others, !rejoin);
    _state = ConnectionState::Connected;
    _signal->releaseHeldMessages();
}

// A rejoin starts from inside the old client's own signal (a Leave it delivered), so the old
// client goes once control is back in the event loop.
void RtcRoom::retireSignal() {
    if (!_signal) return;
    _signal->close();
    QObject::disconnect(_signal.get(), nullptr, _context.get(), nullptr);
    _signal.release()->deleteLater();
}

// The servers of the join, and relayed candidates only when the server asks for them.
IceConfiguration RtcRoom::iceConfiguration(const proto::JoinResponse& join) const {
    IceConfiguration ice;
    for (const proto::ICEServer& server : join.ice_servers()) {
        IceServer s;
        for (const std::string& url : server.urls()) s.urls << QString::fromStdString(url);
        s.username = QString::fromStdString(server.username());
        s.credential = QString::fromStdString(server.credential());
        ice.servers << s;
    }
    ice.relayOnly = join.client_configuration().force_relay() == proto::ENABLED;
    return ice;
}

void RtcRoom::setupPeers(const proto::JoinResponse& join) {
    teardownPeers();
    const IceConfiguration ice = iceConfiguration(join);
    _subscriber = std::make_unique<PeerConnection>(QStringLiteral("livekit-subscriber"), _loopback, ice);
    _publisher = std::make_unique<PeerConnection>(QStringLiteral("livekit-publisher"), _loopback, ice);
    _subscriber->setTimeoutMs(_settings.requestTimeoutMs);
    _publisher->setTimeoutMs(_settings.requestTimeoutMs);
    _playback = std::make_unique<AudioPlayback>(_subscriber->pipeline(), _settings.audio, _probeName);
    if (const auto& output = _options.defaultAudioOutputOptions.deviceId; output && !output->isEmpty())
        _playback->setOutputDevice(*output);
    std::weak_ptr<RtcRoom> weak = weak_from_this();
    auto poster = std::make_shared<UiPoster>(_context.get());
    GstElement* pipeline = _subscriber->pipeline();
    GstElement* mixer = _playback->mixer();
    AudioTap tap = _settings.audio.tap;
    _inbound = std::make_shared<std::atomic<quint64>>(0);
    _lastInbound = 0;
    auto inbound = _inbound;
    _subscriber->setPadAddedHandler([poster, pipeline, mixer, tap, inbound, this](GstPad* pad) {
        // On webrtcbin's thread: build the decode chain at once, tell the UI thread about it.
        // Every packet that arrives is counted for the watchdog of the media path.
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
                (*static_cast<std::shared_ptr<std::atomic<quint64>>*>(data))->fetch_add(1, std::memory_order_relaxed);
                return GST_PAD_PROBE_OK;
            },
            new std::shared_ptr<std::atomic<quint64>>(inbound),
            [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<quint64>>*>(data); });
        const QString m = midOfPad(pad);
        GstCaps* caps = gst_pad_get_current_caps(pad);
        const bool audio = caps && QString::fromUtf8(gst_structure_get_string(gst_caps_get_structure(caps, 0), "media")) ==
                                       QLatin1String("audio");
        if (caps) gst_caps_unref(caps);
        if (!audio) {
            auto video = std::make_shared<VideoReceiveChain>(pipeline, pad, std::make_shared<FrameRelay>(poster));
            poster->post([this, m, video] { onVideoChainReady(m, video); });
            return;
        }
        auto chain = std::make_shared<AudioReceiveChain>(pipeline, pad, mixer, tap);
        poster->post([this, m, chain] { onChainReady(m, chain); });
    });
    QObject::connect(_subscriber.get(), &PeerConnection::localCandidate, _context.get(),
                     [this](const QString& c) { _signal->sendTrickle(c, proto::SUBSCRIBER); });
    QObject::connect(_publisher.get(), &PeerConnection::localCandidate, _context.get(),
                     [this](const QString& c) { _signal->sendTrickle(c, proto::PUBLISHER); });
    QObject::connect(_subscriber.get(), &PeerConnection::stateChanged, _context.get(),
                     [this](int state) { onPeerState(false, state); });
    QObject::connect(_publisher.get(), &PeerConnection::stateChanged, _context.get(),
                     [this](int state) { onPeerState(true, state); });

    // A broken pipeline carries nothing any more: fresh connections are the way back.
    for (PeerConnection* pc : {_subscriber.get(), _publisher.get()})
        QObject::connect(pc, &PeerConnection::pipelineError, _context.get(), [this](const QString& message) {
            startRecovery(QStringLiteral("media pipeline error: %1").arg(message), proto::RR_UNKNOWN, true);
        });
    QString error;
    if (!_subscriber->start(&error) || !_publisher->start(&error))
        throw LiveKitException(error, LiveKitException::Cause::soundSystem);
}

void RtcRoom::teardownPeers() {
    ++_peerGeneration;
    // The pipelines stop off the UI thread: their samples must not reach the tap meanwhile.
    for (auto& chain : _chainsByMid) chain->release();
    for (auto& remote : _remotes)
        for (auto& p : remote->_publications) {
            if (auto audio = std::dynamic_pointer_cast<RtcRemoteAudioTrack>(p->_track); audio && audio->chain())
                audio->chain()->release();
            p->_track.reset();
        }
    _chainsByMid.clear();
    _videoChainsByMid.clear();
    _sidByMid.clear();
    _subscriberDirections.clear();
    _freedPublisherMids.clear();
    _subscriberOffers.clear();
    // The sending chains and the playback go with their pipelines, once those have stopped
    // off the UI thread.
    auto sending = std::make_shared<std::vector<std::shared_ptr<void>>>();
    if (_local)
        for (auto& p : _local->_publications) {
            if (p->_track && p->_track->_chain) sending->push_back(std::shared_ptr<AudioSendChain>(std::move(p->_track->_chain)));
            if (p->_video && p->_video->_chain) sending->push_back(std::shared_ptr<VideoSendChain>(std::move(p->_video->_chain)));
        }
    std::shared_ptr<AudioPlayback> playback(std::move(_playback));
    if (_subscriber) _subscriber->close(playback);
    if (_publisher) _publisher->close(sending);
    _subscriber.reset();
    _publisher.reset();
    _publisherAnswered = true;
    _negotiating = false;
    _answeringSubscriber = false;
}

void RtcRoom::onResponse(const proto::SignalResponse& r) {
    switch (r.message_case()) {
    case proto::SignalResponse::kOffer:
        _subscriberOffers << r.offer();
        if (!_answeringSubscriber) detach(answerSubscriberOffers());
        break;
    case proto::SignalResponse::kAnswer: detach(onPublisherAnswer(r.answer())); break;
    case proto::SignalResponse::kTrickle: {
        PeerConnection* pc = r.trickle().target() == proto::PUBLISHER ? _publisher.get() : _subscriber.get();
        if (pc) pc->addIceCandidate(QString::fromStdString(r.trickle().candidateinit()));
        break;
    }
    case proto::SignalResponse::kUpdate:
        onParticipantUpdate({r.update().participants().begin(), r.update().participants().end()}, false);
        break;
    case proto::SignalResponse::kTrackPublished:
        _published.insert(QString::fromStdString(r.track_published().cid()), r.track_published().track());
        break;
    case proto::SignalResponse::kSpeakersChanged: onSpeakersChanged(r.speakers_changed().speakers()); break;
    case proto::SignalResponse::kLeave: onLeave(r.leave()); break;
    case proto::SignalResponse::kMute: onServerMute(r.mute()); break;
    case proto::SignalResponse::kTrackUnpublished: {
        const QString sid = QString::fromStdString(r.track_unpublished().track_sid());
        if (!_local) break;
        for (int i = 0; i < _local->_publications.size(); ++i) {
            auto p = _local->_publications[i];
            if (p->sid() != sid) continue;
            _local->_publications.removeAt(i);
            releasePublication(p);
            notify([&](RoomListener* l) { emit l->localTrackUnpublished(_local, p); });
            detach(negotiatePublisher(false));
            break;
        }
        break;
    }
    case proto::SignalResponse::kTrackSubscribed: {
        const QString sid = QString::fromStdString(r.track_subscribed().track_sid());
        if (!_local) break;
        for (const auto& p : _local->_publications)
            if (p->sid() == sid) notify([&](RoomListener* l) { emit l->localTrackSubscribed(_local, p); });
        break;
    }
    default: break;
    }
}

// Offers are answered one at a time, in order: webrtcbin must not see the next remote offer
// before the previous answer is set.
QCoro::Task<void> RtcRoom::answerSubscriberOffers() {
    auto self = shared_from_this();
    _answeringSubscriber = true;
    const quint64 generation = _peerGeneration;
    while (!_subscriberOffers.isEmpty() && _subscriber && generation == _peerGeneration) {
        const proto::SessionDescription offer = _subscriberOffers.takeFirst();
        auto answering = answerSubscriberOffer(offer);
        co_await std::move(answering);
    }
    if (generation == _peerGeneration) _answeringSubscriber = false;
}

QCoro::Task<void> RtcRoom::answerSubscriberOffer(proto::SessionDescription offer) {
    const QString sdp = QString::fromStdString(offer.sdp());
    // A section keeps the direction webrtcbin first negotiated; the server hears the real one.
    QHash<QString, QString> kept;
    QHash<QString, QString> answered;
    for (const MediaSection& section : parseMediaSections(sdp)) {
        if (section.kind == QLatin1String("application")) continue;
        const auto known = _subscriberDirections.constFind(section.mid);
        if (known == _subscriberDirections.constEnd()) {
            _subscriberDirections.insert(section.mid, section.direction);
        } else if (*known != section.direction) {
            kept.insert(section.mid, *known);
            answered.insert(section.mid, receivingAnswerDirection(section.direction));
        }
    }
    const quint64 generation = _peerGeneration;
    try {
        auto answering = _subscriber->answerOffer(withDirections(withoutAudioRed(sdp), kept));
        const QString answer = co_await std::move(answering);
        if (generation != _peerGeneration || !_signal) co_return;
        _signal->sendAnswer(withDirections(answer, answered), offer.id());
    } catch (const LiveKitException& e) {
        if (generation == _peerGeneration) qCWarning(lcLiveKit).noquote() << "subscriber offer failed:" << e.message();
        co_return;
    }
    _sidByMid = trackSidsByMid(sdp);
    remapSubscriptions();
}

void RtcRoom::onChainReady(const QString& mid, std::shared_ptr<AudioReceiveChain> chain) {
    _chainsByMid.insert(mid, std::move(chain));
    remapSubscriptions();
}

void RtcRoom::onVideoChainReady(const QString& mid, std::shared_ptr<VideoReceiveChain> chain) {
    _videoChainsByMid.insert(mid, std::move(chain));
    remapSubscriptions();
}

// Each remote track the subscriber's answer maps is subscribed from then on, as on the official
// SDKs, also when nothing arrives yet (a muted microphone, a camera that is off); its chain is
// attached when its m-section's first packet has made one. A track whose section moved or went
// is unsubscribed.
void RtcRoom::remapSubscriptions() {
    QHash<QString, QString> midBySid;
    for (auto it = _sidByMid.begin(); it != _sidByMid.end(); ++it) midBySid.insert(it.value(), it.key());
    for (const auto& remote : _remotes) {
        for (const auto& publication : remote->_publications) {
            const QString mid = midBySid.value(publication->sid());
            if (publication->kind() == TrackKind::Audio) {
                auto current = std::dynamic_pointer_cast<RtcRemoteAudioTrack>(publication->_track);
                auto chain = mid.isEmpty() ? nullptr : _chainsByMid.value(mid);
                if (current && current->mid() == mid) {
                    if (chain && current->chain() != chain) current->attach(chain);
                    continue;
                }
                if (publication->_track) unsubscribeTrack(remote, publication);
                if (mid.isEmpty()) continue;
                auto track = std::make_shared<RtcRemoteAudioTrack>(publication->sid(), publication->source(), mid);
                track->attach(chain);
                publication->_track = track;
            } else {
                auto current = std::dynamic_pointer_cast<RtcRemoteVideoTrack>(publication->_track);
                auto chain = mid.isEmpty() ? nullptr : _videoChainsByMid.value(mid);
                if (current && current->mid() == mid) {
                    if (chain && current->chain() != chain) current->attach(chain);
                    continue;
                }
                if (publication->_track) unsubscribeTrack(remote, publication);
                if (mid.isEmpty()) continue;
                auto video = std::make_shared<RtcRemoteVideoTrack>(publication->sid(), publication->source(), mid);
                video->attach(chain);
                publication->_track = video;
            }
            const auto track = publication->_track;
            notify([&](RoomListener* l) { emit l->trackSubscribed(remote, publication, track); });
        }
    }
}

void RtcRoom::unsubscribeTrack(const std::shared_ptr<RtcRemoteParticipant>& participant,
                               const std::shared_ptr<RtcRemotePublication>& publication) {
    auto track = std::exchange(publication->_track, nullptr);
    if (!track) return;
    notify([&](RoomListener* l) { emit l->trackUnsubscribed(participant, publication, track); });
}

QCoro::Task<void> RtcRoom::onPublisherAnswer(proto::SessionDescription answer) {
    if (!_publisher || answer.id() != _offerId) co_return;
    auto self = shared_from_this();
    const quint64 generation = _peerGeneration;
    try {
        QHash<QString, QString> kept;
        for (const QString& mid : std::as_const(_freedPublisherMids)) kept.insert(mid, QStringLiteral("recvonly"));
        auto applying = _publisher->setRemoteAnswer(withDirections(QString::fromStdString(answer.sdp()), kept));
        co_await std::move(applying);
    } catch (const LiveKitException& e) {
        qCWarning(lcLiveKit).noquote() << "publisher answer failed:" << e.message();
    }
    if (generation != _peerGeneration || answer.id() != _offerId) co_return;
    _publisherAnswered = true;
    qCDebug(lcLiveKit) << "publisher answer" << answer.id() << "applied";
}

void RtcRoom::onParticipantUpdate(const QList<proto::ParticipantInfo>& infos, bool initial) {
    for (const proto::ParticipantInfo& info : infos) {
        const QString sid = QString::fromStdString(info.sid());
        if (_local && sid == _local->sid()) {
            if (info.version() >= _local->_info.version()) _local->_info = info;
            continue;
        }
        std::shared_ptr<RtcRemoteParticipant> remote;
        for (const auto& r : _remotes)
            if (r->sid() == sid) remote = r;
        if (info.state() == proto::ParticipantInfo::DISCONNECTED) {
            if (remote) removeParticipant(remote);
            continue;
        }
        const bool isNew = !remote;
        if (isNew) {
            remote = std::make_shared<RtcRemoteParticipant>(info);
            _remotes << remote;
        } else if (info.version() < remote->_info.version()) {
            continue;  // an older state arriving late
        }
        remote->_info = info;
        if (isNew && !initial) notify([&](RoomListener* l) { emit l->participantConnected(remote); });
        // Tracks: new ones, mute changes, and the ones gone.
        QSet<QString> present;
        for (const proto::TrackInfo& track : info.tracks()) {
            const QString trackSid = QString::fromStdString(track.sid());
            present.insert(trackSid);
            auto publication = remote->find(trackSid);
            if (!publication) {
                publication = std::make_shared<RtcRemotePublication>(weak_from_this(), track);
                remote->_publications << publication;
                if (!initial || !isNew) notify([&](RoomListener* l) { emit l->trackPublished(remote, publication); });
                continue;
            }
            const bool wasMuted = publication->isMuted();
            publication->_info = track;
            if (wasMuted != track.muted()) {
                if (track.muted())
                    notify([&](RoomListener* l) { emit l->trackMuted(remote, publication); });
                else
                    notify([&](RoomListener* l) { emit l->trackUnmuted(remote, publication); });
            }
        }
        for (int i = remote->_publications.size() - 1; i >= 0; --i) {
            auto publication = remote->_publications[i];
            if (present.contains(publication->sid())) continue;
            unsubscribeTrack(remote, publication);
            remote->_publications.removeAt(i);
            notify([&](RoomListener* l) { emit l->trackUnpublished(remote, publication); });
        }
    }
    remapSubscriptions();
}

void RtcRoom::removeParticipant(const std::shared_ptr<RtcRemoteParticipant>& remote) {
    for (const auto& publication : remote->_publications) {
        unsubscribeTrack(remote, publication);
        notify([&](RoomListener* l) { emit l->trackUnpublished(remote, publication); });
    }
    remote->_publications.clear();
    _remotes.removeAll(remote);
    notify([&](RoomListener* l) { emit l->participantDisconnected(remote); });
}

void RtcRoom::onSpeakersChanged(const google::protobuf::RepeatedPtrField<proto::SpeakerInfo>& speakers) {
    for (const proto::SpeakerInfo& s : speakers) {
        const QString sid = QString::fromStdString(s.sid());
        if (_local && _local->sid() == sid) {
            _local->_speaking = s.active();
            _local->_level = s.level();
        }
        for (const auto& r : _remotes) {
            if (r->sid() != sid) continue;
            r->_speaking = s.active();
            r->_level = s.level();
        }
    }
    QList<std::pair<float, std::shared_ptr<Participant>>> active;
    if (_local && _local->_speaking) active.append({_local->_level, _local});
    for (const auto& r : _remotes)
        if (r->_speaking) active.append({r->_level, r});
    std::stable_sort(active.begin(), active.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<std::shared_ptr<Participant>> list;
    for (const auto& a : active) list << a.second;
    notify([&](RoomListener* l) { emit l->activeSpeakersChanged(list); });
}

void RtcRoom::onServerMute(const proto::MuteTrackRequest& mute) {
    if (!_local) return;
    for (const auto& p : _local->_publications) {
        if (p->sid() != QString::fromStdString(mute.sid())) continue;
        if (p->isMuted() == mute.muted()) return;
        p->_info.set_muted(mute.muted());
        // The server's mute is the state to keep, also through a republish.
        if (p->source() == TrackSource::Microphone) _local->_microphoneWanted = !mute.muted();
        if (p->_track && p->_track->_chain) p->_track->_chain->setEnabled(!mute.muted());
        if (mute.muted())
            notify([&](RoomListener* l) { emit l->trackMuted(_local, p); });
        else
            notify([&](RoomListener* l) { emit l->trackUnmuted(_local, p); });
    }
}

void RtcRoom::onLeave(const proto::LeaveRequest& leave) {
    switch (leave.action()) {
    case proto::LeaveRequest::RESUME:
    case proto::LeaveRequest::RECONNECT:
        _signal->close();
        startRecovery(QStringLiteral("the server asked to reconnect"), proto::RR_SIGNAL_DISCONNECTED,
                      leave.action() == proto::LeaveRequest::RECONNECT);
        break;
    default:
        _signal->close();
        finish(fromProto(leave.reason()));
        break;
    }
}

void RtcRoom::finish(DisconnectReason reason) {
    if (_state == ConnectionState::Disconnected) return;
    _state = ConnectionState::Disconnected;
    _watchdog.reset();
    if (_signal) _signal->close();
    const auto remotes = _remotes;
    _remotes.clear();
    teardownPeers();
    Q_UNUSED(remotes);
    notify([&](RoomListener* l) { emit l->roomDisconnected(reason); });
}

// Every 500 ms: a connection that failed, or no packet for a while although remote tracks
// should be arriving, means the media path is gone while the signal may still be up.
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

void RtcRoom::checkMediaPath() {
    const qint64 now = _settings.clock->nowMs();
    const quint64 inbound = _inbound ? _inbound->load() : 0;
    if (inbound != _lastInbound) {
        _lastInbound = inbound;
        _lastInboundAt = now;
    }
    if (_state != ConnectionState::Connected || _recovering) {
        _expectingSince = -1;
        return;
    }
    if (!expectsMedia()) {
        _expectingSince = -1;
        return;
    }
    if (_expectingSince < 0) _expectingSince = now;
    if (now - std::max(_expectingSince, _lastInboundAt) > _settings.mediaTimeoutMs)
        startRecovery(QStringLiteral("no media arrived for %1 ms").arg(now - std::max(_expectingSince, _lastInboundAt)),
                      proto::RR_SUBSCRIBER_FAILED);
}

void RtcRoom::onPeerState(bool publisher, int state) {
    qCDebug(lcLiveKit) << (publisher ? "publisher" : "subscriber") << "connection state" << state;
    if (state != GST_WEBRTC_PEER_CONNECTION_STATE_FAILED) return;
    startRecovery(publisher ? QStringLiteral("the publisher connection failed")
                            : QStringLiteral("the subscriber connection failed"),
                  publisher ? proto::RR_PUBLISHER_FAILED : proto::RR_SUBSCRIBER_FAILED);
}

// Whether both connections carry media again after a resume: none failed, and packets arrive
// when remote tracks should.
bool RtcRoom::peersHealthy(quint64 inboundBefore) const {
    for (PeerConnection* pc : {_publisher.get(), _subscriber.get()}) {
        if (!pc) return false;
        if (pc->state() == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED || pc->state() == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
            return false;
    }
    if (expectsMedia()) return _inbound && _inbound->load() > inboundBefore;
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
    const quint64 inboundBefore = _inbound ? _inbound->load() : 0;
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
    auto healthy = [this, inboundBefore] { return peersHealthy(inboundBefore); };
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

QCoro::Task<bool> RtcRoom::waitFor(std::function<bool()> done, qint64 timeoutMs) {
    auto self = shared_from_this();
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (_disposed || elapsed.elapsed() > timeoutMs) co_return false;
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(10);
        co_await timer;
    }
    co_return true;
}

QCoro::Task<void> RtcRoom::negotiatePublisher(bool iceRestart) {
    if (!_publisher) co_return;
    if (_negotiating) {
        _negotiateAgain = true;
        co_return;
    }
    _negotiating = true;
    auto self = shared_from_this();
    do {
        _negotiateAgain = false;
        // Sections of unpublished tracks stay sending inside webrtcbin (it cannot change a
        // negotiated direction); the server is told they stopped.
        QHash<QString, QString> stopped;
        for (const QString& mid : std::as_const(_freedPublisherMids)) stopped.insert(mid, QStringLiteral("inactive"));
        const quint64 generation = _peerGeneration;
        QString made;
        try {
            auto offering = _publisher->createOffer(iceRestart);
            made = co_await std::move(offering);
        } catch (const LiveKitException&) {
            if (generation == _peerGeneration) _negotiating = false;
            throw;
        }
        // Torn down meanwhile: the new connections have their own negotiation state.
        if (generation != _peerGeneration || !_publisher || !_signal)
            throw LiveKitException(QStringLiteral("the connection closed during a negotiation"));
        const QString offer = withDirections(made, stopped);
        _offerId += 1;
        _publisherAnswered = false;
        _signal->sendOffer(offer, _offerId);
        qCDebug(lcLiveKit).noquote() << "publisher offer" << _offerId << "sent";
        // Named lambda, call in its own statement: g++ 12 may destroy a temporary written inside
        // co_await twice.
        // A lost signal connection ends the wait at once: that answer will not come.
        const quint64 losses = _signalLosses;
        auto settled = [this, losses] { return _publisherAnswered || _signalLosses != losses || !_publisher; };
        auto waiting = waitFor(settled, _settings.requestTimeoutMs);
        co_await std::move(waiting);
        if (!_publisherAnswered) {
            _negotiating = false;
            throw LiveKitException(QStringLiteral("the media server did not answer the publisher offer"),
                                   LiveKitException::Cause::server);
        }
        iceRestart = false;
    } while (_negotiateAgain && _publisher);
    _negotiating = false;
}

QCoro::Task<void> RtcRoom::publishMicrophone(AudioCaptureOptions options, bool muted,
                                             std::shared_ptr<RtcLocalPublication> into) {
    if (!options.deviceId) options.deviceId = _options.defaultAudioCaptureOptions.deviceId;
    if (!_publisher || _state == ConnectionState::Disconnected) throw LiveKitException(QStringLiteral("not connected"));
    auto self = shared_from_this();
    auto track = into && into->_track ? into->_track : std::make_shared<RtcLocalAudioTrack>(weak_from_this(), options);
    track->_options = options;
    track->_cid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        track->_chain = std::make_unique<AudioSendChain>(_publisher->pipeline(), _publisher->webrtc(), _settings.audio,
                                                         options, _options.defaultAudioPublishOptions, _probeName,
                                                         track->_cid);
    } catch (const LiveKitException& e) {
        throw LiveKitException(e.message(), LiveKitException::Cause::microphone);
    }
    // A muted microphone sends silence from its first packet on.
    track->_chain->setEnabled(!muted);
    _local->_publishingMicrophone = track;
    // Whatever ends this publish, a later switch no longer goes to this track.
    struct Unmark {
        std::weak_ptr<RtcLocalParticipant> local;
        ~Unmark() {
            if (auto l = local.lock()) l->_publishingMicrophone.reset();
        }
    } unmark{_local};
    proto::AddTrackRequest request;
    request.set_cid(track->_cid.toStdString());
    request.set_muted(muted);
    request.set_name("microphone");
    request.set_type(proto::AUDIO);
    request.set_source(proto::MICROPHONE);
    request.set_disable_dtx(!_options.defaultAudioPublishOptions.dtx);
    // Announce what is sent: this chain has no RED encoder, so plain Opus whatever is asked.
    request.set_disable_red(true);
    request.add_audio_features(proto::TF_AUTO_GAIN_CONTROL);
    auto accepting = addTrack(request);
    proto::TrackInfo info = co_await std::move(accepting);
    auto negotiating = negotiatePublisher(false);
    co_await std::move(negotiating);
    auto publication = into ? into : std::make_shared<RtcLocalPublication>();
    publication->_info = std::move(info);
    publication->_info.set_muted(muted);
    publication->_mid = midOfPad(track->_chain->webrtcPad());
    track->_sid = publication->sid();
    publication->_track = track;
    if (into) co_return;  // published again after a rejoin: for the user nothing changed
    _local->_publications << publication;
    _local->_publishingMicrophone.reset();
    notify([&](RoomListener* l) { emit l->localTrackPublished(_local, publication); });
    // A switch made while the publish was under way found no publication: apply the last one.
    if (_local && _local->_microphoneWanted && *_local->_microphoneWanted == publication->isMuted()) {
        auto switching = setMicrophoneMuted(!*_local->_microphoneWanted);
        co_await std::move(switching);
    }
}

// Announces a track and waits for the server's TrackInfo for it.
QCoro::Task<proto::TrackInfo> RtcRoom::addTrack(proto::AddTrackRequest request) {
    auto self = shared_from_this();
    const QString cid = QString::fromStdString(request.cid());
    _signal->sendAddTrack(request);
    qCDebug(lcLiveKit) << "add_track sent for" << request.name().c_str();
    auto accepted = [this, cid] { return _published.contains(cid); };
    auto waiting = waitFor(accepted, _settings.requestTimeoutMs);
    const bool published = co_await std::move(waiting);
    if (!published)
        throw LiveKitException(
            QStringLiteral("the media server did not accept the %1").arg(QString::fromStdString(request.name())),
            LiveKitException::Cause::server);
    proto::TrackInfo info = _published.take(cid);
    co_return info;
}

void RtcRoom::restartCapture(RtcLocalAudioTrack& track, AudioCaptureOptions options) {
    if (!options.deviceId) options.deviceId = _options.defaultAudioCaptureOptions.deviceId;
    // Without a running chain (a rejoin under way) the options wait for the next publish.
    if (track._chain) track._chain->replaceCapture(_settings.audio, options, _probeName);
    track._options = std::move(options);
}

QCoro::Task<void> RtcRoom::setMicrophoneMuted(bool muted) {
    if (!_local) co_return;
    for (const auto& p : _local->_publications) {
        if (p->source() != TrackSource::Microphone || p->isMuted() == muted) continue;
        p->_info.set_muted(muted);
        if (p->_track && p->_track->_chain) p->_track->_chain->setEnabled(!muted);
        _signal->sendMuteTrack(p->sid(), muted);
        if (muted)
            notify([&](RoomListener* l) { emit l->trackMuted(_local, p); });
        else
            notify([&](RoomListener* l) { emit l->trackUnmuted(_local, p); });
    }
    co_return;
}

// Stops a publication's capture; its section is reported stopped from the next offer on.
void RtcRoom::releasePublication(const std::shared_ptr<RtcLocalPublication>& publication) {
    if (!publication->_mid.isEmpty()) _freedPublisherMids.insert(publication->_mid);
    if (publication->_track) publication->_track->_chain.reset();
    if (publication->_video) publication->_video->_chain.reset();
}

QCoro::Task<void> RtcRoom::unpublishSource(TrackSource source) {
    if (!_local) co_return;
    auto self = shared_from_this();
    bool removed = false;
    for (int i = _local->_publications.size() - 1; i >= 0; --i) {
        auto p = _local->_publications[i];
        if (p->source() != source) continue;
        _local->_publications.removeAt(i);
        releasePublication(p);
        removed = true;
        notify([&](RoomListener* l) { emit l->localTrackUnpublished(_local, p); });
    }
    if (!removed || !_publisher) co_return;
    auto negotiating = negotiatePublisher(false);
    co_await std::move(negotiating);
}

QCoro::Task<void> RtcRoom::unpublishVideo(TrackSource source) {
    auto unpublishing = unpublishSource(source);
    co_await std::move(unpublishing);
}

QCoro::Task<void> RtcRoom::publishVideo(TrackSource source, VideoParameters params, QString sourceId,
                                        std::shared_ptr<RtcLocalPublication> into) {
    if (!_publisher || _state == ConnectionState::Disconnected) throw LiveKitException(QStringLiteral("not connected"));
    auto self = shared_from_this();
    const bool screen = source == TrackSource::ScreenShare;
    QString description = screen ? _settings.screen : _settings.camera;
    if (description.isEmpty()) description = screen ? screenSource(sourceId) : cameraSource(sourceId);
    auto track = into && into->_video ? into->_video : std::make_shared<RtcLocalVideoTrack>(source);
    track->_params = params;
    track->_sourceId = sourceId;
    track->_cid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto preview = std::make_shared<FrameRelay>(std::make_shared<UiPoster>(_context.get()));
    std::weak_ptr<RtcLocalVideoTrack> weak = track;
    preview->setTarget([weak](const QImage& frame) {
        if (auto t = weak.lock()) t->deliver(frame);
    });
    preview->setWanted(false);  // until a view is attached
    track->_preview = preview;
    track->_chain = std::make_unique<VideoSendChain>(_publisher->pipeline(), _publisher->webrtc(), description, params,
                                                     track->_cid, preview);
    const int width = params.dimensions.width > 0 ? params.dimensions.width : 1280;
    const int height = params.dimensions.height > 0 ? params.dimensions.height : 720;
    proto::AddTrackRequest request;
    request.set_cid(track->_cid.toStdString());
    request.set_name(screen ? "screen_share" : "camera");
    request.set_type(proto::VIDEO);
    request.set_source(toProto(source));
    request.set_width(uint32_t(width));
    request.set_height(uint32_t(height));
    // One layer: webrtcbin 1.22 sends no simulcast.
    proto::VideoLayer* layer = request.add_layers();
    layer->set_quality(proto::HIGH);
    layer->set_width(uint32_t(width));
    layer->set_height(uint32_t(height));
    layer->set_bitrate(uint32_t(std::max(0, params.encoding.maxBitrate)));
    auto accepting = addTrack(request);
    proto::TrackInfo info = co_await std::move(accepting);
    auto negotiating = negotiatePublisher(false);
    co_await std::move(negotiating);
    auto publication = into ? into : std::make_shared<RtcLocalPublication>();
    publication->_info = std::move(info);
    publication->_mid = midOfPad(track->_chain->webrtcPad());
    track->_sid = publication->sid();
    publication->_video = track;
    if (into) co_return;  // published again after a rejoin: for the user nothing changed
    _local->_publications << publication;
    notify([&](RoomListener* l) { emit l->localTrackPublished(_local, publication); });
}

void RtcRoom::requestSubscription(const QString& trackSid, bool subscribe) {
    if (_signal) _signal->sendSubscription({trackSid}, subscribe);
}

void RtcRoom::requestTrackEnabled(const QString& trackSid, bool enabled) {
    if (_signal) _signal->sendTrackSetting(trackSid, !enabled);
}

QCoro::Task<void> RtcRoom::setAudioInputDevice(MediaDevice device) {
    _options.defaultAudioCaptureOptions.deviceId = device.deviceId;
    if (!_local) co_return;
    for (const auto& p : _local->_publications) {
        if (p->_track && p->source() == TrackSource::Microphone) {
            AudioCaptureOptions options = p->_track->_options;
            options.deviceId = device.deviceId;
            auto restarting = p->_track->restartTrack(options);
            co_await std::move(restarting);
        }
    }
}

QCoro::Task<void> RtcRoom::setAudioOutputDevice(MediaDevice device) {
    _options.defaultAudioOutputOptions.deviceId = device.deviceId;
    if (_playback) _playback->setOutputDevice(device.deviceId);
    co_return;
}

QCoro::Task<void> RtcRoom::disconnect() {
    if (_state == ConnectionState::Disconnected) co_return;
    if (_signal) _signal->leave();
    finish(DisconnectReason::ClientInitiated);
    co_return;
}

QCoro::Task<void> RtcRoom::dispose() {
    if (_disposed) co_return;
    co_await disconnect();
    _disposed = true;
    retireSignal();
    _listeners.clear();
}

std::shared_ptr<Room> RtcRoomFactory::create(RoomOptions options) {
    if (_settings.devices) {
        if (!options.defaultAudioCaptureOptions.deviceId)
            options.defaultAudioCaptureOptions.deviceId = _settings.devices->audioInput;
        if (!options.defaultAudioOutputOptions.deviceId)
            options.defaultAudioOutputOptions.deviceId = _settings.devices->audioOutput;
    }
    return std::make_shared<RtcRoom>(std::move(options), _settings);
}

}  // namespace livekit

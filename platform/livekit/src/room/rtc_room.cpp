#include "room/rtc_room.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <QHostAddress>
#include <QUrl>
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
                         detach(recover(reason));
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
    _playback = std::make_unique<AudioPlayback>(_subscriber->pipeline(), _settings.audio, _probeName);
    if (const auto& output = _options.defaultAudioOutputOptions.deviceId; output && !output->isEmpty())
        _playback->setOutputDevice(*output);
    std::weak_ptr<RtcRoom> weak = weak_from_this();
    auto poster = std::make_shared<UiPoster>(_context.get());
    GstElement* pipeline = _subscriber->pipeline();
    GstElement* mixer = _playback->mixer();
    AudioTap tap = _settings.audio.tap;
    _subscriber->setPadAddedHandler([poster, pipeline, mixer, tap, this](GstPad* pad) {
        // On webrtcbin's thread: build the decode chain at once, tell the UI thread about it.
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
    QString error;
    if (!_subscriber->start(&error) || !_publisher->start(&error))
        throw LiveKitException(error, LiveKitException::Cause::soundSystem);
}

void RtcRoom::teardownPeers() {
    // Pipelines stop first, so no streaming thread runs while chains go.
    if (_subscriber) _subscriber->close();
    if (_publisher) _publisher->close();
    for (auto& remote : _remotes)
        for (auto& p : remote->_publications) p->_track.reset();
    _chainsByMid.clear();
    _videoChainsByMid.clear();
    _sidByMid.clear();
    _subscriberDirections.clear();
    _freedPublisherMids.clear();
    if (_local)
        for (auto& p : _local->_publications) {
            if (p->_track) p->_track->_chain.reset();
            if (p->_video) p->_video->_chain.reset();
        }
    _playback.reset();
    _subscriber.reset();
    _publisher.reset();
    _publisherAnswered = true;
    _negotiating = false;
}

void RtcRoom::onResponse(const proto::SignalResponse& r) {
    switch (r.message_case()) {
    case proto::SignalResponse::kOffer: onSubscriberOffer(r.offer()); break;
    case proto::SignalResponse::kAnswer: onPublisherAnswer(r.answer()); break;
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

void RtcRoom::onSubscriberOffer(const proto::SessionDescription& offer) {
    if (!_subscriber) return;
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
    try {
        _subscriber->setRemoteDescription(true, withDirections(withoutAudioRed(sdp), kept));
        const QString answer = _subscriber->createAnswer();
        _signal->sendAnswer(withDirections(answer, answered), offer.id());
    } catch (const LiveKitException& e) {
        qCWarning(lcLiveKit).noquote() << "subscriber offer failed:" << e.message();
        return;
    }
    _sidByMid = trackSidsByMid(QString::fromStdString(offer.sdp()));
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

// Binds each subscribed remote track to the chain of the m-section that carries it now.
void RtcRoom::remapSubscriptions() {
    QHash<QString, QString> midBySid;
    for (auto it = _sidByMid.begin(); it != _sidByMid.end(); ++it) midBySid.insert(it.value(), it.key());
    for (const auto& remote : _remotes) {
        for (const auto& publication : remote->_publications) {
            const QString mid = midBySid.value(publication->sid());
            std::shared_ptr<Track> track;
            if (publication->kind() == TrackKind::Audio) {
                auto current = std::dynamic_pointer_cast<RtcRemoteAudioTrack>(publication->_track);
                auto chain = mid.isEmpty() ? nullptr : _chainsByMid.value(mid);
                if (current && current->chain() == chain) continue;
                if (publication->_track) unsubscribeTrack(remote, publication);
                if (!chain) continue;
                track = std::make_shared<RtcRemoteAudioTrack>(publication->sid(), publication->source(), chain);
            } else {
                auto current = std::dynamic_pointer_cast<RtcRemoteVideoTrack>(publication->_track);
                auto chain = mid.isEmpty() ? nullptr : _videoChainsByMid.value(mid);
                if (current && current->chain() == chain) continue;
                if (publication->_track) unsubscribeTrack(remote, publication);
                if (!chain) continue;
                auto video = std::make_shared<RtcRemoteVideoTrack>(publication->sid(), publication->source(), chain);
                video->bind();
                track = video;
            }
            publication->_track = track;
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

void RtcRoom::onPublisherAnswer(const proto::SessionDescription& answer) {
    if (!_publisher || answer.id() != _offerId) return;
    try {
        QHash<QString, QString> kept;
        for (const QString& mid : std::as_const(_freedPublisherMids)) kept.insert(mid, QStringLiteral("recvonly"));
        _publisher->setRemoteDescription(false, withDirections(QString::fromStdString(answer.sdp()), kept));
    } catch (const LiveKitException& e) {
        qCWarning(lcLiveKit).noquote() << "publisher answer failed:" << e.message();
    }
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
        if (leave.action() == proto::LeaveRequest::RECONNECT) _clientConfiguration.set_resume_connection(proto::DISABLED);
        _signal->close();
        detach(recover(QStringLiteral("the server asked to reconnect")));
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
    if (_signal) _signal->close();
    const auto remotes = _remotes;
    _remotes.clear();
    teardownPeers();
    Q_UNUSED(remotes);
    notify([&](RoomListener* l) { emit l->roomDisconnected(reason); });
}

QCoro::Task<void> RtcRoom::recover(QString reason) {
    if (_recovering || _state == ConnectionState::Disconnected || _disposed) co_return;
    _recovering = true;
    auto self = shared_from_this();
    _state = ConnectionState::Reconnecting;
    qCDebug(lcLiveKit).noquote() << "recovering after:" << reason;
    bool resumed = false;
    if (_clientConfiguration.resume_connection() != proto::DISABLED && _publisher) {
        try {
            co_await _signal->resume(proto::RR_SIGNAL_DISCONNECTED);
            if (_disposed || _state == ConnectionState::Disconnected) co_return;
            _signal->releaseHeldMessages();
            // webrtcbin offers no BUNDLE group without media, so an idle publisher waits.
            if (_local && !_local->_publications.isEmpty()) co_await negotiatePublisher(true);
            resumed = true;
        } catch (const SignalError& e) {
            qCDebug(lcLiveKit).noquote() << "resume failed:" << e.message();
        } catch (const LiveKitException& e) {
            qCDebug(lcLiveKit).noquote() << "resume failed:" << e.message();
        }
    }
    if (_disposed || _state == ConnectionState::Disconnected) co_return;
    if (!resumed) {
        // A full rejoin: new session, new peer connections, own tracks published again.
        const QString url = _signal->url();
        const QString token = _signal->token();
        _signal->close();
        teardownPeers();
        try {
            auto joining = join(url, token, true);
            co_await std::move(joining);
            if (_disposed) co_return;
            co_await republish();
        } catch (const std::exception& e) {
            qCWarning(lcLiveKit) << "rejoin failed:" << e.what();
            _recovering = false;
            finish(DisconnectReason::SignalClosed);
            co_return;
        }
    }
    _state = ConnectionState::Connected;
    _recovering = false;
}

QCoro::Task<void> RtcRoom::republish() {
    if (!_local) co_return;
    const auto old = std::exchange(_local->_publications, {});
    for (const auto& p : old) {
        if (p->_video) {
            notify([&](RoomListener* l) { emit l->localTrackUnpublished(_local, p); });
            auto publishing = publishVideo(p->source(), p->_video->_params, p->_video->_sourceId);
            co_await std::move(publishing);
            continue;
        }
        if (!p->_track) continue;
        const bool muted = p->isMuted();
        notify([&](RoomListener* l) { emit l->localTrackUnpublished(_local, p); });
        auto publishing = publishMicrophone(p->_track->_options, muted);
        co_await std::move(publishing);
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
        const QString offer = withDirections(_publisher->createOffer(iceRestart), stopped);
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

QCoro::Task<void> RtcRoom::publishMicrophone(AudioCaptureOptions options, bool muted) {
    if (!options.deviceId) options.deviceId = _options.defaultAudioCaptureOptions.deviceId;
    if (!_publisher || _state == ConnectionState::Disconnected) throw LiveKitException(QStringLiteral("not connected"));
    auto self = shared_from_this();
    auto track = std::make_shared<RtcLocalAudioTrack>(weak_from_this(), options);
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
    auto publication = std::make_shared<RtcLocalPublication>();
    publication->_info = std::move(info);
    publication->_info.set_muted(muted);
    publication->_mid = midOfPad(track->_chain->webrtcPad());
    track->_sid = publication->sid();
    publication->_track = track;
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

QCoro::Task<void> RtcRoom::publishVideo(TrackSource source, VideoParameters params, QString sourceId) {
    if (!_publisher || _state == ConnectionState::Disconnected) throw LiveKitException(QStringLiteral("not connected"));
    auto self = shared_from_this();
    const bool screen = source == TrackSource::ScreenShare;
    QString description = screen ? _settings.screen : _settings.camera;
    if (description.isEmpty()) description = screen ? screenSource(sourceId) : cameraSource(sourceId);
    auto track = std::make_shared<RtcLocalVideoTrack>(source);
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
    auto publication = std::make_shared<RtcLocalPublication>();
    publication->_info = std::move(info);
    publication->_mid = midOfPad(track->_chain->webrtcPad());
    track->_sid = publication->sid();
    publication->_video = track;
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

// What the room does with each message of the signalling server.
#include <QSet>

#include "livekit/errors.h"
#include "media/sdp_sections.h"
#include "media/video_chains.h"
#include "room/rtc_room_parts.h"
#include "signal/detach.h"
#include "signal/livekit_log.h"

namespace livekit {

namespace {

// Any server reason not listed here becomes Unknown.
DisconnectReason fromProto(proto::DisconnectReason reason) {
    switch (reason) {
        case proto::CLIENT_INITIATED:
            return DisconnectReason::ClientInitiated;
        case proto::DUPLICATE_IDENTITY:
            return DisconnectReason::DuplicateIdentity;
        case proto::SERVER_SHUTDOWN:
            return DisconnectReason::ServerShutdown;
        case proto::PARTICIPANT_REMOVED:
            return DisconnectReason::ParticipantRemoved;
        case proto::ROOM_DELETED:
            return DisconnectReason::RoomDeleted;
        case proto::JOIN_FAILURE:
            return DisconnectReason::JoinFailure;
        case proto::SIGNAL_CLOSE:
            return DisconnectReason::SignalClosed;
        default:
            return DisconnectReason::Unknown;
    }
}

}  // namespace

// Dispatches each signalling message by its case. Subscriber offers, publisher answers and the
// renegotiation after a server-side unpublish run as detached coroutines, so this returns before
// they finish and later messages can arrive meanwhile.
void RtcRoom::onResponse(const proto::SignalResponse& r) {
    switch (r.message_case()) {
        case proto::SignalResponse::kOffer:
            // Offers are queued, not answered here. A new answering loop starts only when none
            // runs; an offer that arrives during an answer is picked up by the running loop.
            _subscriberOffers << r.offer();
            if (!_answeringSubscriber) detach(answerSubscriberOffers());
            break;
        case proto::SignalResponse::kAnswer:
            detach(onPublisherAnswer(r.answer()));
            break;
        case proto::SignalResponse::kTrickle: {
            // Any target other than PUBLISHER goes to the subscriber. A candidate for a connection
            // that does not exist at the moment is dropped.
            PeerConnection* pc =
                r.trickle().target() == proto::PUBLISHER ? _publisher.get() : _subscriber.get();
            if (pc) pc->addIceCandidate(QString::fromStdString(r.trickle().candidateinit()));
            break;
        }
        case proto::SignalResponse::kUpdate:
            // false marks a live update, so new participants and their tracks are announced to
            // listeners.
            onParticipantUpdate(
                {r.update().participants().begin(), r.update().participants().end()}, false);
            break;
        case proto::SignalResponse::kTrackPublished:
            // Stored by client id for the wait in addTrack to take. A second response for the same
            // cid overwrites the first.
            _published.insert(QString::fromStdString(r.track_published().cid()),
                              r.track_published().track());
            break;
        case proto::SignalResponse::kSpeakersChanged:
            onSpeakersChanged(r.speakers_changed().speakers());
            break;
        case proto::SignalResponse::kLeave:
            onLeave(r.leave());
            break;
        case proto::SignalResponse::kMute:
            onServerMute(r.mute());
            break;
        case proto::SignalResponse::kTrackUnpublished: {
            const QString sid = QString::fromStdString(r.track_unpublished().track_sid());
            if (!_local) break;
            // Only the first publication with this sid is removed. Releasing it adds its MID to
            // the freed set, so the renegotiation started below reports that section inactive.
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
        case proto::SignalResponse::kSubscribedQualityUpdate:
            onSubscribedQualities(r.subscribed_quality_update());
            break;
        case proto::SignalResponse::kTrackSubscribed: {
            const QString sid = QString::fromStdString(r.track_subscribed().track_sid());
            if (!_local) break;
            // Tells listeners that someone now receives this own track; an unknown sid is ignored.
            for (const auto& p : _local->_publications)
                if (p->sid() == sid)
                    notify([&](RoomListener* l) { emit l->localTrackSubscribed(_local, p); });
            break;
        }
        default:
            break;
    }
}

// Offers are answered one at a time, in order: webrtcbin must not see the next remote offer
// before the previous answer is set.
QCoro::Task<void> RtcRoom::answerSubscriberOffers() {
    auto self = shared_from_this();
    // Set before the first suspension, so a further offer in onResponse queues into this loop
    // instead of starting a second one.
    _answeringSubscriber = true;
    const quint64 generation = _peerGeneration;
    while (!_subscriberOffers.isEmpty() && _subscriber && generation == _peerGeneration) {
        const proto::SessionDescription offer = _subscriberOffers.takeFirst();
        auto answering = answerSubscriberOffer(offer);
        co_await std::move(answering);
    }
    // After a teardown has bumped _peerGeneration, the flag is left alone, because by then it
    // belongs to the new connections.
    if (generation == _peerGeneration) _answeringSubscriber = false;
}

QCoro::Task<void> RtcRoom::answerSubscriberOffer(proto::SessionDescription offer) {
    const QString sdp = QString::fromStdString(offer.sdp());
    // A section keeps the direction webrtcbin first negotiated; the server hears the real one.
    QHash<QString, QString> kept;
    QHash<QString, QString> answered;
    // The first direction seen for each non-data section is remembered by MID. When a later offer
    // changes it, webrtcbin gets the remembered one (kept), and the server gets the answer
    // direction that receivingAnswerDirection derives from the new one (answered). Example: mid 2
    // first offered sendonly, later inactive: webrtcbin still sees sendonly.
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
    // Video this side cannot decode is neither offered to webrtcbin (which would accept it) nor
    // answered, so the server picks a codec that can be shown, or knows none can.
    const Decodable decodable = [this](const QString& encoding) {
        if (_settings.decodable) return _settings.decodable(encoding);
        return !videoDecodeElements(encoding).isEmpty();
    };
    // Audio RED and undecodable video are removed before webrtcbin sees the offer. Undecodable
    // sections are looked up in that same stripped text.
    const QString offered = withoutUndecodableVideo(withoutAudioRed(sdp), decodable);
    const QSet<QString> undecodable = undecodableVideoMids(offered, decodable);
    // The section the bundle's transport hangs on is answered inactive instead: no media flows
    // in it either.
    QSet<QString> rejected = undecodable;
    // QSet::remove returns whether the tag was present, so this both tests for the bundle's
    // section and takes it out of the rejected set.
    if (rejected.remove(bundleTag(offered)))
        answered.insert(bundleTag(offered), QStringLiteral("inactive"));
    const quint64 generation = _peerGeneration;
    try {
        // webrtcbin answers with the kept directions. The answer that goes to the server gets the
        // real directions and the rejected video put back.
        auto answering = _subscriber->answerOffer(withDirections(offered, kept));
        const QString answer = co_await std::move(answering);
        // An answer finished after a teardown is dropped; the new connections negotiate afresh.
        if (generation != _peerGeneration || !_signal) co_return;
        _signal->sendAnswer(
            withRejectedVideo(withDirections(answer, answered), rejected, decodable), offer.id());
    } catch (const LiveKitException& e) {
        if (generation == _peerGeneration)
            qCWarning(lcLiveKit).noquote() << "subscriber offer failed:" << e.message();
        co_return;
    }
    // The mapping comes from the server's unstripped offer, so rejected sections still map to
    // their sids. Those sids are taken out of it and recorded as undecodable.
    _sidByMid = trackSidsByMid(sdp);
    // A rejected section carries nothing: its track is not subscribed, and says why.
    _undecodableSids.clear();
    for (const QString& mid : undecodable) _undecodableSids.insert(_sidByMid.take(mid));
    remapSubscriptions();
}

void RtcRoom::onChainReady(const QString& mid, std::shared_ptr<AudioReceiveChain> chain) {
    // A later chain for the same MID replaces the earlier one. Remapping attaches it to a track
    // already subscribed on that section.
    _chainsByMid.insert(mid, std::move(chain));
    remapSubscriptions();
}

void RtcRoom::onVideoChainReady(const QString& mid, std::shared_ptr<VideoReceiveChain> chain) {
    // The same as for audio: store by MID, then attach through the remap.
    _videoChainsByMid.insert(mid, std::move(chain));
    remapSubscriptions();
}

// Each remote track the subscriber's answer maps is subscribed from then on, as on the official
// SDKs, also when nothing arrives yet (a muted microphone, a camera that is off); its chain is
// attached when its m-section's first packet has made one. A track whose section moved or went
// is unsubscribed.
void RtcRoom::remapSubscriptions() {
    // Inverted so that each publication finds its MID. If two MIDs name one sid, the one visited
    // last in hash order wins.
    QHash<QString, QString> midBySid;
    for (auto it = _sidByMid.begin(); it != _sidByMid.end(); ++it)
        midBySid.insert(it.value(), it.key());
    for (const auto& remote : _remotes) {
        for (const auto& publication : remote->_publications) {
            const QString mid = midBySid.value(publication->sid());
            const SubscriptionError error = _undecodableSids.contains(publication->sid())
                                                ? SubscriptionError::CodecUnsupported
                                                : SubscriptionError::None;
            // Listeners hear only a change into a failure; a change back to None is silent.
            if (publication->_error != error) {
                publication->_error = error;
                if (error != SubscriptionError::None)
                    notify([&](RoomListener* l) {
                        emit l->trackSubscriptionFailed(remote, publication->sid(), error);
                    });
            }
            if (publication->kind() == TrackKind::Audio) {
                auto current = std::dynamic_pointer_cast<RtcRemoteAudioTrack>(publication->_track);
                auto chain = mid.isEmpty() ? nullptr : _chainsByMid.value(mid);
                // Same MID: the track stays and only a newer chain is swapped in. Otherwise the
                // old track is unsubscribed and, if a MID exists, a new track is made. Its chain
                // may still be null until the section's first packet arrives.
                if (current && current->mid() == mid) {
                    if (chain && current->chain() != chain) current->attach(chain);
                    continue;
                }
                if (publication->_track) unsubscribeTrack(remote, publication);
                if (mid.isEmpty()) continue;
                auto track = std::make_shared<RtcRemoteAudioTrack>(publication->sid(),
                                                                   publication->source(), mid);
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
                auto video = std::make_shared<RtcRemoteVideoTrack>(publication->sid(),
                                                                   publication->source(), mid);
                video->attach(chain);
                // Views on a video change the track settings sent to the server. The weak pointer
                // keeps the callback from holding the room alive.
                video->onViewsChanged = [weak = weak_from_this()] {
                    if (auto room = weak.lock()) room->scheduleTrackSettings();
                };
                publication->_track = video;
                scheduleTrackSettings();
            }
            // Reached only for a newly made track, because kept tracks continued above. So
            // trackSubscribed fires once per new track.
            const auto track = publication->_track;
            notify([&](RoomListener* l) { emit l->trackSubscribed(remote, publication, track); });
        }
    }
}

void RtcRoom::unsubscribeTrack(const std::shared_ptr<RtcRemoteParticipant>& participant,
                               const std::shared_ptr<RtcRemotePublication>& publication) {
    // The pointer is cleared first, so a second call returns early and no unsubscribe is announced
    // twice.
    auto track = std::exchange(publication->_track, nullptr);
    if (!track) return;
    notify([&](RoomListener* l) { emit l->trackUnsubscribed(participant, publication, track); });
}

QCoro::Task<void> RtcRoom::onPublisherAnswer(proto::SessionDescription answer) {
    // Answers to older offers are ignored. Only the answer for the latest _offerId can end the
    // wait in negotiatePublisher.
    if (!_publisher || answer.id() != _offerId) co_return;
    auto self = shared_from_this();
    const quint64 generation = _peerGeneration;
    try {
        QHash<QString, QString> kept;
        // Freed sections are answered recvonly to webrtcbin, matching the sending direction it
        // keeps for them, whatever the server answered.
        for (const QString& mid : std::as_const(_freedPublisherMids))
            kept.insert(mid, QStringLiteral("recvonly"));
        auto applying =
            _publisher->setRemoteAnswer(withDirections(QString::fromStdString(answer.sdp()), kept));
        co_await std::move(applying);
    } catch (const LiveKitException& e) {
        // A failed apply is only logged. _publisherAnswered is still set below, so
        // negotiatePublisher goes on instead of waiting out its timeout.
        qCWarning(lcLiveKit).noquote() << "publisher answer failed:" << e.message();
    }
    // Checked again after the await: a newer offer or a teardown meanwhile makes this answer
    // stale.
    if (generation != _peerGeneration || answer.id() != _offerId) co_return;
    _publisherAnswered = true;
    qCDebug(lcLiveKit) << "publisher answer" << answer.id() << "applied";
}

void RtcRoom::onParticipantUpdate(const QList<proto::ParticipantInfo>& infos, bool initial) {
    for (const proto::ParticipantInfo& info : infos) {
        const QString sid = QString::fromStdString(info.sid());
        if (_local && sid == _local->sid()) {
            // By version; an equal version still replaces the stored info.
            if (info.version() >= _local->_info.version()) _local->_info = info;
            continue;
        }
        std::shared_ptr<RtcRemoteParticipant> remote;
        for (const auto& r : _remotes)
            if (r->sid() == sid) remote = r;
        if (info.state() == proto::ParticipantInfo::DISCONNECTED) {
            // A participant the room does not know about is ignored.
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
        // initial marks the join's participant list. Those participants are not announced as
        // connected, and their tracks not as published; a new track of an already known
        // participant is always announced.
        if (isNew && !initial)
            notify([&](RoomListener* l) { emit l->participantConnected(remote); });
        // Tracks: new ones, mute changes, and the ones gone.
        QSet<QString> present;
        for (const proto::TrackInfo& track : info.tracks()) {
            const QString trackSid = QString::fromStdString(track.sid());
            present.insert(trackSid);
            auto publication = remote->find(trackSid);
            if (!publication) {
                publication = std::make_shared<RtcRemotePublication>(weak_from_this(), track);
                remote->_publications << publication;
                if (!initial || !isNew)
                    notify([&](RoomListener* l) { emit l->trackPublished(remote, publication); });
                // A new publication is not compared for mute, so it raises no mute event.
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
        // Walked backwards so removeAt does not shift entries still to visit. Example: with three
        // publications and index 1 gone, index 0 is still visited next.
        for (int i = remote->_publications.size() - 1; i >= 0; --i) {
            auto publication = remote->_publications[i];
            if (present.contains(publication->sid())) continue;
            unsubscribeTrack(remote, publication);
            remote->_publications.removeAt(i);
            notify([&](RoomListener* l) { emit l->trackUnpublished(remote, publication); });
        }
    }
    // Remapping after every update subscribes tracks whose sections are already mapped and drops
    // tracks whose publication went.
    remapSubscriptions();
}

void RtcRoom::removeParticipant(const std::shared_ptr<RtcRemoteParticipant>& remote) {
    // Each track is unsubscribed and announced unpublished before the participant's own disconnect
    // event.
    for (const auto& publication : remote->_publications) {
        unsubscribeTrack(remote, publication);
        notify([&](RoomListener* l) { emit l->trackUnpublished(remote, publication); });
    }
    remote->_publications.clear();
    _remotes.removeAll(remote);
    notify([&](RoomListener* l) { emit l->participantDisconnected(remote); });
}

void RtcRoom::onSpeakersChanged(
    const google::protobuf::RepeatedPtrField<proto::SpeakerInfo>& speakers) {
    // An update may name only some participants; all others keep their previous speaking state and
    // level.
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
    // Holds every participant currently flagged as speaking, loudest first. stable_sort keeps the
    // local participant ahead of a remote at the same level, because it is appended first.
    std::stable_sort(active.begin(), active.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<std::shared_ptr<Participant>> list;
    for (const auto& a : active) list << a.second;
    notify([&](RoomListener* l) { emit l->activeSpeakersChanged(list); });
}

// Dynacast: a video is encoded only while someone receives one of its qualities. One layer is
// sent, which serves whichever quality is asked for.
void RtcRoom::onSubscribedQualities(const proto::SubscribedQualityUpdate& update) {
    if (!_options.dynacast || !_local) return;
    bool wanted = false;
    // Wanted if any quality is enabled, in the flat list or in any codec's list. An update with
    // none enabled pauses the video.
    for (const proto::SubscribedQuality& q : update.subscribed_qualities())
        wanted = wanted || q.enabled();
    for (const proto::SubscribedCodec& codec : update.subscribed_codecs())
        for (const proto::SubscribedQuality& q : codec.qualities()) wanted = wanted || q.enabled();
    for (const auto& p : _local->_publications) {
        // Every own video with this sid is switched; one already sending as wanted is left alone.
        if (p->sid() != QString::fromStdString(update.track_sid()) || !p->_video) continue;
        if (!p->_video->_chain || p->_video->_chain->isSending() == wanted) continue;
        qCDebug(lcLiveKit).noquote() << (wanted ? "resuming" : "pausing") << "video" << p->sid()
                                     << (wanted ? "(subscribed)" : "(nobody subscribes)");
        p->_video->_chain->setSending(wanted);
    }
}

void RtcRoom::onServerMute(const proto::MuteTrackRequest& mute) {
    if (!_local) return;
    for (const auto& p : _local->_publications) {
        if (p->sid() != QString::fromStdString(mute.sid())) continue;
        // An unchanged state ends the whole handling, without any event.
        if (p->isMuted() == mute.muted()) return;
        p->_info.set_muted(mute.muted());
        // The server's mute is the state to keep, also through a republish.
        if (p->source() == TrackSource::Microphone) _local->_microphoneWanted = !mute.muted();
        // Only an audio chain is switched here; a video publication changes just its flag and
        // raises the events.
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
            // RESUME and RECONNECT both close the signal and start recovery. Only RECONNECT forces
            // a full rejoin, through the last argument.
            _signal->close();
            startRecovery(QStringLiteral("the server asked to reconnect"),
                          proto::RR_SIGNAL_DISCONNECTED,
                          leave.action() == proto::LeaveRequest::RECONNECT);
            break;
        default:
            // Any other action ends the room with the server's reason.
            _signal->close();
            finish(fromProto(leave.reason()));
            break;
    }
}

}  // namespace livekit

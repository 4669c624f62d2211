// Publishing and unpublishing the own tracks, and the publisher's negotiation.
#include <QUuid>

#include "livekit/errors.h"
#include "media/capture_sources.h"
#include "media/gst_support.h"
#include "media/sdp_sections.h"
#include "room/rtc_room_parts.h"
#include "signal/livekit_log.h"

namespace livekit {

namespace {

// A sending chain built on a media worker, or why it could not be.
template <typename Chain>
struct Built {
    Chain* chain = nullptr;
    QString error;
};

// A chain that is not wanted any more stops on a media worker.
template <typename Chain>
void discardOffUiThread(std::unique_ptr<Chain> chain) {
    std::shared_ptr<Chain> owned(std::move(chain));
    runMediaWork([owned]() mutable { owned.reset(); });
}

}  // namespace

// webrtcbin names a sending stream's SSRC (and its msid) in the offer only once its first
// packets have fixed the pad's caps. Without that line, nor a MID header extension, the real
// server cannot tell which section the packets belong to and never publishes the track.
QCoro::Task<void> RtcRoom::untilCapsFixed(GstPad* sending) {
    auto fixed = [sending] {
        return gst_pad_has_current_caps(sending) != FALSE;
    };
    auto waiting = waitFor(fixed, _settings.requestTimeoutMs);
    co_await std::move(waiting);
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
        for (const QString& mid : std::as_const(_freedPublisherMids))
            stopped.insert(mid, QStringLiteral("inactive"));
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
        auto settled = [this, losses] {
            return _publisherAnswered || _signalLosses != losses || !_publisher;
        };
        auto waiting = waitFor(settled, _settings.requestTimeoutMs);
        co_await std::move(waiting);
        if (!_publisherAnswered) {
            _negotiating = false;
            throw LiveKitException(
                QStringLiteral("the media server did not answer the publisher offer"),
                LiveKitException::Cause::server);
        }
        iceRestart = false;
    } while (_negotiateAgain && _publisher);
    _negotiating = false;
}

QCoro::Task<void> RtcRoom::publishMicrophone(AudioCaptureOptions options, bool muted,
                                             std::shared_ptr<RtcLocalPublication> into) {
    if (!options.deviceId) options.deviceId = _options.defaultAudioCaptureOptions.deviceId;
    if (!_publisher || _state == ConnectionState::Disconnected)
        throw LiveKitException(QStringLiteral("not connected"));
    auto self = shared_from_this();
    auto track = into && into->_track
                     ? into->_track
                     : std::make_shared<RtcLocalAudioTrack>(weak_from_this(), options);
    track->_options = options;
    track->_cid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        // The capture and encode chain is built and started on a media worker (about half a
        // second on a loaded machine), with references of its own to the pipeline.
        GstElement* pipeline = GST_ELEMENT(gst_object_ref(_publisher->pipeline()));
        GstElement* webrtc = GST_ELEMENT(gst_object_ref(_publisher->webrtc()));
        const quint64 generation = _peerGeneration;
        auto building = offUiThread<Built<AudioSendChain>>(
            [pipeline, webrtc, endpoints = _settings.audio, options,
             publish = _options.defaultAudioPublishOptions, probe = _probeName, cid = track->_cid] {
                Built<AudioSendChain> built;
                try {
                    built.chain = new AudioSendChain(pipeline, webrtc, endpoints, options, publish,
                                                     probe, cid);
                } catch (const LiveKitException& e) {
                    built.error = e.message();
                } catch (...) {
                    built.error = QStringLiteral("the microphone chain could not be built");
                }
                gst_object_unref(webrtc);
                gst_object_unref(pipeline);
                return built;
            });
        const Built<AudioSendChain> built = co_await building;
        if (!built.error.isEmpty())
            throw LiveKitException(built.error, LiveKitException::Cause::microphone);
        std::unique_ptr<AudioSendChain> chain(built.chain);
        if (generation != _peerGeneration || !_publisher || !_local) {
            discardOffUiThread(std::move(chain));
            throw LiveKitException(QStringLiteral("not connected"));
        }
        // A publish again into a track whose chain came back meanwhile: the old one goes.
        if (track->_chain) discardOffUiThread(std::move(track->_chain));
        track->_chain = std::move(chain);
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
    auto flowing = untilCapsFixed(track->_chain->webrtcPad());
    co_await std::move(flowing);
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
    if (_local && _local->_microphoneWanted &&
        *_local->_microphoneWanted == publication->isMuted()) {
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
    auto accepted = [this, cid] {
        return _published.contains(cid);
    };
    auto waiting = waitFor(accepted, _settings.requestTimeoutMs);
    const bool published = co_await std::move(waiting);
    if (!published)
        throw LiveKitException(QStringLiteral("the media server did not accept the %1")
                                   .arg(QString::fromStdString(request.name())),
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
QFuture<void> RtcRoom::releasePublication(const std::shared_ptr<RtcLocalPublication>& publication) {
    if (!publication->_mid.isEmpty()) _freedPublisherMids.insert(publication->_mid);
    std::shared_ptr<AudioSendChain> audio(
        publication->_track ? std::move(publication->_track->_chain) : nullptr);
    std::shared_ptr<VideoSendChain> video(
        publication->_video ? std::move(publication->_video->_chain) : nullptr);
    // Stopping a sending bin waits for its streaming thread: never on the UI thread.
    return offUiThread<void>([audio, video]() mutable {
        audio.reset();
        video.reset();
    });
}

QCoro::Task<void> RtcRoom::unpublishSource(TrackSource source) {
    if (!_local) co_return;
    auto self = shared_from_this();
    QList<QFuture<void>> stopping;
    for (int i = _local->_publications.size() - 1; i >= 0; --i) {
        auto p = _local->_publications[i];
        if (p->source() != source) continue;
        _local->_publications.removeAt(i);
        stopping << releasePublication(p);
        notify([&](RoomListener* l) { emit l->localTrackUnpublished(_local, p); });
    }
    // The next offer is made once the bins are out of webrtcbin.
    for (const QFuture<void>& stopped : std::as_const(stopping)) co_await stopped;
    if (stopping.isEmpty() || !_publisher) co_return;
    auto negotiating = negotiatePublisher(false);
    co_await std::move(negotiating);
}

QCoro::Task<void> RtcRoom::unpublishVideo(TrackSource source) {
    auto unpublishing = unpublishSource(source);
    co_await std::move(unpublishing);
}

QCoro::Task<void> RtcRoom::publishVideo(TrackSource source, VideoParameters params,
                                        QString sourceId,
                                        std::shared_ptr<RtcLocalPublication> into) {
    if (!_publisher || _state == ConnectionState::Disconnected)
        throw LiveKitException(QStringLiteral("not connected"));
    auto self = shared_from_this();
    const bool screen = source == TrackSource::ScreenShare;
    QString description = screen ? _settings.screen : _settings.camera;
    if (description.isEmpty())
        description = screen ? screenSource(sourceId) : cameraSource(sourceId);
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
    {
        // Built and started on a media worker, as the microphone's.
        GstElement* pipeline = GST_ELEMENT(gst_object_ref(_publisher->pipeline()));
        GstElement* webrtc = GST_ELEMENT(gst_object_ref(_publisher->webrtc()));
        const quint64 generation = _peerGeneration;
        auto building = offUiThread<Built<VideoSendChain>>(
            [pipeline, webrtc, description, params, cid = track->_cid, preview, screen] {
                Built<VideoSendChain> built;
                try {
                    built.chain = new VideoSendChain(pipeline, webrtc, description, params, cid,
                                                     preview, !screen);
                } catch (const LiveKitException& e) {
                    built.error = e.message();
                } catch (...) {
                    built.error = QStringLiteral("the video chain could not be built");
                }
                gst_object_unref(webrtc);
                gst_object_unref(pipeline);
                return built;
            });
        const Built<VideoSendChain> built = co_await building;
        if (!built.error.isEmpty()) throw LiveKitException(built.error);
        std::unique_ptr<VideoSendChain> chain(built.chain);
        if (generation != _peerGeneration || !_publisher || !_local) {
            discardOffUiThread(std::move(chain));
            throw LiveKitException(QStringLiteral("not connected"));
        }
        if (track->_chain) discardOffUiThread(std::move(track->_chain));
        track->_chain = std::move(chain);
    }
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
    auto flowing = untilCapsFixed(track->_chain->webrtcPad());
    co_await std::move(flowing);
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

}  // namespace livekit

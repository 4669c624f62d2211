/*
 * Runs a LiveKit room on the UI thread. connect checks the state, waits for GStreamer, then join
 * opens a SignalClient, has a worker build the subscriber and publisher peer connections plus the
 * playback, reconciles the remote participants, and only then marks the room Connected and
 * releases the held signal messages. teardownPeers bumps _peerGeneration, so a setupPeers that
 * resumes after a teardown discards what it made instead of installing it. Signal loss and
 * pipeline errors go to startRecovery, and ReconnectLoop drives retries through the ReconnectPeers
 * interface the room implements. Callbacks from GStreamer threads reach the UI thread through
 * UiPoster, and every Qt connection made here is scoped to _context.
 */
#include "room/rtc_room.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>

#include "livekit/errors.h"
#include "room/rtc_room_parts.h"

namespace livekit {

namespace {

bool isLoopbackHost(const QString& url) {
    const QString host = QUrl(url).host();
    if (host == QLatin1String("localhost")) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

}  // namespace

RtcRoom::RtcRoom(RoomOptions options, RtcSettings settings)
    : _options(std::move(options)),
      _settings(std::move(settings)),
      _context(std::make_unique<QObject>()) {
    if (!_settings.connector) _settings.connector = SignalConnector::webSockets();
    if (!_settings.clock) _settings.clock = Clock::system();
    // The room passes itself as the ReconnectPeers it privately inherits, so the loop calls back
    // into overrides such as rejoin and restartIce.
    ReconnectPeers& peers = *this;
    _reconnect =
        std::make_unique<ReconnectLoop>(peers, _settings.clock, _settings.reconnectDelaysMs);
    // Each room made in the process gets a distinct probe name: the second room made gets suffix
    // 2.
    static std::atomic<int> rooms{0};
    _probeName = QStringLiteral("dunap-echo-probe-%1").arg(++rooms);
}

RtcRoom::~RtcRoom() {
    // Marked disposed first, so coroutines that resume later stop at their _disposed checks.
    _disposed = true;
    retireSignal();
    teardownPeers();
}

std::shared_ptr<LocalParticipant> RtcRoom::localParticipant() const {
    return _local;
}

QList<std::shared_ptr<RemoteParticipant>> RtcRoom::remoteParticipants() const {
    return {_remotes.begin(), _remotes.end()};
}

std::shared_ptr<RoomListener> RtcRoom::createListener() {
    auto listener = std::make_shared<RoomListener>();
    // The room holds only a weak_ptr to the listener; the caller's copy keeps it alive.
    _listeners << listener;
    return listener;
}

QCoro::Task<void> RtcRoom::connect(QString url, QString token) {
    if (_disposed) throw LiveKitException(QStringLiteral("the room was disposed"));
    if (_state != ConnectionState::Disconnected)
        throw LiveKitException(QStringLiteral("the room is already connected"));
    if (url.trimmed().isEmpty())
        throw LiveKitException(QStringLiteral("No media server is configured for voice channels"),
                               LiveKitException::Cause::server);
    // Connecting is set before the first suspension, so a second connect during the wait throws
    // "already connected".
    _state = ConnectionState::Connecting;
    // Keeps the room alive across the suspensions below even if the caller drops its pointer.
    auto self = shared_from_this();
    // GStreamer's first set-up takes about half a second: never on the UI thread.
    auto preparing = gstreamerReady();
    const QString error = co_await std::move(preparing);
    if (!error.isEmpty()) {
        _state = ConnectionState::Disconnected;
        throw LiveKitException(error, LiveKitException::Cause::soundSystem);
    }
    // A disconnect during the wait sets the state back to Disconnected through finish, so this
    // check turns that case into a failure.
    if (_disposed || _state != ConnectionState::Connecting) {
        _state = ConnectionState::Disconnected;
        throw LiveKitException(QStringLiteral("the room was disposed"));
    }
    try {
        auto joining = join(url, token, false);
        co_await std::move(joining);
        startWatchdog();
    } catch (...) {
        // Whatever join built is torn down and the state reset before rethrowing, so connect can
        // be called again.
        teardownPeers();
        _state = ConnectionState::Disconnected;
        throw;
    }
}

QCoro::Task<void> RtcRoom::join(QString url, QString token, bool rejoin) {
    auto self = shared_from_this();
    // Serves both the first join (rejoin false) and a rejoin; any previous client is retired
    // before the new one is made.
    retireSignal();
    _signal = std::make_unique<SignalClient>(_settings.connector, _settings.clock);
    QObject::connect(_signal.get(), &SignalClient::responseReceived, _context.get(),
                     [this](const proto::SignalResponse& r) { onResponse(r); });
    QObject::connect(_signal.get(), &SignalClient::connectionLost, _context.get(),
                     [this](const QString& reason) {
                         // The loss is counted before recovery starts.
                         ++_signalLosses;
                         startRecovery(reason, proto::RR_SIGNAL_DISCONNECTED);
                     });
    SignalClient::JoinOptions options;
    options.adaptiveStream = _options.adaptiveStream;
    proto::JoinResponse response;
    try {
        auto joining = _signal->join(url, token, options);
        response = co_await std::move(joining);
    } catch (const SignalError& e) {
        // Signalling failures reach callers as LiveKitException with the server cause.
        throw LiveKitException(e.message(), LiveKitException::Cause::server);
    }
    // If the room was disposed while joining, it returns quietly without building peers.
    if (_disposed) co_return;
    _loopback = isLoopbackHost(url);
    _clientConfiguration = response.client_configuration();
    // The local participant is made once and kept across rejoins; only its info is refreshed.
    if (!_local) _local = std::make_shared<RtcLocalParticipant>(weak_from_this());
    _local->_info = response.participant();
    // The pipelines are made and started on media workers; the held signal messages wait
    // until they play.
    auto settingUp = setupPeers(response);
    co_await std::move(settingUp);
    QList<proto::ParticipantInfo> others(response.other_participants().begin(),
                                         response.other_participants().end());
    // Example: with remotes A and B, a join listing B and C removes A here, and
    // onParticipantUpdate then adds C.
    if (rejoin) {
        // A new session: whoever the join does not list is no longer in the room.
        QSet<QString> present;
        for (const proto::ParticipantInfo& info : std::as_const(others))
            present.insert(QString::fromStdString(info.sid()));
        // The loop walks a copy, so removals cannot disturb it.
        const auto remotes = _remotes;
        for (const auto& remote : remotes)
            if (!present.contains(remote->sid())) removeParticipant(remote);
    }
    onParticipantUpdate(others, !rejoin);
    // The state becomes Connected before the held messages are released, so their handlers see a
    // connected room.
    _state = ConnectionState::Connected;
    _signal->releaseHeldMessages();
}

// A rejoin starts from inside the old client's own signal (a Leave it delivered), so the old
// client goes once control is back in the event loop.
void RtcRoom::retireSignal() {
    if (!_signal) return;
    _signal->close();
    // Disconnecting first stops the retiring client's responses and loss signals from reaching the
    // room before its deferred deletion. release() leaves _signal null for later checks.
    QObject::disconnect(_signal.get(), nullptr, _context.get(), nullptr);
    _signal.release()->deleteLater();
}

// The servers of the join, and relayed candidates only when the server asks for them.
IceConfiguration RtcRoom::iceConfiguration(const proto::JoinResponse& join) const {
    // Each server's URLs and credentials are copied. Relay-only applies only when force_relay
    // equals ENABLED; any other value allows all candidates.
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

namespace {

// The two connections and the playback, made on a media worker, or why they could not be.
struct MadePeers {
    // Raw pointers, because the objects cross from the worker; setupPeers or discardPeers takes
    // ownership.
    PeerConnection* subscriber = nullptr;
    PeerConnection* publisher = nullptr;
    AudioPlayback* playback = nullptr;
    QString error;
};

// Gone before use: the pipelines stop on a worker, the playback after its own.
void discardPeers(const MadePeers& made) {
    // Taking ownership of null pointers is harmless: if the publisher threw after the subscriber
    // was made, only the subscriber is closed.
    std::unique_ptr<PeerConnection> subscriber(made.subscriber), publisher(made.publisher);
    std::shared_ptr<AudioPlayback> playback(made.playback);
    if (subscriber) subscriber->close(playback);
    if (publisher) publisher->close();
}

}  // namespace

QCoro::Task<void> RtcRoom::setupPeers(proto::JoinResponse join) {
    teardownPeers();
    auto self = shared_from_this();
    // After each await this is compared with _peerGeneration; a mismatch means a teardown happened
    // in between.
    const quint64 generation = _peerGeneration;
    const IceConfiguration ice = iceConfiguration(join);
    // webrtcbin, its ICE agent and the playback take tens of milliseconds to make (more on
    // a loaded machine): a worker makes them and hands the connections to the UI thread.
    auto making = offUiThread<MadePeers>([loopback = _loopback, ice, audio = _settings.audio,
                                          probe = _probeName, ui = QThread::currentThread()] {
        MadePeers made;
        try {
            made.subscriber =
                new PeerConnection(QStringLiteral("livekit-subscriber"), loopback, ice);
            // moveToThread is called on the worker, the thread that made the object, because Qt
            // moves an object only from its own thread.
            made.subscriber->moveToThread(ui);
            made.publisher = new PeerConnection(QStringLiteral("livekit-publisher"), loopback, ice);
            made.publisher->moveToThread(ui);
            made.playback = new AudioPlayback(made.subscriber->pipeline(), audio, probe);
        } catch (const LiveKitException& e) {
            made.error = e.message();
        } catch (...) {
            made.error = QStringLiteral("the WebRTC pipeline could not be made");
        }
        return made;
    });
    const MadePeers made = co_await making;
    // A construction error discards whatever was made and reports it as a sound-system failure.
    if (!made.error.isEmpty()) {
        discardPeers(made);
        throw LiveKitException(made.error, LiveKitException::Cause::soundSystem);
    }
    if (_disposed || generation != _peerGeneration) {
        discardPeers(made);
        throw LiveKitException(QStringLiteral("the connection closed while it started"));
    }
    // The members take ownership only once both checks have passed.
    _subscriber.reset(made.subscriber);
    _publisher.reset(made.publisher);
    _playback.reset(made.playback);
    _subscriber->setTimeoutMs(_settings.requestTimeoutMs);
    _publisher->setTimeoutMs(_settings.requestTimeoutMs);
    // The configured output is applied only when set and non-empty.
    if (const auto& output = _options.defaultAudioOutputOptions.deviceId;
        output && !output->isEmpty())
        _playback->setOutputDevice(*output);
    std::weak_ptr<RtcRoom> weak = weak_from_this();
    auto poster = std::make_shared<UiPoster>(_context.get());
    GstElement* pipeline = _subscriber->pipeline();
    GstElement* mixer = _playback->mixer();
    AudioTap tap = _settings.audio.tap;
    // A fresh counter for each setup; _lastTraffic is reset so the watchdog starts again from
    // zero.
    _inbound = std::make_shared<std::atomic<quint64>>(0);
    _lastTraffic = 0;
    auto inbound = _inbound;
    // Runs on webrtcbin's thread; this is used only inside the closures posted to the UI thread.
    _subscriber->setPadAddedHandler([poster, pipeline, mixer, tap, inbound, this](GstPad* pad) {
        // On webrtcbin's thread: build the decode chain at once, tell the UI thread about it.
        // Every packet that arrives is counted for the watchdog of the media path.
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
                (*static_cast<std::shared_ptr<std::atomic<quint64>>*>(data))
                    ->fetch_add(1, std::memory_order_relaxed);
                // The probe gets its own heap copy of the shared_ptr, freed by the destroy notify,
                // so the counter outlives a later replacement of _inbound.
                return GST_PAD_PROBE_OK;
            },
            new std::shared_ptr<std::atomic<quint64>>(inbound),
            [](gpointer data) {
                delete static_cast<std::shared_ptr<std::atomic<quint64>>*>(data);
            });
        const QString m = midOfPad(pad);
        GstCaps* caps = gst_pad_get_current_caps(pad);
        // Only a first caps structure whose "media" field is "audio" counts as audio; no caps or
        // any other media goes to the video chain.
        const bool audio =
            caps && QString::fromUtf8(gst_structure_get_string(gst_caps_get_structure(caps, 0),
                                                               "media")) == QLatin1String("audio");
        if (caps) gst_caps_unref(caps);
        if (!audio) {
            auto video = std::make_shared<VideoReceiveChain>(pipeline, pad,
                                                             std::make_shared<FrameRelay>(poster));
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
        QObject::connect(pc, &PeerConnection::pipelineError, _context.get(),
                         [this](const QString& message) {
                             // full set to true asks startRecovery for fresh connections.
                             startRecovery(QStringLiteral("media pipeline error: %1").arg(message),
                                           proto::RR_UNKNOWN, true);
                         });

    // Both starts are launched before either is awaited, so they run at the same time.
    auto startingSubscriber = _subscriber->start();
    auto startingPublisher = _publisher->start();
    QString error = co_await std::move(startingSubscriber);
    const QString publisherError = co_await std::move(startingPublisher);
    // Both awaits can outlive a teardown, which resets the members, so both are checked again
    // here.
    if (_disposed || generation != _peerGeneration || !_subscriber || !_publisher)
        throw LiveKitException(QStringLiteral("the connection closed while it started"));
    // The subscriber's error wins; the publisher's is reported only when the subscriber started.
    if (error.isEmpty()) error = publisherError;
    if (!error.isEmpty()) throw LiveKitException(error, LiveKitException::Cause::soundSystem);
}

void RtcRoom::teardownPeers() {
    // The bump makes any setupPeers still in flight discard its results.
    ++_peerGeneration;
    // The pipelines stop off the UI thread: their samples must not reach the tap meanwhile.
    for (auto& chain : _chainsByMid) chain->release();
    for (auto& remote : _remotes)
        for (auto& p : remote->_publications) {
            // Only audio tracks have a chain to release here; every publication loses its track.
            if (auto audio = std::dynamic_pointer_cast<RtcRemoteAudioTrack>(p->_track);
                audio && audio->chain())
                audio->chain()->release();
            p->_track.reset();
        }
    _chainsByMid.clear();
    _videoChainsByMid.clear();
    _sidByMid.clear();
    _undecodableSids.clear();
    _subscriberDirections.clear();
    _freedPublisherMids.clear();
    _subscriberOffers.clear();
    // The sending chains and the playback go with their pipelines, once those have stopped
    // off the UI thread.
    auto sending = std::make_shared<std::vector<std::shared_ptr<void>>>();
    if (_local)
        for (auto& p : _local->_publications) {
            if (p->_track && p->_track->_chain)
                sending->push_back(std::shared_ptr<AudioSendChain>(std::move(p->_track->_chain)));
            if (p->_video && p->_video->_chain)
                sending->push_back(std::shared_ptr<VideoSendChain>(std::move(p->_video->_chain)));
        }
    std::shared_ptr<AudioPlayback> playback(std::move(_playback));
    if (_subscriber) _subscriber->close(playback);
    if (_publisher) _publisher->close(sending);
    _subscriber.reset();
    _publisher.reset();
    // The negotiation flags go back to the header's initial values, so fresh connections start
    // with nothing pending.
    _publisherAnswered = true;
    _negotiating = false;
    _answeringSubscriber = false;
}

void RtcRoom::finish(DisconnectReason reason) {
    // Calling it again does nothing; the watchdog goes at the same time.
    if (_state == ConnectionState::Disconnected) return;
    _state = ConnectionState::Disconnected;
    _watchdog.reset();
    if (_signal) _signal->close();
    // The copy keeps the removed participants alive until listeners have been notified.
    const auto remotes = _remotes;
    _remotes.clear();
    teardownPeers();
    Q_UNUSED(remotes);
    notify([&](RoomListener* l) { emit l->roomDisconnected(reason); });
}

// Polls done() every 10 ms. If done() is already true on entry, it returns true without waiting;
// with a 9000 ms timeout it makes about 900 checks. It returns false on disposal or timeout.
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

void RtcRoom::requestSubscription(const QString& trackSid, bool subscribe) {
    // Does nothing without a signal client.
    if (_signal) _signal->sendSubscription({trackSid}, subscribe);
}

void RtcRoom::requestTrackEnabled(const QString& trackSid, bool enabled) {
    for (const auto& remote : _remotes) {
        const auto publication = remote->find(trackSid);
        // For a received video, the switch is folded into the full video settings; anything else
        // sends disabled = !enabled on its own.
        if (publication && std::dynamic_pointer_cast<RtcRemoteVideoTrack>(publication->_track))
            return sendTrackSettings();  // the user's own choice goes out at once
    }
    if (_signal) _signal->sendTrackSetting(trackSid, !enabled);
}

void RtcRoom::scheduleTrackSettings() {
    // Calls are coalesced: while a timer is pending, further calls add nothing. The weak pointer
    // lets a destroyed room skip the send.
    if (_trackSettingsTimer) return;
    _trackSettingsTimer =
        _settings.clock->singleShot(kTrackSettingsDelayMs, [weak = weak_from_this()] {
            if (auto room = weak.lock()) room->sendTrackSettings();
        });
}

// Without adaptive stream only the publication's own switch counts, and the server's default
// (enabled, full size) needs no word.
void RtcRoom::sendTrackSettings() {
    // Clearing the timer lets the next schedule start a new one.
    _trackSettingsTimer.reset();
    if (!_signal) return;
    const bool adaptive = _options.adaptiveStream;
    for (const auto& remote : _remotes) {
        for (const auto& publication : remote->_publications) {
            auto video = std::dynamic_pointer_cast<RtcRemoteVideoTrack>(publication->_track);
            if (!video) continue;
            const VideoSinks::Demand demand = video->demand();
            RtcRemoteVideoTrack::Setting wanted;
            // Example with adaptive stream: an enabled publication shown at 640×360 gives disabled
            // false with width 640 and height 360; one not shown is disabled and carries no size.
            wanted.disabled = !publication->_enabled || (adaptive && !demand.shown);
            if (adaptive && !wanted.disabled) {
                wanted.width = demand.width;
                wanted.height = demand.height;
            }
            // Without adaptive stream, the first pass takes the server default as already sent: an
            // enabled track sends nothing, and a disabled one differs and goes out.
            if (!video->_sent && !adaptive) video->_sent = RtcRemoteVideoTrack::Setting{};
            // Only changes reach the server.
            if (video->_sent == wanted) continue;
            video->_sent = wanted;
            _signal->sendTrackSetting(publication->sid(), wanted.disabled, wanted.width,
                                      wanted.height);
        }
    }
}

QCoro::Task<void> RtcRoom::setAudioInputDevice(MediaDevice device) {
    // Stored for later publishes; each microphone publication is then restarted one after another.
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
    // Stored even when there is no playback yet, so setupPeers applies it later.
    _options.defaultAudioOutputOptions.deviceId = device.deviceId;
    if (_playback) _playback->setOutputDevice(device.deviceId);
    co_return;
}

QCoro::Task<void> RtcRoom::disconnect() {
    if (_state == ConnectionState::Disconnected) co_return;
    // Leave is sent before finish closes the signal client.
    if (_signal) _signal->leave();
    finish(DisconnectReason::ClientInitiated);
    co_return;
}

QCoro::Task<void> RtcRoom::dispose() {
    if (_disposed) co_return;
    // Disconnecting before the listeners are cleared means they still receive roomDisconnected.
    co_await disconnect();
    _disposed = true;
    retireSignal();
    _listeners.clear();
}

std::shared_ptr<Room> RtcRoomFactory::create(RoomOptions options) {
    // Only unset device ids are filled from the process-wide choice; explicit options win.
    if (_settings.devices) {
        if (!options.defaultAudioCaptureOptions.deviceId)
            options.defaultAudioCaptureOptions.deviceId = _settings.devices->audioInput;
        if (!options.defaultAudioOutputOptions.deviceId)
            options.defaultAudioOutputOptions.deviceId = _settings.devices->audioOutput;
    }
    return std::make_shared<RtcRoom>(std::move(options), _settings);
}

}  // namespace livekit

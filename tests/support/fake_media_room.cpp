#include "support/fake_media_room.h"

namespace fakemedia {

using namespace livekit;

// Keeps, in log order, the entries that start with any of the prefixes. An entry matching several
// prefixes appears once, and an empty prefix list gives an empty result.
QStringList CallLog::filtered(const QStringList& prefixes) const {
    QStringList result;
    for (const QString& entry : _entries) {
        for (const QString& prefix : prefixes) {
            if (entry.startsWith(prefix)) {
                result.append(entry);
                break;
            }
        }
    }
    return result;
}

void Script::hold() {
    // A new gate is made only when there is none or the current one was already released. Holding
    // twice therefore keeps one gate, and every run started since the first hold waits on it.
    if (!_gate || _gate->isSet()) _gate = std::make_shared<AsyncEvent>();
}

void Script::release() {
    // Sets the gate, then drops it. Runs already waiting resume, and runs started later pass
    // straight through until the next hold.
    if (_gate) _gate->set();
    _gate.reset();
}

QCoro::Task<void> Script::run() {
    // The gate pointer is copied, so a release() that resets `_gate` during the wait still leaves
    // this frame's event alive. `_waiting` counts the frames suspended here.
    if (auto gate = _gate) {
        ++_waiting;
        co_await *gate;
        --_waiting;
    }
    // With no failure set, the step succeeds.
    if (!_failure) co_return;
    // The message is copied before the failure may be cleared. A `_failuresLeft` of 0 or less
    // repeats the failure on every run. A positive count is spent one per run and clears the
    // failure when it reaches zero: with 2, the first two runs throw and the third succeeds.
    const QString message = *_failure;
    if (_failuresLeft > 0 && --_failuresLeft == 0) _failure.reset();
    throw LiveKitException(message, _cause);
}

namespace {

QString onOff(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QString sourceName(TrackSource source) {
    switch (source) {
        case TrackSource::Microphone:
            return QStringLiteral("microphone");
        case TrackSource::Camera:
            return QStringLiteral("camera");
        case TrackSource::ScreenShare:
            return QStringLiteral("screen_share");
        case TrackSource::ScreenShareAudio:
            return QStringLiteral("screen_share_audio");
        case TrackSource::Unknown:
            break;
    }
    // Unknown, and any value outside the listed ones, gives "unknown".
    return QStringLiteral("unknown");
}

}  // namespace

// Builds the text of ".restart" log lines. It starts with "device=<id>" ("device=-" without one),
// then adds the short name of each enabled option in a fixed order, then the number of a fake
// filter processor. For example, device "d1" with noise suppression and echo cancellation gives
// "device=d1 ns ec". A processor that is not a FakeNoiseFilterProcessor is left out.
QString describe(const AudioCaptureOptions& options) {
    QStringList parts;
    parts << QStringLiteral("device=") + options.deviceId.value_or(QStringLiteral("-"));
    const auto flag = [&](const char* name, bool value) {
        if (value) parts << QString::fromLatin1(name);
    };
    flag("ns", options.noiseSuppression);
    flag("vi", options.voiceIsolation);
    flag("tnd", options.typingNoiseDetection);
    flag("ec", options.echoCancellation);
    flag("agc", options.autoGainControl);
    flag("hpf", options.highPassFilter);
    if (auto processor = std::dynamic_pointer_cast<FakeNoiseFilterProcessor>(options.processor))
        parts << QStringLiteral("processor=filter%1").arg(processor->number);
    return parts.join(QLatin1Char(' '));
}

// --- noise filter ---

QCoro::Task<void> FakeNoiseFilterProcessor::setBypass(bool bypass) {
    _log->add(QStringLiteral("filter%1.bypass %2").arg(number).arg(onOff(bypass)));
    bypassed = bypass;
    co_return;
}

QCoro::Task<void> FakeNoiseFilterProcessor::dispose() {
    // The log line is written before the script runs, so a held or failing dispose still shows.
    // `disposed` is set only when the script passes.
    _log->add(QStringLiteral("filter%1.dispose").arg(number));
    co_await disposeScript.run();
    disposed = true;
}

// --- tracks ---

FakeRemoteAudioTrack::FakeRemoteAudioTrack(std::shared_ptr<CallLog> log, QString name, QString sid,
                                           TrackSource source)
    : _log(std::move(log)), _name(std::move(name)), _sid(std::move(sid)), _source(source) {}

void FakeRemoteAudioTrack::setMediaEnabled(bool enabled) {
    _log->add(_name + QStringLiteral(".media ") + onOff(enabled));
    mediaEnabled = enabled;
}

QCoro::Task<void> FakeRemoteAudioTrack::setVolume(double value) {
    // If the script throws, `gain` keeps its old value, though the call is already logged.
    _log->add(_name + QStringLiteral(".volume ") + QString::number(value));
    co_await volumeScript.run();
    gain = value;
}

FakeLocalAudioTrack::FakeLocalAudioTrack(std::shared_ptr<CallLog> log, QString name,
                                         AudioCaptureOptions options)
    : options(std::move(options)), _log(std::move(log)), _name(std::move(name)) {
    // The options' processor becomes the current one. setProcessor and stopProcessor later change
    // only `_processor`, never `options.processor`.
    _processor = this->options.processor;
}

QCoro::Task<void> FakeLocalAudioTrack::restartTrack(AudioCaptureOptions newOptions) {
    _log->add(_name + QStringLiteral(".restart ") + describe(newOptions));
    co_await restartScript.run();
    // Only a restart whose script passes is recorded and becomes the current options.
    restarts.append(newOptions);
    options = newOptions;
}

QCoro::Task<void> FakeLocalAudioTrack::setProcessor(
    std::shared_ptr<NoiseFilterProcessor> processor) {
    // A null processor, or one that is not a fake, is logged as filter0.
    const auto fake = std::dynamic_pointer_cast<FakeNoiseFilterProcessor>(processor);
    _log->add(_name + QStringLiteral(".setProcessor filter%1").arg(fake ? fake->number : 0));
    _processor = std::move(processor);
    co_return;
}

QCoro::Task<void> FakeLocalAudioTrack::stopProcessor() {
    _log->add(_name + QStringLiteral(".stopProcessor"));
    _processor.reset();
    co_return;
}

// --- remote side ---

FakeRemotePublication::FakeRemotePublication(std::shared_ptr<CallLog> log, QString owner,
                                             QString sid, QString name, TrackSource source,
                                             TrackKind kind)
    : _log(std::move(log)),
      _owner(std::move(owner)),
      _sid(std::move(sid)),
      _name(std::move(name)),
      _source(source),
      _kind(kind) {}

// Creates the track on first need and returns that same track until unsubscribe() clears it. It is
// named "<owner>/<publication name>" and has the sid "TR_" plus the publication sid. Audio
// publications get a recording FakeRemoteAudioTrack, and all others a FakeVideoTrack.
std::shared_ptr<Track> FakeRemotePublication::attachTrack() {
    if (!currentTrack) {
        const QString trackName = _owner + QLatin1Char('/') + _name;
        if (_kind == TrackKind::Audio)
            currentTrack = std::make_shared<FakeRemoteAudioTrack>(
                _log, trackName, QStringLiteral("TR_") + _sid, _source);
        else
            currentTrack =
                std::make_shared<FakeVideoTrack>(QStringLiteral("TR_") + _sid, _source, true);
    }
    return currentTrack;
}

QCoro::Task<void> FakeRemotePublication::subscribe() {
    _log->add(_owner + QLatin1Char('/') + _name + QStringLiteral(".subscribe"));
    co_await subscribeScript.run();
    // The track appears only after the script passes, so a failed subscribe leaves none.
    attachTrack();
}

QCoro::Task<void> FakeRemotePublication::unsubscribe() {
    _log->add(_owner + QLatin1Char('/') + _name + QStringLiteral(".unsubscribe"));
    currentTrack.reset();
    co_return;
}

QCoro::Task<void> FakeRemotePublication::enable() {
    _log->add(_owner + QLatin1Char('/') + _name + QStringLiteral(".enable"));
    enabled = true;
    co_return;
}

QCoro::Task<void> FakeRemotePublication::disable() {
    _log->add(_owner + QLatin1Char('/') + _name + QStringLiteral(".disable"));
    enabled = false;
    co_return;
}

QList<std::shared_ptr<TrackPublication>> FakeRemoteParticipant::trackPublications() const {
    return {publications.begin(), publications.end()};
}

std::shared_ptr<FakeRemotePublication> FakeRemoteParticipant::publish(
    TrackSource source, const QString& name, std::optional<TrackKind> kind) {
    // Without a kind, microphone and screen-share audio are audio and everything else is video.
    // Without a name, the source's name is used.
    const TrackKind actualKind =
        kind.value_or(source == TrackSource::Microphone || source == TrackSource::ScreenShareAudio
                          ? TrackKind::Audio
                          : TrackKind::Video);
    const QString actualName = name.isEmpty() ? sourceName(source) : name;
    // The sid counts publications from 0 in the order they are held. For example, the second one
    // for "bob" is "TP_bob_1".
    auto publication = std::make_shared<FakeRemotePublication>(
        _log, identityText, QStringLiteral("TP_%1_%2").arg(identityText).arg(publications.size()),
        actualName, source, actualKind);
    publications.append(publication);
    return publication;
}

// --- local side ---

QList<std::shared_ptr<TrackPublication>> FakeLocalParticipant::trackPublications() const {
    return {publications.begin(), publications.end()};
}

std::shared_ptr<FakeLocalAudioTrack> FakeLocalParticipant::microphoneTrack() const {
    // Gives null when there is no microphone publication or its track is not a
    // FakeLocalAudioTrack.
    const auto found = publication(TrackSource::Microphone);
    return found ? std::dynamic_pointer_cast<FakeLocalAudioTrack>(found->track()) : nullptr;
}

void FakeLocalParticipant::unpublish(TrackSource source) {
    // Removes every publication of that source.
    publications.removeIf([source](const auto& p) { return p->source() == source; });
}

QCoro::Task<void> FakeLocalParticipant::setMicrophoneEnabled(
    bool enabled, std::optional<AudioCaptureOptions> options) {
    _log->add(_prefix + QStringLiteral(".mic ") + onOff(enabled));
    lastMicrophoneOptions = options;
    // As a media layer may: the publication is recorded only when the publish ends, and a
    // switch that finds none (a publish under way included) changes nothing.
    const auto found =
        std::static_pointer_cast<FakeLocalPublication>(publication(TrackSource::Microphone));
    // For example, turning the mic off before it is published, or on while a first publish still
    // waits in its script, returns at once without running the script.
    if (!found && (!enabled || publishingMicrophone)) co_return;
    if (!found) publishingMicrophone = true;
    try {
        co_await microphoneScript.run();
    } catch (...) {
        // A failed first publish clears the in-progress mark, so a later call can try again.
        if (!found) publishingMicrophone = false;
        throw;
    }
    // With an existing publication, the switch only mutes or unmutes it; its track and options
    // stay.
    if (found) {
        found->muted = !enabled;
        co_return;
    }
    publishingMicrophone = false;
    // The new track takes this call's options, or defaults when none were given.
    auto track = std::make_shared<FakeLocalAudioTrack>(_log, QStringLiteral("mic"),
                                                       options.value_or(AudioCaptureOptions{}));
    publications.append(std::make_shared<FakeLocalPublication>(
        QStringLiteral("TP_local_mic"), QStringLiteral("microphone"), TrackSource::Microphone,
        TrackKind::Audio, track));
}

QCoro::Task<void> FakeLocalParticipant::setCameraEnabled(
    bool enabled, std::optional<CameraCaptureOptions> options) {
    _log->add(_prefix + QStringLiteral(".camera ") + onOff(enabled));
    lastCameraOptions = options;
    co_await cameraScript.run();
    // Unlike the microphone, every call whose script passes replaces the camera publication: off
    // removes it and on publishes a fresh track. A failing script leaves the old publication in
    // place.
    unpublish(TrackSource::Camera);
    if (enabled) {
        auto track = std::make_shared<FakeVideoTrack>(QStringLiteral("TR_local_camera"),
                                                      TrackSource::Camera, false);
        publications.append(std::make_shared<FakeLocalPublication>(
            QStringLiteral("TP_local_camera"), QStringLiteral("camera"), TrackSource::Camera,
            TrackKind::Video, track));
    }
}

QCoro::Task<void> FakeLocalParticipant::setScreenShareEnabled(
    bool enabled, bool captureScreenAudio, std::optional<ScreenShareCaptureOptions> options) {
    _log->add(_prefix + QStringLiteral(".screen ") + onOff(enabled) +
              (enabled && captureScreenAudio ? QStringLiteral(" audio") : QString()));
    lastScreenShareOptions = options;
    co_await screenShareScript.run();
    // This failure comes after the script passes and before the old publication is removed, so the
    // current share is kept.
    if (enabled && captureScreenAudio && screenAudioFailure)
        throw LiveKitException(*screenAudioFailure);
    unpublish(TrackSource::ScreenShare);
    if (enabled) {
        auto track = std::make_shared<FakeVideoTrack>(QStringLiteral("TR_local_screen"),
                                                      TrackSource::ScreenShare, false);
        publications.append(std::make_shared<FakeLocalPublication>(
            QStringLiteral("TP_local_screen"), QStringLiteral("screen_share"),
            TrackSource::ScreenShare, TrackKind::Video, track));
    }
}

// --- room ---

FakeRoom::FakeRoom(std::shared_ptr<CallLog> log, QString prefix, RoomOptions options)
    : prefix(std::move(prefix)), options(std::move(options)), _log(std::move(log)) {}

FakeRoom::~FakeRoom() {
    // Wakes a disconnect() the caller gave up on, so its frame ends with the room; the frame
    // resumes after the room is gone and must not touch it.
    *_alive = false;
    _never.set();
}

QCoro::Task<void> FakeRoom::connect(QString url, QString token) {
    _log->add(prefix + QStringLiteral(".connect ") + url + QLatin1Char(' ') + token);
    state = ConnectionState::Connecting;
    // The state stays Connecting while the script runs and becomes Disconnected if it throws.
    try {
        co_await connectScript.run();
    } catch (...) {
        state = ConnectionState::Disconnected;
        throw;
    }
    // The url, token and a fresh local participant "me" are stored only on success. onLocal then
    // lets a test shape that participant before connect() returns.
    connectedUrl = url;
    connectedToken = token;
    state = ConnectionState::Connected;
    local = std::make_shared<FakeLocalParticipant>(_log, prefix, QStringLiteral("me"));
    if (onLocal) onLocal(*local);
}

QCoro::Task<void> FakeRoom::disconnect() {
    _log->add(prefix + QStringLiteral(".disconnect"));
    if (disconnectHangs) {
        // `_alive` is copied into the frame, since the room's own member cannot be read once the
        // room is destroyed.
        const std::shared_ptr<bool> alive = _alive;
        co_await _never;
        if (!*alive) co_return;
    }
    co_await disconnectScript.run();
    // The state becomes Disconnected only after the script passes.
    state = ConnectionState::Disconnected;
}

QCoro::Task<void> FakeRoom::dispose() {
    _log->add(prefix + QStringLiteral(".dispose"));
    co_await disposeScript.run();
    disposed = true;
}

QList<std::shared_ptr<RemoteParticipant>> FakeRoom::remoteParticipants() const {
    // As the real room: nobody before the connection or after it, everyone kept while it resumes.
    if (state == ConnectionState::Disconnected || state == ConnectionState::Connecting) return {};
    return {remotes.begin(), remotes.end()};
}

std::shared_ptr<RoomListener> FakeRoom::createListener() {
    // The room keeps only a weak reference, so a listener the caller drops stops receiving
    // signals.
    _log->add(prefix + QStringLiteral(".listen"));
    auto listener = std::make_shared<RoomListener>();
    _listeners.push_back(listener);
    return listener;
}

QCoro::Task<void> FakeRoom::startAudio() {
    _log->add(prefix + QStringLiteral(".startAudio"));
    co_await startAudioScript.run();
    playbackAllowed = true;
}

QCoro::Task<void> FakeRoom::setAudioInputDevice(MediaDevice device) {
    _log->add(prefix + QStringLiteral(".input ") + device.deviceId);
    co_await inputScript.run();
}

QCoro::Task<void> FakeRoom::setAudioOutputDevice(MediaDevice device) {
    _log->add(prefix + QStringLiteral(".output ") + device.deviceId);
    co_await outputScript.run();
}

std::shared_ptr<FakeRemoteParticipant> FakeRoom::addRemote(const QString& identity,
                                                           const QString& name) {
    // The sid counts remotes from 1, so the first one added is "PA_1".
    auto participant = std::make_shared<FakeRemoteParticipant>(
        _log, identity, name, QStringLiteral("PA_%1").arg(remotes.size() + 1));
    remotes.append(participant);
    return participant;
}

std::shared_ptr<FakeRemoteParticipant> FakeRoom::remote(const QString& identity) const {
    // Gives the first remote with that identity, or null.
    for (const auto& participant : remotes) {
        if (participant->identityText == identity) return participant;
    }
    return nullptr;
}

template <typename Fn>
void FakeRoom::forEachListener(Fn fn) {
    // Copies first: a handler may dispose a listener or make a new one.
    std::vector<std::shared_ptr<RoomListener>> live;
    for (const auto& weak : _listeners) {
        if (auto listener = weak.lock(); listener && !listener->isDisposed())
            live.push_back(std::move(listener));
    }
    for (const auto& listener : live) fn(*listener);
}

int FakeRoom::liveListeners() const {
    // Counts the listeners still held by someone and not disposed, the same ones forEachListener
    // would signal.
    int count = 0;
    for (const auto& weak : _listeners) {
        if (auto listener = weak.lock(); listener && !listener->isDisposed()) ++count;
    }
    return count;
}

void FakeRoom::emitParticipantConnected(const std::shared_ptr<FakeRemoteParticipant>& participant) {
    // The participant is added only if not already listed, so emitting again does not duplicate
    // it.
    if (!remotes.contains(participant)) remotes.append(participant);
    forEachListener([&](RoomListener& l) { emit l.participantConnected(participant); });
}

void FakeRoom::emitParticipantDisconnected(
    const std::shared_ptr<FakeRemoteParticipant>& participant) {
    remotes.removeAll(participant);
    forEachListener([&](RoomListener& l) { emit l.participantDisconnected(participant); });
}

void FakeRoom::emitActiveSpeakers(const QStringList& identities) {
    QList<std::shared_ptr<Participant>> speakers;
    // Each identity becomes the local participant, a known remote, or a throwaway remote with no
    // name or sid that is not added to the room. The signal keeps the given order.
    for (const QString& identity : identities) {
        if (local && identity == local->identityText) {
            speakers.append(local);
            continue;
        }
        auto participant = remote(identity);
        if (!participant)
            participant =
                std::make_shared<FakeRemoteParticipant>(_log, identity, QString(), QString());
        speakers.append(participant);
    }
    // Every known remote's speaking flag follows the list, so remotes left out stop speaking. The
    // local participant has no such flag set here.
    for (const auto& participant : remotes)
        participant->speaking = identities.contains(participant->identityText);
    forEachListener([&](RoomListener& l) { emit l.activeSpeakersChanged(speakers); });
}

void FakeRoom::emitTrackSubscribed(const std::shared_ptr<FakeRemoteParticipant>& participant,
                                   const std::shared_ptr<FakeRemotePublication>& publication) {
    // The track is attached first, so the signal carries the publication's current track, created
    // here if it had none.
    const auto track = publication->attachTrack();
    forEachListener(
        [&](RoomListener& l) { emit l.trackSubscribed(participant, publication, track); });
}

void FakeRoom::emitTrackPublished(const std::shared_ptr<FakeRemoteParticipant>& participant,
                                  const std::shared_ptr<FakeRemotePublication>& publication) {
    forEachListener([&](RoomListener& l) { emit l.trackPublished(participant, publication); });
}

void FakeRoom::emitTrackSubscriptionFailed(
    const std::shared_ptr<FakeRemoteParticipant>& participant,
    const std::shared_ptr<FakeRemotePublication>& publication, livekit::SubscriptionError error) {
    // The error is stored on the publication before listeners run, while the signal carries only
    // the sid.
    publication->error = error;
    forEachListener([&](RoomListener& l) {
        emit l.trackSubscriptionFailed(participant, publication->sid(), error);
    });
}

void FakeRoom::emitTrackUnpublished(const std::shared_ptr<FakeRemoteParticipant>& participant,
                                    const std::shared_ptr<FakeRemotePublication>& publication) {
    // The publication is removed before the signal, so handlers no longer find it on the
    // participant.
    participant->publications.removeAll(publication);
    forEachListener([&](RoomListener& l) { emit l.trackUnpublished(participant, publication); });
}

void FakeRoom::emitTrackMuted(const std::shared_ptr<FakeRemoteParticipant>& participant,
                              const std::shared_ptr<FakeRemotePublication>& publication,
                              bool muted) {
    // The muted flag is stored first, then one of the two signals is sent according to it.
    publication->muted = muted;
    forEachListener([&](RoomListener& l) {
        if (muted)
            emit l.trackMuted(participant, publication);
        else
            emit l.trackUnmuted(participant, publication);
    });
}

void FakeRoom::emitLocalTrackUnpublished(TrackSource source) {
    // Does nothing before connect (no local participant) or when that source has no publication.
    if (!local) return;
    const auto found = std::static_pointer_cast<FakeLocalPublication>(local->publication(source));
    if (!found) return;
    local->publications.removeAll(found);
    forEachListener([&](RoomListener& l) { emit l.localTrackUnpublished(local, found); });
}

void FakeRoom::emitLocalTrackMuted(TrackSource source, bool muted) {
    if (!local) return;
    const auto found = std::static_pointer_cast<FakeLocalPublication>(local->publication(source));
    if (!found) return;
    found->muted = muted;
    forEachListener([&](RoomListener& l) {
        if (muted)
            emit l.trackMuted(local, found);
        else
            emit l.trackUnmuted(local, found);
    });
}

void FakeRoom::emitDisconnected() {
    // State changes before each connection signal. Handlers calling remoteParticipants() see
    // nobody after a disconnect and everyone still listed while reconnecting.
    state = ConnectionState::Disconnected;
    forEachListener(
        [&](RoomListener& l) { emit l.roomDisconnected(DisconnectReason::SignalClosed); });
}

void FakeRoom::emitReconnecting() {
    state = ConnectionState::Reconnecting;
    forEachListener([&](RoomListener& l) { emit l.reconnecting(); });
}

void FakeRoom::emitReconnected() {
    state = ConnectionState::Connected;
    forEachListener([&](RoomListener& l) { emit l.reconnected(); });
}

std::shared_ptr<Room> FakeRoomFactory::create(RoomOptions options) {
    // Rooms are named "room1", "room2" and so on in creation order. configure runs before the room
    // is stored and returned, so a test can script it before the caller sees it.
    const QString prefix = QStringLiteral("room%1").arg(rooms.size() + 1);
    _log->add(QStringLiteral("create ") + prefix);
    auto room = std::make_shared<FakeRoom>(_log, prefix, std::move(options));
    if (configure) configure(*room);
    rooms.append(room);
    return room;
}

// --- devices ---

QList<MediaDevice> FakeMediaDevices::ofKind(const QString& kind) const {
    // Matches the kind exactly and keeps the stored order.
    QList<MediaDevice> result;
    for (const auto& device : devices) {
        if (device.kind == kind) result.append(device);
    }
    return result;
}

QCoro::Task<QList<MediaDevice>> FakeMediaDevices::audioInputs() {
    _log->add(QStringLiteral("devices.audioInputs"));
    co_await listScript.run();
    co_return ofKind(QStringLiteral("audioinput"));
}

QCoro::Task<QList<MediaDevice>> FakeMediaDevices::audioOutputs() {
    _log->add(QStringLiteral("devices.audioOutputs"));
    co_await listScript.run();
    co_return ofKind(QStringLiteral("audiooutput"));
}

QCoro::Task<QList<MediaDevice>> FakeMediaDevices::videoInputs() {
    // Unlike the audio lists, the video listing writes nothing to the log.
    co_await listScript.run();
    co_return ofKind(QStringLiteral("videoinput"));
}

QCoro::Task<void> FakeMediaDevices::selectAudioInput(MediaDevice device) {
    _log->add(QStringLiteral("devices.selectInput ") + device.deviceId);
    co_await selectScript.run();
}

QCoro::Task<void> FakeMediaDevices::selectAudioOutput(MediaDevice device) {
    _log->add(QStringLiteral("devices.selectOutput ") + device.deviceId);
    co_await selectScript.run();
}

void FakeMediaDevices::change(QList<MediaDevice> list) {
    // The list is replaced before the signal, which carries the new list.
    devices = std::move(list);
    emit deviceListChanged(devices);
}

QCoro::Task<QList<DesktopSource>> FakeDesktopCapturer::getSources(QList<SourceType> types,
                                                                  QSize thumbnailSize) {
    // The thumbnail size and the listing count are recorded before the script runs, so a held or
    // failed listing is still counted. Sources are then filtered by type in stored order.
    lastThumbnailSize = thumbnailSize;
    ++listings;
    co_await listScript.run();
    QList<DesktopSource> result;
    for (const auto& source : sources) {
        if (types.contains(source.type)) result.append(source);
    }
    co_return result;
}

// --- the whole layer ---

FakeMedia::FakeMedia()
    : log(std::make_shared<CallLog>()),
      roomFactory(std::make_shared<FakeRoomFactory>(log)),
      devices(std::make_shared<FakeMediaDevices>(log)),
      capturer(std::make_shared<FakeDesktopCapturer>()) {}

FakeMedia::~FakeMedia() {
    // Clears the global factory, so the lambda that captured this object does not outlive it.
    NoiseFilterProcessor::setFactory({});
}

void FakeMedia::supportNoiseFilter() {
    // Each processor the factory makes is numbered from 1 in creation order, logged as
    // "filterN.create" and kept in `processors`.
    NoiseFilterProcessor::setFactory([this] {
        auto processor = std::make_shared<FakeNoiseFilterProcessor>(
            log, static_cast<int>(processors.size()) + 1);
        log->add(QStringLiteral("filter%1.create").arg(processor->number));
        processors.append(processor);
        return processor;
    });
}

}  // namespace fakemedia

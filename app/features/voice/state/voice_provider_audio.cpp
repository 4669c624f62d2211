// Per-participant volume and local mute, devices and output, microphone processing.
#include <QDebug>
#include <QPointer>
#include <algorithm>

#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/attempt.h"
#include "core/utils/errors.h"
#include "core/utils/ids.h"
#include "features/voice/services/dunap_noise_filter_service.h"
#include "features/voice/services/voice_audio_platform_service.h"
#include "features/voice/state/voice_provider.h"

using livekit::MediaDevice;

namespace {

// Writes the line with noquote, so the text is logged as given rather than quoted and escaped.
void logAudioLine(const QString& line) {
    qDebug().noquote() << line;
}

// Prefix shared by the whole-room and per-participant apply paths; the deafen path passes its own
// prefix.
constexpr QLatin1StringView remoteAudioFailure("Error applying remote audio settings: ");

}  // namespace

// --- per participant ---

double VoiceProvider::getParticipantVolume(const QString& identity) const {
    // Only an exact lower-cased key matches here, with no fallback to _matchesIdentity as in
    // _participantVolumeForIdentity; an unknown identity reads as the unity volume 1.0.
    const QString key = identity.toLower();
    for (const auto& [stored, volume] : _participantVolumes) {
        if (stored == key) return volume;
    }
    return 1.0;
}

QCoro::Task<void> VoiceProvider::setParticipantVolume(QString identity, double volume) {
    const QString key = identity.toLower();
    // Volumes are kept within 0 to 2. For example, 2.5 is stored as 2.0 and -0.3 as 0.0.
    const double clamped = std::clamp(volume, 0.0, 2.0);
    // The list holds at most one pair per lower-cased key, because an existing pair is updated in
    // place and a pair is appended only when the key is new.
    auto found = std::find_if(_participantVolumes.begin(), _participantVolumes.end(),
                              [&](const auto& pair) { return pair.first == key; });
    if (found != _participantVolumes.end())
        found->second = clamped;
    else
        _participantVolumes.append({key, clamped});
    // The identity is passed as given; which room participants it reaches is decided by
    // _matchesIdentity, not by the lower-cased key.
    _applyParticipantAudioSettings(identity);
    emit changed();
    co_return;
}

bool VoiceProvider::isParticipantLocallyMuted(const QString& identity) const {
    // Exact lower-cased membership only, unlike _isIdentityLocallyMuted, which also tries
    // _matchesIdentity.
    return _locallyMutedIdentities.contains(identity.toLower());
}

QCoro::Task<void> VoiceProvider::setParticipantLocallyMuted(QString identity, bool muted) {
    // Entries are stored lower-cased, so muting "Alice" and unmuting "alice" touch the same entry.
    if (muted)
        _locallyMutedIdentities.insert(identity.toLower());
    else
        _locallyMutedIdentities.remove(identity.toLower());
    _applyParticipantAudioSettings(identity);
    emit changed();
    co_return;
}

// Two passes: first an exact lower-cased key, then the looser _matchesIdentity rule. An exact
// entry therefore wins over any other stored entry that also matches. The result is 1.0 when
// neither pass finds one.
double VoiceProvider::_participantVolumeForIdentity(const QString& identity) const {
    const QString key = identity.toLower();
    for (const auto& [stored, volume] : _participantVolumes) {
        if (stored == key) return volume;
    }
    for (const auto& [stored, volume] : _participantVolumes) {
        if (_matchesIdentity(stored, identity)) return volume;
    }
    return 1.0;
}

bool VoiceProvider::_isIdentityLocallyMuted(const QString& identity) const {
    // Same order as the volume lookup: an exact lower-cased hit first, then any stored identity
    // that matches by _matchesIdentity.
    if (_locallyMutedIdentities.contains(identity.toLower())) return true;
    return std::any_of(_locallyMutedIdentities.begin(), _locallyMutedIdentities.end(),
                       [&](const QString& stored) { return _matchesIdentity(stored, identity); });
}

// --- remote audio ---

void VoiceProvider::_applyAudioTrackSettings(
    const std::shared_ptr<livekit::RemoteTrackPublication>& publication, double volume,
    bool enabled) {
    // The publication's enable or disable runs detached and is not awaited, so the track changes
    // below go ahead without waiting for it.
    startDetached(enabled ? publication->enable() : publication->disable());
    const auto track = publication->track();
    // With no track yet on the publication, only the publication's enabled state is changed.
    if (!track) return;
    track->setMediaEnabled(enabled);
    // Only audio tracks get a volume. The gain is the participant volume times the master volume;
    // for example, 1.5 × 0.8 gives 1.2. A disabled track gets 0.0 whatever the volumes are.
    if (auto audio = std::dynamic_pointer_cast<livekit::RemoteAudioTrack>(track))
        startDetached(
            setPlatformRemoteAudioTrackVolume(audio, enabled ? volume * _masterOutputVolume : 0.0));
}

void VoiceProvider::_applyParticipantTracks(const livekit::RemoteParticipant& participant,
                                            bool deafened, const QString& failureLine) {
    const QString identity = participant.identity();
    // Deafen comes in as a parameter rather than being read from _isDeafened. Either deafen or a
    // local mute disables every audio publication of the participant.
    const bool enabled = !deafened && !_isIdentityLocallyMuted(identity);
    const double volume = _participantVolumeForIdentity(identity);
    // One failing track must not leave the others audible (or silent).
    for (const auto& publication : participant.remoteAudioTrackPublications()) {
        try {
            _applyAudioTrackSettings(publication, volume, enabled);
        } catch (...) {
            logAudioLine(failureLine + currentExceptionText());
        }
    }
}

void VoiceProvider::_applyAllRemoteAudioSettings() {
    // Without a room there are no tracks to change; the stored volumes and mutes are kept.
    if (!_room) return;
    for (const auto& participant : _room->remoteParticipants())
        _applyParticipantTracks(*participant, _isDeafened, remoteAudioFailure);
}

// Every remote participant whose identity matches by _matchesIdentity is updated, so one call can
// reach more than one participant.
void VoiceProvider::_applyParticipantAudioSettings(const QString& identity) {
    if (!_room) return;
    for (const auto& participant : _room->remoteParticipants()) {
        if (_matchesIdentity(participant->identity(), identity))
            _applyParticipantTracks(*participant, _isDeafened, remoteAudioFailure);
    }
}

// The deafened value is explicit, so the caller decides which state is applied to all remote
// tracks.
void VoiceProvider::_applyDeafenToRemoteTracks(bool deafened) {
    if (!_room) return;
    for (const auto& participant : _room->remoteParticipants())
        _applyParticipantTracks(*participant, deafened,
                                QStringLiteral("Error applying deafen to remote tracks: "));
}

// --- devices ---

void VoiceProvider::_ensureDeviceListener() {
    // Connects at most once, because the connection handle is kept and checked. Without a
    // media-devices object it does nothing, and a later call tries again.
    if (_deviceChangeSubscription || !_media.mediaDevices) return;
    _deviceChangeSubscription =
        connect(_media.mediaDevices.get(), &livekit::MediaDevices::deviceListChanged, this,
                [this](const QList<MediaDevice>& devices) {
                    QList<MediaDevice> inputs, outputs;
                    for (const MediaDevice& device : devices) {
                        // Only the two audio kinds are kept; devices of any other kind are dropped
                        // from both lists.
                        if (device.kind == QLatin1String("audioinput"))
                            inputs.append(device);
                        else if (device.kind == QLatin1String("audiooutput"))
                            outputs.append(device);
                    }
                    // Both lists are replaced wholesale on each change notification.
                    _audioInputs = inputs;
                    _audioOutputs = outputs;
                    emit changed();
                });
}

QCoro::Task<void> VoiceProvider::refreshAudioDevices() {
    // Makes sure later device-list changes also update the lists, not just this one-off fetch.
    _ensureDeviceListener();
    // The provider can be destroyed while a co_await is suspended; each resume checks the guard
    // before touching members.
    QPointer<VoiceProvider> self(this);
    try {
        const auto devices = _media.mediaDevices;
        const QList<MediaDevice> inputs = co_await devices->audioInputs();
        if (!self) co_return;
        const QList<MediaDevice> outputs = co_await devices->audioOutputs();
        if (!self) co_return;
        // The lists are assigned only after both fetches succeed, so a failure in the second fetch
        // leaves both old lists in place.
        _audioInputs = inputs;
        _audioOutputs = outputs;
        emit changed();
    } catch (...) {
        if (self)
            logAudioLine(QStringLiteral("VoiceProvider.refreshAudioDevices error: ") +
                         currentExceptionText());
    }
}

namespace {

// The first device whose lower-cased label holds none of the words, else the first device.
std::optional<MediaDevice> defaultDevice(const QList<MediaDevice>& devices,
                                         const QStringList& avoided) {
    // An empty list gives nullopt, and the caller then selects no device.
    if (devices.isEmpty()) return std::nullopt;
    for (const MediaDevice& device : devices) {
        // Only the label is lower-cased, so the avoided words must already be lower case. For
        // example, "Headset (Hands-Free)" becomes "headset (hands-free)" and is skipped for
        // output.
        const QString label = device.label.toLower();
        if (std::none_of(avoided.begin(), avoided.end(),
                         [&](const QString& word) { return label.contains(word); }))
            return device;
    }
    // When every label holds an avoided word, the first device is used anyway.
    return devices.first();
}

std::optional<MediaDevice> listed(const QList<MediaDevice>& devices,
                                  const std::optional<QString>& id) {
    for (const MediaDevice& device : devices) {
        // An unset id never matches, so the result is nullopt.
        if (id && device.deviceId == *id) return device;
    }
    return std::nullopt;
}

// The device to use: the saved one while it is connected, else the desktop's default when the
// sound server names one among the list, else the first whose label holds none of the words.
// `missing` tells that a saved device is not connected (it stays saved: it is a preference).
std::optional<MediaDevice> chosenDevice(const QList<MediaDevice>& devices,
                                        const std::optional<QString>& chosenId,
                                        const std::optional<QString>& systemDefault,
                                        const QStringList& avoided, bool& missing) {
    // Reset on each call, so a stale true from an earlier call cannot leak through.
    missing = false;
    if (chosenId) {
        if (auto device = listed(devices, chosenId)) return device;
        // Counted as missing only when the list is non-empty; an empty list is not taken to mean
        // the saved device was unplugged.
        missing = !devices.isEmpty();
    }
    // An absent system default gives nullopt from listed, so the choice falls through to the label
    // rule.
    if (auto device = listed(devices, systemDefault)) return device;
    return defaultDevice(devices, avoided);
}

}  // namespace

// Works on the room passed in, not on _room.
QCoro::Task<void> VoiceProvider::_applySavedAudioDevices(std::shared_ptr<livekit::Room> room) {
    QPointer<VoiceProvider> self(this);
    try {
        // Refreshes first, so the choice below is made from the current device lists.
        co_await refreshAudioDevices();
        if (!self) co_return;
        const auto devices = _media.mediaDevices;
        bool inputMissing = false, outputMissing = false;
        // The microphone avoids "communication" labels, and the output below also avoids
        // "hands-free".
        const auto input = chosenDevice(
            _audioInputs, _selectedAudioInputId,
            devices ? devices->systemDefault(QStringLiteral("audioinput")) : std::nullopt,
            {QStringLiteral("communication")}, inputMissing);
        const auto output = chosenDevice(
            _audioOutputs, _selectedAudioOutputId,
            devices ? devices->systemDefault(QStringLiteral("audiooutput")) : std::nullopt,
            {QStringLiteral("communication"), QStringLiteral("hands-free")}, outputMissing);
        // An unplugged saved device is a preference that cannot be had now: the default is
        // used, and the user is told.
        if (inputMissing || outputMissing) _raiseNotice(VoiceNotice::Kind::deviceMissing);
        if (input) {
            // The input is set before the output. Each step is awaited and the guard is rechecked
            // before going on.
            auto selecting = room->setAudioInputDevice(*input);
            co_await std::move(selecting);
            if (!self) co_return;
        }
        if (output) {
            auto selecting = room->setAudioOutputDevice(*output);
            co_await std::move(selecting);
            if (!self) co_return;
        }
        // Called only after both selections have finished, as selectAudioOutput does after a
        // successful switch.
        _optOutDucking();
    } catch (...) {
        if (self)
            logAudioLine(QStringLiteral("VoiceProvider._applySavedAudioDevices error: ") +
                         currentExceptionText());
    }
}

QCoro::Task<void> VoiceProvider::selectAudioInput(MediaDevice device) {
    // The preference is saved before the switch is tried, so it stays saved even if the switch
    // fails.
    _selectedAudioInputId = device.deviceId;
    co_await _storage.setAudioInputDeviceId(device.deviceId);
    const auto room = _room;
    // In a room, the room switches its input; outside one, the media-devices object is asked to
    // select it.
    auto selecting =
        room ? room->setAudioInputDevice(device) : _media.mediaDevices->selectAudioInput(device);
    // attempt turns a failure into a false result carrying error text, so the failure is logged
    // here and not thrown; changed is emitted either way.
    const auto selected = co_await attempt(std::move(selecting));
    if (!selected)
        logAudioLine(QStringLiteral("VoiceProvider.selectAudioInput error: ") + selected.error());
    emit changed();
}

QCoro::Task<void> VoiceProvider::selectAudioOutput(MediaDevice device) {
    _selectedAudioOutputId = device.deviceId;
    co_await _storage.setAudioOutputDeviceId(device.deviceId);
    const auto room = _room;
    auto selecting =
        room ? room->setAudioOutputDevice(device) : _media.mediaDevices->selectAudioOutput(device);
    const auto selected = co_await attempt(std::move(selecting));
    // _optOutDucking runs only when the output switch succeeded.
    if (selected)
        _optOutDucking();
    else
        logAudioLine(QStringLiteral("VoiceProvider.selectAudioOutput error: ") + selected.error());
    emit changed();
}

QCoro::Task<void> VoiceProvider::setMasterOutputVolume(double volume) {
    // Clamped to 0 to 2 like participant volumes, saved, then reapplied to every remote track,
    // because each track's gain is its participant volume multiplied by this value.
    _masterOutputVolume = std::clamp(volume, 0.0, 2.0);
    co_await _storage.setVoiceOutputVolume(_masterOutputVolume);
    _applyAllRemoteAudioSettings();
    emit changed();
}

// --- microphone processing ---

bool VoiceProvider::isNoiseFilterSupported() {
    return livekit::NoiseFilterProcessor::isSupported();
}

livekit::AudioCaptureOptions VoiceProvider::_buildAudioCaptureOptions(
    std::optional<std::shared_ptr<livekit::NoiseFilterProcessor>> given) const {
    std::shared_ptr<livekit::NoiseFilterProcessor> processor;
    // Processor precedence: a non-null given processor first, then the service's processor when
    // suppression is on, otherwise none.
    if (given && *given)
        processor = *given;
    else if (_noiseSuppressionEnabled)
        processor = DunapNoiseFilterService::processor();
    // The three built-in flags are on only when suppression is wanted and no processor was found.
    // For example, enabled with no processor gives true, while enabled with a processor gives
    // false.
    const bool builtIn = _noiseSuppressionEnabled && !processor;
    livekit::AudioCaptureOptions options;
    // A saved microphone that is not among the listed ones is not asked for: the room's input
    // (the default it fell back to) is used.
    options.deviceId = _selectedAudioInputId;
    // When the input list is empty, the saved id is still requested, since there is nothing to
    // check it against.
    if (_selectedAudioInputId && !_audioInputs.isEmpty() &&
        !listed(_audioInputs, _selectedAudioInputId))
        options.deviceId.reset();
    options.noiseSuppression = builtIn;
    options.voiceIsolation = builtIn;
    options.typingNoiseDetection = builtIn;
    options.echoCancellation = _echoCancellationEnabled;
    options.autoGainControl = _autoGainControlEnabled;
    // The high-pass filter is always off, whatever the other settings are.
    options.highPassFilter = false;
    options.processor = processor;
    return options;
}

// The microphone is the publication whose source is the microphone, not merely the first
// audio publication (a screen share's audio is one too).
std::shared_ptr<livekit::LocalAudioTrack> VoiceProvider::_microphoneTrack() const {
    // Returns nullptr when there is no room, no local participant, no microphone publication, or a
    // track that is not a local audio track.
    const auto local = _localParticipant();
    if (!local) return nullptr;
    const auto publication = local->publication(livekit::TrackSource::Microphone);
    return publication ? std::dynamic_pointer_cast<livekit::LocalAudioTrack>(publication->track())
                       : nullptr;
}

QCoro::Task<void> VoiceProvider::toggleNoiseSuppression() {
    // The flag is flipped and saved before it is applied; a failure while applying does not revert
    // it.
    _noiseSuppressionEnabled = !_noiseSuppressionEnabled;
    co_await _storage.setNoiseSuppression(_noiseSuppressionEnabled);
    co_await applyNoiseSuppression();
    emit changed();
}

QCoro::Task<void> VoiceProvider::applyNoiseSuppression() {
    const auto track = _microphoneTrack();
    // Without a microphone track nothing changes now. The saved flag is read by
    // _buildAudioCaptureOptions the next time the microphone is switched on.
    if (!track) co_return;
    try {
        std::shared_ptr<livekit::NoiseFilterProcessor> processor;
        if (_noiseSuppressionEnabled) {
            // createProcessor may yield null. Then bypass is turned off, and the restart below
            // gets a null processor, so the options fall back to the service's processor or to the
            // built-in flags.
            processor = co_await DunapNoiseFilterService::createProcessor();
            if (!processor) {
                co_await DunapNoiseFilterService::setBypass(false);
            } else {
                auto attaching = track->setProcessor(processor);
                co_await std::move(attaching);
            }
        } else {
            // The order when disabling is bypass first, then the track stops using the processor,
            // and only then is the processor disposed.
            co_await DunapNoiseFilterService::setBypass(true);
            co_await track->stopProcessor();
            co_await DunapNoiseFilterService::disposeProcessor();
        }
        // Both branches restart the track. When disabled, the options hold no processor and no
        // built-in suppression.
        auto restarting = track->restartTrack(_buildAudioCaptureOptions(processor));
        co_await std::move(restarting);
    } catch (...) {
        logAudioLine(QStringLiteral("VoiceProvider: Error applying noise suppression to track: ") +
                     currentExceptionText());
    }
}

QCoro::Task<void> VoiceProvider::toggleEchoCancellation() {
    _echoCancellationEnabled = !_echoCancellationEnabled;
    co_await _storage.setEchoCancellation(_echoCancellationEnabled);
    // Echo cancellation needs no processor; restarting with rebuilt options picks up the new flag.
    co_await _restartLocalAudioTrack();
    emit changed();
}

QCoro::Task<void> VoiceProvider::toggleAutoGainControl() {
    _autoGainControlEnabled = !_autoGainControlEnabled;
    co_await _storage.setAutoGainControl(_autoGainControlEnabled);
    co_await _restartLocalAudioTrack();
    emit changed();
}

QCoro::Task<void> VoiceProvider::_restartLocalAudioTrack() {
    const auto track = _microphoneTrack();
    if (!track) co_return;
    // Restarts with options built from the current flags and the selected input; a failure is
    // logged, not thrown.
    const auto restarted = co_await attempt(track->restartTrack(_buildAudioCaptureOptions()));
    if (!restarted)
        logAudioLine(QStringLiteral("VoiceProvider: Error restarting local audio track: ") +
                     restarted.error());
}

/*
 * Builds a room's audio chains in GStreamer, all on 16-bit mono 48 kHz PCM from pcmCaps.
 * AudioPlayback mixes received tracks through an echo probe into a sink that can be swapped while
 * playing. AudioReceiveChain decodes one received Opus stream, optionally RED-wrapped, into that
 * mixer behind its own volume, with an optional tap of its samples. AudioSendChain captures the
 * microphone, may run it through webrtcdsp, and encodes and payloads it in a bin linked to a
 * webrtcbin sink pad. webrtcdsp finds the echo probe by the name passed as probeName.
 */
#include "media/audio_chains.h"

#include "livekit/errors.h"
#include "media/gst_support.h"
#include "media/noise_filter.h"
#include "signal/livekit_log.h"

namespace livekit {

namespace {

constexpr const char* kAudioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
// Opus payload type, used both in the payloader and in the RTP caps webrtcbin reads.
constexpr int kOpusPt = 111;

// The caller owns the returned caps and unrefs them once set on a capsfilter.
GstCaps* pcmCaps() {
    return gst_caps_from_string(
        "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1");
}

// The most the decoder conceals of one loss.
constexpr GstClockTime kLongestConcealedGap = 120 * GST_MSECOND;

// A loss longer than that (a cut path, a paused stream) reaches the decoder once, when the
// stream comes back, stamped where it began: its concealment is a buffer seconds older than
// the mixer's output, which the mixer drops and then waits on this track for, while the queue
// of its input spans the whole pause and the decode thread waits behind it. Such a gap is
// dropped: the next packet is a discontinuity the decoder and the mixer start again from.
GstPadProbeReturn dropLongGaps(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_GAP) return GST_PAD_PROBE_OK;
    GstClockTime start = GST_CLOCK_TIME_NONE, duration = GST_CLOCK_TIME_NONE;
    gst_event_parse_gap(event, &start, &duration);
    // A gap of unknown duration passes. A 100 ms gap reaches the decoder to conceal; a 3 s gap is
    // dropped.
    return GST_CLOCK_TIME_IS_VALID(duration) && duration > kLongestConcealedGap ? GST_PAD_PROBE_DROP
                                                                                : GST_PAD_PROBE_OK;
}

}  // namespace

// Where a swap of the sink waits: applied on the streaming thread once the feed is idle.
struct AudioPlayback::Swap {
    GstElement* pipeline;
    GstElement* feed;
    GstElement* sink;  // the new one
    // Owner whose _sink is replaced under its _sinkLock.
    AudioPlayback* playback;
};

// Builds mixer, convert, PCM caps, echo probe, convert and sink in the pipeline; receive chains
// request their pads from _mixer. Without webrtcechoprobe an identity element passes the audio
// through, so the links stay the same.
AudioPlayback::AudioPlayback(GstElement* pipeline, const AudioEndpoints& endpoints,
                             const QString& probeName)
    : _pipeline(pipeline), _endpoints(endpoints) {
    _mixer = makeElement("audiomixer");
    // The mixer waits up to 20 ms for late inputs before producing output.
    g_object_set(_mixer, "latency", guint64(20 * GST_MSECOND), nullptr);
    GstElement* convert = makeElement("audioconvert");
    GstElement* caps = makeElement("capsfilter");
    GstCaps* c = pcmCaps();
    g_object_set(caps, "caps", c, nullptr);
    gst_caps_unref(c);
    GstElement* probe = hasFactory("webrtcechoprobe")
                            ? makeElement("webrtcechoprobe", probeName.toUtf8().constData())
                            : makeElement("identity");
    _feed = makeElement("audioconvert");
    // An empty id gives the configured speaker bin or the default sink.
    _sink = makeSink(QString());
    gst_bin_add_many(GST_BIN(pipeline), _mixer, convert, caps, probe, _feed, _sink, nullptr);
    linkMany({_mixer, convert, caps, probe, _feed, _sink});
}

AudioPlayback::~AudioPlayback() = default;

// Order: a configured bin for this id, then the one configured speaker bin, then pulsesink set to
// the id when it is non-empty, else autoaudiosink. With a configured speaker, an id without its
// own bin is ignored.
GstElement* AudioPlayback::makeSink(const QString& deviceId) const {
    if (!deviceId.isEmpty() && _endpoints.speakers.contains(deviceId))
        return parseBin(_endpoints.speakers.value(deviceId));
    if (!_endpoints.speaker.isEmpty()) return parseBin(_endpoints.speaker);
    const bool pulse = hasFactory("pulsesink");
    GstElement* sink = makeElement(pulse ? "pulsesink" : "autoaudiosink");
    if (pulse && !deviceId.isEmpty())
        g_object_set(sink, "device", deviceId.toUtf8().constData(), nullptr);
    return sink;
}

// Returns before the swap happens; the swap runs in an idle probe on the feed's src pad once no
// data flows there.
void AudioPlayback::setOutputDevice(const QString& deviceId) {
    GstElement* sink = makeSink(deviceId);
    // Sinks the floating reference, so the new sink lives until the probe hands it to the
    // pipeline, or until the destroy notify drops it when no swap happens.
    gst_object_ref_sink(sink);
    GstPad* feed = gst_element_get_static_pad(_feed, "src");
    // The sink is exchanged between two buffers, so the mixer never meets an unlinked pad.
    auto* swap = new Swap{_pipeline, _feed, sink, this};
    gst_pad_add_probe(feed, GST_PAD_PROBE_TYPE_IDLE, &AudioPlayback::onSwapBlocked, swap,
                      [](gpointer p) {
                          auto* s = static_cast<Swap*>(p);
                          // Null when onSwapBlocked already gave the sink to the pipeline;
                          // otherwise the unused sink is released here.
                          if (s->sink) gst_object_unref(s->sink);
                          delete s;
                      });
    gst_object_unref(feed);
}

GstPadProbeReturn AudioPlayback::onSwapBlocked(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* swap = static_cast<Swap*>(data);
    // A pipeline on its way down (the room leaving) keeps the sink it has.
    if (GST_STATE_TARGET(swap->pipeline) == GST_STATE_NULL &&
        GST_STATE(swap->pipeline) != GST_STATE_NULL)
        return GST_PAD_PROBE_REMOVE;
    AudioPlayback* playback = swap->playback;
    // Held while _sink changes, so code taking the same lock never sees the removed sink.
    QMutexLocker locker(&playback->_sinkLock);
    GstElement* old = playback->_sink;
    gst_element_unlink(swap->feed, old);
    // The old sink goes to NULL before removal so it lets go of its device.
    gst_element_set_state(old, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(swap->pipeline), old);
    // Clearing swap->sink keeps the destroy notify from unreffing a sink the pipeline now owns.
    GstElement* sink = std::exchange(swap->sink, nullptr);
    gst_bin_add(GST_BIN(swap->pipeline), sink);
    gst_object_unref(sink);  // the pipeline holds it now
    if (!gst_element_link(swap->feed, sink))
        qCWarning(lcLiveKit) << "could not link the new output device";
    // Brings the new sink to the pipeline's state, so the feed's next buffer is played.
    gst_element_sync_state_with_parent(sink);
    playback->_sink = sink;
    return GST_PAD_PROBE_REMOVE;
}

// Builds an optional rtpreddec, then rtpopusdepay, opusdec, convert, resample, PCM caps and volume
// for one received pad, and links them to a new mixer sink pad. The volume starts muted at zero,
// so nothing is heard until setGain and setEnabled open it.
AudioReceiveChain::AudioReceiveChain(GstElement* pipeline, GstPad* source, GstElement* mixer,
                                     AudioTap tap)
    : _binding(std::make_shared<Binding>()) {
    _binding->tap = std::move(tap);
    GstCaps* padCaps = gst_pad_get_current_caps(source);
    // Before caps are negotiated, the pad's possible caps supply the encoding and payload type.
    if (!padCaps) padCaps = gst_pad_query_caps(source, nullptr);
    const GstStructure* s = gst_caps_get_structure(padCaps, 0);
    const QString encoding =
        QString::fromUtf8(gst_structure_get_string(s, "encoding-name")).toUpper();
    int pt = -1;
    gst_structure_get_int(s, "payload", &pt);
    gst_caps_unref(padCaps);

    QList<GstElement*> chain;
    // A RED stream is unwrapped first; its payload type tells rtpreddec which packets carry RED.
    if (encoding == QLatin1String("RED")) {
        GstElement* red = makeElement("rtpreddec");
        g_object_set(red, "pt", pt, nullptr);
        chain << red;
    }
    chain << makeElement("rtpopusdepay");
    GstElement* decoder = makeElement("opusdec");
    // Packet-loss concealment; dropLongGaps limits how long a loss it is asked to fill.
    g_object_set(decoder, "plc", TRUE, nullptr);
    GstPad* decoderSink = gst_element_get_static_pad(decoder, "sink");
    gst_pad_add_probe(decoderSink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &dropLongGaps, nullptr,
                      nullptr);
    gst_object_unref(decoderSink);
    chain << decoder << makeElement("audioconvert") << makeElement("audioresample");
    GstElement* caps = makeElement("capsfilter");
    GstCaps* c = pcmCaps();
    g_object_set(caps, "caps", c, nullptr);
    gst_caps_unref(c);
    _volume = makeElement("volume");
    // An extra reference keeps _volume valid for setGain, setEnabled and bind; the destructor
    // drops it.
    gst_object_ref(_volume);
    g_object_set(_volume, "volume", 0.0, "mute", TRUE, nullptr);
    chain << caps << _volume;
    for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline), e);
    for (int i = 1; i < chain.size(); ++i) gst_element_link(chain[i - 1], chain[i]);
    GstPad* sink = gst_element_get_static_pad(chain.first(), "sink");
    if (gst_pad_link(source, sink) != GST_PAD_LINK_OK)
        qCWarning(lcLiveKit) << "could not link a received track";
    gst_object_unref(sink);
    GstPad* volumeSrc = gst_element_get_static_pad(_volume, "src");
    GstPad* mixerSink = gst_element_request_pad_simple(mixer, "sink_%u");
    gst_pad_link(volumeSrc, mixerSink);
    gst_object_unref(mixerSink);
    // The probe owns its own shared_ptr to the binding, deleted with the probe, so the binding
    // outlives this object while the streaming thread may still call onBuffer.
    if (_binding->tap)
        gst_pad_add_probe(volumeSrc, GST_PAD_PROBE_TYPE_BUFFER, &AudioReceiveChain::onBuffer,
                          new std::shared_ptr<Binding>(_binding),
                          [](gpointer p) { delete static_cast<std::shared_ptr<Binding>*>(p); });
    gst_object_unref(volumeSrc);
    // Elements added to a running pipeline take its state only here, once every link is made.
    for (GstElement* e : chain) gst_element_sync_state_with_parent(e);
}

AudioReceiveChain::~AudioReceiveChain() {
    gst_object_unref(_volume);
}

// Runs on the streaming thread for each buffer leaving the volume, so gain and mute are already
// applied. The sample count is bytes over two: a 1920-byte buffer gives 960 samples.
GstPadProbeReturn AudioReceiveChain::onBuffer(GstPad*, GstPadProbeInfo* info, gpointer binding) {
    auto& b = **static_cast<std::shared_ptr<Binding>*>(binding);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        {
            // Held across the call, so release() can wait for a call under way.
            QMutexLocker locker(&b.lock);
            if (!b.sid.isEmpty() && b.tap)
                b.tap(b.sid, reinterpret_cast<const qint16*>(map.data),
                      int(map.size / sizeof(qint16)));
        }
        gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
}

// Also resets the volume to muted at zero, so a reused chain starts silent for its new track.
void AudioReceiveChain::bind(const QString& trackSid) {
    {
        QMutexLocker locker(&_binding->lock);
        _binding->sid = trackSid;
    }
    g_object_set(_volume, "volume", 0.0, "mute", TRUE, nullptr);
}

// Once this returns no tap call is running or can start, since onBuffer checks sid and tap under
// the same lock.
void AudioReceiveChain::release() {
    QMutexLocker locker(&_binding->lock);
    _binding->sid.clear();
    _binding->tap = nullptr;
}

void AudioReceiveChain::setGain(double gain) {
    // Clamped to 0 through 4: 6.0 becomes 4.0, and -1 becomes 0.
    g_object_set(_volume, "volume", std::clamp(gain, 0.0, 4.0), nullptr);
}

void AudioReceiveChain::setEnabled(bool enabled) {
    g_object_set(_volume, "mute", !enabled, nullptr);
}

QString AudioReceiveChain::boundSid() const {
    QMutexLocker locker(&_binding->lock);
    return _binding->sid;
}

namespace {

// A configured source bin for the device, else the one configured microphone bin, which may be
// empty.
QString microphoneSource(const AudioEndpoints& endpoints, const QString& device) {
    return endpoints.microphones.value(device, endpoints.microphone);
}

// The high suppression level of an attached, active filter.
bool strongSuppression(const AudioCaptureOptions& capture) {
    // Only a DspNoiseFilter counts; any other processor, or none, gives false.
    const auto filter = std::dynamic_pointer_cast<DspNoiseFilter>(capture.processor);
    return filter && filter->isActive();
}

}  // namespace

// A key of everything that decides how capture is built; replaceCapture rebuilds only when it
// changes. Device "mic" with no configured source, echo cancellation and noise suppression on, and
// the rest off gives "mic||11000".
QString AudioSendChain::captureSetup(const AudioEndpoints& endpoints,
                                     const AudioCaptureOptions& capture) {
    const QString device = capture.deviceId.value_or(QString());
    return QStringLiteral("%1|%2|%3%4%5%6%7")
        .arg(device, microphoneSource(endpoints, device))
        .arg(int(capture.echoCancellation))
        .arg(int(capture.noiseSuppression))
        .arg(int(capture.autoGainControl))
        .arg(int(capture.highPassFilter))
        .arg(int(strongSuppression(capture)));
}

// Adds source, queue, convert, resample, PCM caps and an optional webrtcdsp to _bin and returns
// them in order. If a link fails it removes them all and throws.
QList<GstElement*> AudioSendChain::addCapture(const AudioEndpoints& endpoints,
                                              const AudioCaptureOptions& capture,
                                              const QString& probeName) {
    const QString device = capture.deviceId.value_or(QString());
    QString source = microphoneSource(endpoints, device);
    bool pulse = false;
    // With no configured source, pulsesrc is used when installed so the chosen device can be set
    // on it; autoaudiosrc ignores the chosen device.
    if (source.isEmpty()) {
        pulse = hasFactory("pulsesrc");
        source = pulse ? QStringLiteral("pulsesrc") : QStringLiteral("autoaudiosrc");
    }
    // The sound server's source is made as an element, not a parsed bin: a bin has no "device"
    // and the chosen microphone would be dropped with a warning.
    QList<GstElement*> chain{pulse ? makeElement("pulsesrc") : parseBin(source)};
    if (pulse && !device.isEmpty())
        g_object_set(chain.first(), "device", device.toUtf8().constData(), nullptr);
    GstElement* caps = makeElement("capsfilter");
    GstCaps* c = pcmCaps();
    g_object_set(caps, "caps", c, nullptr);
    gst_caps_unref(c);
    chain << makeElement("queue") << makeElement("audioconvert") << makeElement("audioresample")
          << caps;
    const bool strong = strongSuppression(capture);
    const bool processing = capture.echoCancellation || capture.noiseSuppression ||
                            capture.autoGainControl || capture.highPassFilter || strong;
    // Without webrtcdsp the audio goes unprocessed even when processing was asked for.
    if (processing && hasFactory("webrtcdsp")) {
        GstElement* dsp = makeElement("webrtcdsp");
        // "probe" names the playback chain's echo probe, whose played audio the echo canceller
        // removes from the capture.
        g_object_set(dsp, "probe", probeName.toUtf8().constData(), "echo-cancel",
                     gboolean(capture.echoCancellation), "noise-suppression",
                     gboolean(capture.noiseSuppression || strong), "gain-control",
                     gboolean(capture.autoGainControl), "high-pass-filter",
                     gboolean(capture.highPassFilter), nullptr);
        // Strong suppression forces noise suppression on above, then raises its level.
        if (strong) gst_util_set_object_arg(G_OBJECT(dsp), "noise-suppression-level", "very-high");
        chain << dsp;
    }
    for (GstElement* e : chain) gst_bin_add(GST_BIN(_bin), e);
    for (int i = 1; i < chain.size(); ++i) {
        if (!gst_element_link(chain[i - 1], chain[i])) {
            for (GstElement* e : chain) gst_bin_remove(GST_BIN(_bin), e);
            throw LiveKitException(QStringLiteral("the microphone chain could not be built"));
        }
    }
    return chain;
}

void AudioSendChain::replaceCapture(const AudioEndpoints& endpoints,
                                    const AudioCaptureOptions& capture, const QString& probeName) {
    if (!_bin) throw LiveKitException(QStringLiteral("the microphone is not capturing"));
    const QString setup = captureSetup(endpoints, capture);
    // Same setup with a capture present: nothing to rebuild.
    if (setup == _captureSetup && !_capture.isEmpty()) return;
    // The old capture stops first, so its device and the echo probe are free for the new one.
    for (GstElement* e : std::as_const(_capture)) gst_element_set_state(e, GST_STATE_NULL);
    // _mute stays in the bin; only the old capture's link into it is cut.
    if (!_capture.isEmpty()) gst_element_unlink(_capture.last(), _mute);
    for (GstElement* e : std::as_const(_capture)) gst_bin_remove(GST_BIN(_bin), e);
    _capture.clear();
    // Cleared before addCapture, which may throw. A failed rebuild leaves an empty capture, which
    // the next call rebuilds even with the same setup.
    _captureSetup.clear();
    _capture = addCapture(endpoints, capture, probeName);
    _captureSetup = setup;
    if (!gst_element_link(_capture.last(), _mute))
        throw LiveKitException(QStringLiteral("the microphone chain could not be built"));
    // Downstream first, so the source's first buffer finds every element playing.
    for (auto it = _capture.crbegin(); it != _capture.crend(); ++it)
        gst_element_sync_state_with_parent(*it);
}

// Builds the capture, then _mute, level, opusenc, rtpopuspay and RTP caps in a bin. It ghosts the
// caps' src pad, adds the bin to the pipeline and links it to a new webrtcbin sink pad. Pipeline
// and webrtc stay referenced for the chain's life, and each failure undoes what was built, then
// throws.
AudioSendChain::AudioSendChain(GstElement* pipeline, GstElement* webrtc,
                               const AudioEndpoints& endpoints, const AudioCaptureOptions& capture,
                               const AudioPublishOptions& publish, const QString& probeName,
                               const QString& streamId)
    : _pipeline(GST_ELEMENT(gst_object_ref(pipeline))),
      _webrtc(GST_ELEMENT(gst_object_ref(webrtc))) {
    _bin = gst_bin_new(nullptr);
    try {
        _capture = addCapture(endpoints, capture, probeName);
        _captureSetup = captureSetup(endpoints, capture);
    } catch (...) {
        gst_object_unref(_bin);
        _bin = nullptr;
        // A throwing constructor runs no destructor, so release drops the pipeline and webrtc
        // references taken above.
        release();
        throw;
    }
    QList<GstElement*> chain{_capture.last()};
    _mute = makeElement("volume");
    GstElement* level = makeElement("level");
    // level attaches each buffer's level as meta instead of posting bus messages.
    g_object_set(level, "post-messages", FALSE, "audio-level-meta", TRUE, nullptr);
    GstElement* encoder = makeElement("opusenc");
    // 32 kb/s when no maximum is given. In-band FEC lets the far decoder rebuild a lost 20 ms
    // frame from the next packet.
    g_object_set(encoder, "bitrate", publish.maxBitrate > 0 ? publish.maxBitrate : 32000, "dtx",
                 gboolean(publish.dtx), "inband-fec", TRUE, "frame-size", 20, nullptr);
    GstElement* pay = makeElement("rtpopuspay");
    // With DTX the encoder marks silence with empty frames; the payloader must drop them, or a
    // muted microphone sends one every 20 ms and the far jitter buffer falls seconds behind.
    // An SSRC of our choosing, in the caps webrtcbin reads, so the offer declares it: LiveKit's
    // server (pion) takes a stream the offer does not declare for a new section without a mid
    // and never publishes the track.
    const guint ssrc = g_random_int();
    g_object_set(pay, "pt", kOpusPt, "auto-header-extension", TRUE, "dtx", gboolean(publish.dtx),
                 "ssrc", ssrc, nullptr);
    GstElement* rtpCaps = makeElement("capsfilter");
    GstCaps* rc = gst_caps_from_string(
        // The audio-level extension with voice activity, as the payloader's extension wants it.
        QStringLiteral(
            "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,encoding-params=(string)2,payload=%1,"
            "ssrc=(uint)%3,extmap-1=(string)<\"\",\"%2\",\"vad=on\">")
            .arg(kOpusPt)
            .arg(kAudioLevelUri)
            .arg(ssrc)
            .toUtf8()
            .constData());
    g_object_set(rtpCaps, "caps", rc, nullptr);
    gst_caps_unref(rc);
    gst_bin_add_many(GST_BIN(_bin), _mute, level, encoder, pay, rtpCaps, nullptr);
    // _mute gets its own reference for setEnabled and replaceCapture; release drops it.
    gst_object_ref(_mute);
    chain << _mute << level << encoder << pay << rtpCaps;
    for (int i = 1; i < chain.size(); ++i) {
        if (!gst_element_link(chain[i - 1], chain[i])) {
            gst_object_unref(_bin);
            _bin = nullptr;
            release();
            throw LiveKitException(QStringLiteral("the microphone chain could not be built"));
        }
    }
    // Taken before the pipeline claims the floating reference on add, so the chain keeps a
    // reference of its own for remove.
    gst_object_ref(_bin);
    GstPad* out = gst_element_get_static_pad(rtpCaps, "src");
    gst_element_add_pad(_bin, gst_ghost_pad_new("src", out));
    gst_object_unref(out);
    gst_bin_add(GST_BIN(pipeline), _bin);

    _webrtcPad = gst_element_request_pad_simple(webrtc, "sink_%u");
    // msid is set only when this webrtcbin's pads have that property.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(_webrtcPad), "msid"))
        g_object_set(_webrtcPad, "msid", streamId.toUtf8().constData(), nullptr);
    GstPad* binSrc = gst_element_get_static_pad(_bin, "src");
    const GstPadLinkReturn linked = gst_pad_link(binSrc, _webrtcPad);
    gst_object_unref(binSrc);
    if (linked != GST_PAD_LINK_OK) {
        // Undoes the bin and pad, then the held references, in the destructor's order.
        remove();
        release();
        throw LiveKitException(QStringLiteral("the microphone could not be connected to WebRTC"));
    }
    if (!gst_element_sync_state_with_parent(_bin)) {
        remove();
        release();
        throw LiveKitException(QStringLiteral("the microphone did not start"));
    }
}

AudioSendChain::~AudioSendChain() {
    remove();
    release();
}

void AudioSendChain::release() {
    // _mute is still null when the constructor failed before making it.
    if (_mute) gst_object_unref(_mute);
    _mute = nullptr;
    gst_object_unref(_webrtc);
    gst_object_unref(_pipeline);
}

void AudioSendChain::setEnabled(bool enabled) {
    _enabled = enabled;
    // Muting keeps the capture running; the volume element outputs silence, which the encoder's
    // DTX, when on, marks as empty frames.
    if (_mute) g_object_set(_mute, "mute", !enabled, nullptr);
}

void AudioSendChain::remove() {
    removeSendBin(_pipeline, _webrtc, _bin, _webrtcPad);
}

}  // namespace livekit

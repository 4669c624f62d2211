#include "media/video_chains.h"

#include <gst/app/gstappsink.h>

#include <vector>

#include "livekit/errors.h"
#include "media/video_adaptation.h"
#include "signal/livekit_log.h"

namespace livekit {

namespace {

constexpr int kVp8Pt = 96;
constexpr int kKeyFrameRequestIntervalMs = 500;

GstElement* capsFilter(const QString& caps) {
    GstElement* filter = makeElement("capsfilter");
    GstCaps* c = gst_caps_from_string(caps.toUtf8().constData());
    g_object_set(filter, "caps", c, nullptr);
    gst_caps_unref(c);
    return filter;
}

GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    auto& relay = *static_cast<std::shared_ptr<FrameRelay>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int width = 0, height = 0;
    gst_structure_get_int(s, "width", &width);
    gst_structure_get_int(s, "height", &height);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (width > 0 && height > 0 && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const int stride = int(map.size / size_t(height));
        if (stride >= width * 4)
            relay->push(QImage(map.data, width, height, stride, QImage::Format_RGB32).copy());
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

}  // namespace

void FrameRelay::push(QImage frame) {
    QMutexLocker locker(&_lock);
    _pending = std::move(frame);
    if (_scheduled) return;
    _scheduled = true;
    // The poster drops the call once its owner is gone, and a relay gone meanwhile is skipped.
    std::weak_ptr<FrameRelay> weak = weak_from_this();
    _poster->post([weak] {
        if (auto relay = weak.lock()) relay->deliver();
    });
}

void FrameRelay::deliver() {
    QImage frame;
    {
        QMutexLocker locker(&_lock);
        frame = std::exchange(_pending, QImage());
        _scheduled = false;
    }
    if (_target && !frame.isNull()) _target(frame);
}

void FrameRelay::setTarget(Target target) {
    _target = std::move(target);
}

GstElement* makeFrameSink(std::shared_ptr<FrameRelay> relay) {
    GstElement* sink = makeElement("appsink");
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
    g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", 1, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onSample;
    gst_app_sink_set_callbacks(
        GST_APP_SINK(sink), &callbacks, new std::shared_ptr<FrameRelay>(std::move(relay)),
        [](gpointer p) { delete static_cast<std::shared_ptr<FrameRelay>*>(p); });
    return sink;
}

QStringList videoDecodeElements(const QString& encodingName) {
    const QString name = encodingName.toUpper();
    QStringList chain;
    if (name == QLatin1String("VP8"))
        chain = {"rtpvp8depay", "vp8dec"};
    else if (name == QLatin1String("VP9"))
        chain = {"rtpvp9depay", "vp9dec"};
    else if (name == QLatin1String("H264"))
        chain = {"rtph264depay", "h264parse", "openh264dec"};
    else if (name == QLatin1String("AV1"))  // the depayloader and decoder of our own plug-ins
        chain = {"rtpav1depay", "av1parse", "dav1ddec"};
    for (const QString& factory : chain)
        if (!hasFactory(factory.toUtf8().constData())) return {};
    return chain;
}

VideoReceiveChain::VideoReceiveChain(GstElement* pipeline, GstPad* source,
                                     std::shared_ptr<FrameRelay> relay)
    : _relay(std::move(relay)) {
    GstCaps* caps = gst_pad_get_current_caps(source);
    const gchar* encoding =
        caps ? gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name") : nullptr;
    const QString encodingName = QString::fromUtf8(encoding ? encoding : "");
    int payload = 96;
    if (caps) gst_structure_get_int(gst_caps_get_structure(caps, 0), "payload", &payload);
    if (caps) gst_caps_unref(caps);
    // Built on webrtcbin's thread, where nothing may throw: every element's plug-in is checked
    // first.
    const QStringList factories = videoDecodeElements(encodingName);
    std::vector<GstElement*> elements;
    if (factories.isEmpty()) {
        qCWarning(lcLiveKit).noquote()
            << "no decoder for received video in"
            << (encodingName.isEmpty() ? QStringLiteral("an unnamed codec") : encodingName)
            << "- its pictures are dropped";
        GstElement* sink = makeElement("fakesink");
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        elements = {sink};
    } else {
        // The depayloaders take dynamic payload types from 96 only; libwebrtc numbers its newer
        // codecs (AV1) from 35. The number is only a name here: the caps are relabelled.
        if (payload < 96 && hasFactory("capssetter")) {
            GstElement* relabel = makeElement("capssetter");
            GstCaps* dynamic = gst_caps_from_string("application/x-rtp,payload=(int)96");
            g_object_set(relabel, "caps", dynamic, nullptr);
            gst_caps_unref(dynamic);
            elements.push_back(relabel);
        }
        for (const QString& factory : factories) {
            GstElement* e = makeElement(factory.toUtf8().constData());
            // A loss that retransmission did not repair shows as a broken picture: the decoder
            // drops it and asks the sender for a new key frame, at most twice a second, as
            // libwebrtc does. The depayloader would ask at every gap it sees, before the
            // decoder knows whether anything is broken, so it does not.
            for (const char* property :
                 {"automatic-request-sync-points", "discard-corrupted-frames"})
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(e), property))
                    g_object_set(e, property, TRUE, nullptr);
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(e), "min-force-key-unit-interval"))
                g_object_set(e, "min-force-key-unit-interval",
                             guint64(kKeyFrameRequestIntervalMs) * GST_MSECOND, nullptr);
            elements.push_back(e);
        }
        elements.push_back(makeElement("videoconvert"));
        elements.push_back(makeFrameSink(_relay));
    }
    for (GstElement* e : elements) gst_bin_add(GST_BIN(pipeline), e);
    for (size_t i = 0; i + 1 < elements.size(); ++i)
        if (!gst_element_link(elements[i], elements[i + 1]))
            qCWarning(lcLiveKit) << "could not build the decoder of a received video track";
    GstPad* sinkPad = gst_element_get_static_pad(elements.front(), "sink");
    if (gst_pad_link(source, sinkPad) != GST_PAD_LINK_OK)
        qCWarning(lcLiveKit) << "could not link a received video track";
    gst_object_unref(sinkPad);
    for (GstElement* e : elements) gst_element_sync_state_with_parent(e);
}

namespace {

// Opens a capture source on its own, before it joins the running pipeline: a device that cannot
// be opened (no camera, a busy one) fails its publish here, whereas an error from inside the
// pipeline would end the whole connection and everything it carries.
void openCaptureOrThrow(GstElement* source) {
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(source, bus);
    const GstStateChangeReturn opened = gst_element_set_state(source, GST_STATE_READY);
    QString why;
    if (opened == GST_STATE_CHANGE_FAILURE) {
        if (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            why = QString::fromUtf8(error ? error->message : "");
            if (error) g_error_free(error);
            gst_message_unref(message);
        }
    }
    gst_element_set_state(source, GST_STATE_NULL);
    gst_element_set_bus(source, nullptr);
    gst_object_unref(bus);
    if (opened != GST_STATE_CHANGE_FAILURE) return;
    gst_object_unref(gst_object_ref_sink(source));
    throw LiveKitException(QStringLiteral("the capture device did not open: %1").arg(why));
}

}  // namespace

VideoSendChain::VideoSendChain(GstElement* pipeline, GstElement* webrtc, const QString& source,
                               const VideoParameters& params, const QString& streamId,
                               std::shared_ptr<FrameRelay> preview, bool adaptToProcessor)
    : _pipeline(GST_ELEMENT(gst_object_ref(pipeline))),
      _webrtc(GST_ELEMENT(gst_object_ref(webrtc))) {
    const int width = params.dimensions.width > 0 ? params.dimensions.width : 1280;
    const int height = params.dimensions.height > 0 ? params.dimensions.height : 720;
    const int fps = params.encoding.maxFramerate > 0 ? params.encoding.maxFramerate : 30;
    const int bitrate = params.encoding.maxBitrate > 0 ? params.encoding.maxBitrate : 1'700'000;
    _bin = gst_bin_new(nullptr);
    try {
        GstElement* src = parseBin(source);
        openCaptureOrThrow(src);
        GstElement* convert = makeElement("videoconvert");
        GstElement* scale = makeElement("videoscale");
        GstElement* rate = makeElement("videorate");
        g_object_set(rate, "drop-only", TRUE, nullptr);
        GstElement* raw =
            capsFilter(QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1,"
                                      "pixel-aspect-ratio=1/1")
                           .arg(width)
                           .arg(height)
                           .arg(fps));
        GstElement* tee = makeElement("tee");
        GstElement* sendQueue = makeElement("queue");
        g_object_set(sendQueue, "max-size-buffers", 2, "leaky", 2, nullptr);
        GstElement* encoder = makeElement("vp8enc");
        // Real time: no look-ahead, a bounded key frame distance so late joiners see a picture.
        // One thread up to 720p: libvpx's worker threads wait for each other by spinning, which
        // tripled the encoder's CPU on a busy machine and cost frames besides. A negative
        // cpu-used lets libvpx raise its speed when a frame runs late, as libwebrtc's -6 does.
        const int threads = width * height > 1280 * 720 ? 2 : 1;
        g_object_set(encoder, "deadline", gint64(1), "cpu-used", -6, "lag-in-frames", 0,
                     "end-usage", 1, "target-bitrate", bitrate, "keyframe-max-dist", fps * 2,
                     "error-resilient", 1, "threads", threads, "static-threshold", 1, nullptr);
        GstElement* pay = makeElement("rtpvp8pay");
        // Declared in the offer through the caps, as the microphone's (see there).
        const guint ssrc = g_random_int();
        g_object_set(pay, "pt", kVp8Pt, "picture-id-mode", 2, "ssrc", ssrc, nullptr);
        GstElement* rtp = capsFilter(QStringLiteral("application/x-rtp,media=video,encoding-name="
                                                    "VP8,clock-rate=90000,payload=%1,ssrc=(uint)%2")
                                         .arg(kVp8Pt)
                                         .arg(ssrc));
        GstElement* previewQueue = makeElement("queue");
        g_object_set(previewQueue, "max-size-buffers", 1, "leaky", 2, nullptr);
        GstElement* previewConvert = makeElement("videoconvert");
        // Nobody showing the preview: its pictures go no further than the tee.
        GstPad* previewIn = gst_element_get_static_pad(previewQueue, "sink");
        gst_pad_add_probe(
            previewIn, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
                const auto& relay = *static_cast<std::shared_ptr<FrameRelay>*>(data);
                return relay->wanted() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
            },
            new std::shared_ptr<FrameRelay>(preview),
            [](gpointer p) { delete static_cast<std::shared_ptr<FrameRelay>*>(p); });
        gst_object_unref(previewIn);
        GstElement* previewSink = makeFrameSink(std::move(preview));
        gst_bin_add_many(GST_BIN(_bin), src, convert, scale, rate, raw, tee, sendQueue, encoder,
                         pay, rtp, previewQueue, previewConvert, previewSink, nullptr);
        if (adaptToProcessor) {
            // A camera keeps its frame rate on a busy machine by sending a smaller picture; the
            // preview keeps the full one. At full size the scaler passes pictures through.
            GstElement* sendScale = makeElement("videoscale");
            GstElement* sendSize =
                capsFilter(QStringLiteral("video/x-raw,width=%1,height=%2,pixel-aspect-ratio=1/1")
                               .arg(width)
                               .arg(height));
            gst_bin_add_many(GST_BIN(_bin), sendScale, sendSize, nullptr);
            linkMany({src, convert, scale, rate, raw, tee, sendQueue, sendScale, sendSize, encoder,
                      pay, rtp});
            attachSendAdaptation(sendQueue, sendSize, encoder, {width, height}, fps);
        } else {
            linkMany({src, convert, scale, rate, raw, tee, sendQueue, encoder, pay, rtp});
        }
        linkMany({tee, previewQueue, previewConvert, previewSink});
        // Paused: nothing goes past the tee to the encoder. Counted: what the encoder made.
        GstPad* sendIn = gst_element_get_static_pad(sendQueue, "sink");
        gst_pad_add_probe(
            sendIn, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
                const auto& state = *static_cast<std::shared_ptr<State>*>(data);
                return state->sending ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
            },
            new std::shared_ptr<State>(_state),
            [](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); });
        gst_object_unref(sendIn);
        GstPad* encoded = gst_element_get_static_pad(encoder, "src");
        gst_pad_add_probe(
            encoded, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer data) {
                const auto& state = *static_cast<std::shared_ptr<State>*>(data);
                ++state->encoded;
                return GST_PAD_PROBE_OK;
            },
            new std::shared_ptr<State>(_state),
            [](gpointer p) { delete static_cast<std::shared_ptr<State>*>(p); });
        gst_object_unref(encoded);
        GstPad* out = gst_element_get_static_pad(rtp, "src");
        gst_element_add_pad(_bin, gst_ghost_pad_new("src", out));
        gst_object_unref(out);
    } catch (...) {
        gst_object_unref(_bin);
        _bin = nullptr;
        gst_object_unref(_webrtc);
        gst_object_unref(_pipeline);
        throw;
    }
    gst_object_ref(_bin);
    gst_bin_add(GST_BIN(pipeline), _bin);
    _webrtcPad = gst_element_request_pad_simple(webrtc, "sink_%u");
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(_webrtcPad), "msid"))
        g_object_set(_webrtcPad, "msid", streamId.toUtf8().constData(), nullptr);
    GstPad* binSrc = gst_element_get_static_pad(_bin, "src");
    const GstPadLinkReturn linked = gst_pad_link(binSrc, _webrtcPad);
    gst_object_unref(binSrc);
    if (linked != GST_PAD_LINK_OK || !gst_element_sync_state_with_parent(_bin)) {
        remove();
        gst_object_unref(_webrtc);
        gst_object_unref(_pipeline);
        throw LiveKitException(
            QStringLiteral("the video capture could not be connected to WebRTC"));
    }
}

VideoSendChain::~VideoSendChain() {
    remove();
    gst_object_unref(_webrtc);
    gst_object_unref(_pipeline);
}

void VideoSendChain::remove() {
    removeSendBin(_pipeline, _webrtc, _bin, _webrtcPad);
}

}  // namespace livekit

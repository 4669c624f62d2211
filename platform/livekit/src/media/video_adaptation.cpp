#include "media/video_adaptation.h"

#include <time.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "signal/livekit_log.h"

namespace livekit {

namespace {

// The encoder busy for more than this share of the time cannot keep up once anything else
// wants the processor; below the lower share a step up (about 1.8 times the pixels) still fits.
constexpr double kOveruseShare = 0.85;
constexpr double kUnderuseShare = 0.42;
constexpr int kOveruseWindows = 2;
constexpr int kFirstHoldWindows = 10;
constexpr int kLongestHoldWindows = 160;
// A step down this soon after a step up takes it back: the next step up waits twice as long.
constexpr int kTakeBackWindows = 30;
// Pictures this far below the camera's rate, with the encoder waiting this much longer than
// it computes: the whole chain is short of processor, not only the encoder.
constexpr double kLateShare = 0.9;
constexpr double kWaitingRatio = 1.5;
constexpr int kSmallestPixels = 320 * 180;
constexpr int kSlowestFramerate = 10;
constexpr gint64 kWindowUs = 1'000'000;

int evenDown(int v) {
    return std::max(2, v & ~1);
}

}  // namespace

VideoSendAdaptation::VideoSendAdaptation(VideoDimensions full, int maxFramerate)
    : _holdWindows(kFirstHoldWindows) {
    static constexpr int kScales[][2] = {{1, 1}, {3, 4}, {1, 2}, {3, 8}, {1, 4}, {3, 16}, {1, 8}};
    for (const auto& scale : kScales) {
        const VideoDimensions size{evenDown(full.width * scale[0] / scale[1]),
                                   evenDown(full.height * scale[0] / scale[1])};
        if (!_steps.empty() && size.width * size.height < kSmallestPixels) break;
        _steps.push_back({size, maxFramerate});
    }
    const VideoDimensions smallest = _steps.back().size;
    static constexpr int kRates[][2] = {{2, 3}, {1, 2}, {1, 3}};
    for (const auto& rate : kRates) {
        const int fps = maxFramerate * rate[0] / rate[1];
        if (fps < kSlowestFramerate) break;
        _steps.push_back({smallest, fps});
    }
}

VideoDimensions VideoSendAdaptation::dimensions() const {
    return _steps[size_t(_level)].size;
}
int VideoSendAdaptation::framerate() const {
    return _steps[size_t(_level)].framerate;
}

bool VideoSendAdaptation::update(const SendWindow& window) {
    if (window.seconds <= 0 || window.framesIn <= 0)
        return false;  // nothing offered: nothing learnt
    // The window of a change is the encoder's restart (and a key frame): not the new load.
    if (std::exchange(_settling, false)) return false;
    if (_windowsSinceUp >= 0) ++_windowsSinceUp;
    const double busy = window.encodeSeconds / window.seconds;
    const bool dropping = window.framesDropped > std::max(1, window.framesIn / 10);
    const bool starved = window.framesIn < kLateShare * window.expectedFrames &&
                         window.encodeSeconds > kWaitingRatio * window.encodeCpuSeconds;
    if (busy > kOveruseShare || dropping || starved) {
        _underused = 0;
        if (++_overused < kOveruseWindows || _level + 1 >= levels()) return false;
        _overused = 0;
        if (_windowsSinceUp >= 0 && _windowsSinceUp <= kTakeBackWindows)
            _holdWindows = std::min(kLongestHoldWindows, _holdWindows * 2);
        _windowsSinceUp = -1;
        ++_level;
        _settling = true;
        return true;
    }
    _overused = 0;
    // A camera's own low rate (a dark room) with the encoder at ease is room enough.
    if (busy >= kUnderuseShare || window.framesDropped > 0) {
        _underused = 0;
        return false;
    }
    if (++_underused < _holdWindows || _level == 0) return false;
    _underused = 0;
    _windowsSinceUp = 0;
    --_level;
    _settling = true;
    return true;
}

namespace {

// What the probes of one sending chain share. The queue's input runs on the capture's thread;
// everything else on the queue's (the encoder works in the thread that pushes into it).
struct SendAdaptationProbes {
    SendAdaptationProbes(GstElement* filter, VideoDimensions full, int fps)
        : adaptation(full, fps),
          sizeFilter(GST_ELEMENT(gst_object_ref(filter))),
          maxFramerate(fps) {}
    ~SendAdaptationProbes() { gst_object_unref(sizeFilter); }

    VideoSendAdaptation adaptation;
    GstElement* sizeFilter;
    const int maxFramerate;
    std::atomic<int> framesIn{0};
    int framesOut = 0;
    gint64 windowStartUs = 0;
    gint64 encodeUs = 0;
    gint64 encodeStartUs = -1;
    gint64 encodeCpuNs = 0;
    gint64 encodeCpuStartNs = 0;
    GstClockTime lastSentPts = GST_CLOCK_TIME_NONE;

    void evaluate(gint64 now) {
        if (windowStartUs == 0) windowStartUs = now;
        if (now - windowStartUs < kWindowUs) return;
        SendWindow window;
        window.seconds = double(now - windowStartUs) / 1e6;
        window.framesIn = framesIn.exchange(0);
        window.framesDropped = std::max(0, window.framesIn - framesOut);
        window.encodeSeconds = double(encodeUs) / 1e6;
        window.encodeCpuSeconds = double(encodeCpuNs) / 1e9;
        window.expectedFrames = int(window.seconds * maxFramerate);
        framesOut = 0;
        encodeUs = 0;
        encodeCpuNs = 0;
        windowStartUs = now;
        if (!adaptation.update(window)) return;
        const VideoDimensions size = adaptation.dimensions();
        qCDebug(lcLiveKit) << "camera sent at" << size.width << "x" << size.height
                           << adaptation.framerate() << "fps; encoder busy"
                           << window.encodeSeconds / window.seconds << "dropped"
                           << window.framesDropped << "of" << window.framesIn;
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, size.width,
                                            "height", G_TYPE_INT, size.height, "pixel-aspect-ratio",
                                            GST_TYPE_FRACTION, 1, 1, nullptr);
        g_object_set(sizeFilter, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }

    // Below the camera's own rate, pictures are left out evenly, before they are scaled.
    bool keep(GstClockTime pts) {
        const int fps = adaptation.framerate();
        if (fps >= maxFramerate || !GST_CLOCK_TIME_IS_VALID(pts)) return true;
        // A tenth of slack for the capture's jitter.
        const GstClockTime interval = GST_SECOND * 9 / (10 * guint64(fps));
        if (GST_CLOCK_TIME_IS_VALID(lastSentPts) && pts >= lastSentPts &&
            pts - lastSentPts < interval)
            return false;
        lastSentPts = pts;
        return true;
    }
};

using SharedProbes = std::shared_ptr<SendAdaptationProbes>;

void addSendProbe(GstElement* element, const char* pad, GstPadProbeCallback callback,
                  const SharedProbes& probes) {
    GstPad* p = gst_element_get_static_pad(element, pad);
    gst_pad_add_probe(p, GST_PAD_PROBE_TYPE_BUFFER, callback, new SharedProbes(probes),
                      [](gpointer data) { delete static_cast<SharedProbes*>(data); });
    gst_object_unref(p);
}

// The calling thread's time on a processor: the encoder runs in the thread that feeds it.
gint64 threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return gint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

SendAdaptationProbes& probesOf(gpointer data) {
    return **static_cast<SharedProbes*>(data);
}

}  // namespace

void attachSendAdaptation(GstElement* queue, GstElement* sizeFilter, GstElement* encoder,
                          VideoDimensions full, int maxFramerate) {
    auto probes = std::make_shared<SendAdaptationProbes>(sizeFilter, full, maxFramerate);
    addSendProbe(
        queue, "sink",
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            probesOf(data).framesIn.fetch_add(1, std::memory_order_relaxed);
            return GST_PAD_PROBE_OK;
        },
        probes);
    addSendProbe(
        queue, "src",
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            SendAdaptationProbes& p = probesOf(data);
            ++p.framesOut;
            p.evaluate(g_get_monotonic_time());
            return p.keep(GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info))) ? GST_PAD_PROBE_OK
                                                                           : GST_PAD_PROBE_DROP;
        },
        probes);
    // A new size renegotiates the scaler's output only: its request must not travel on to the
    // capture, whose renegotiation (a new buffer pool, the tee's other branch asked again) held
    // the pictures up for seconds on a busy machine.
    GstPad* queueOut = gst_element_get_static_pad(queue, "src");
    gst_pad_add_probe(
        queueOut, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer) {
            return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_RECONFIGURE
                       ? GST_PAD_PROBE_DROP
                       : GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    gst_object_unref(queueOut);
    addSendProbe(
        encoder, "sink",
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            SendAdaptationProbes& p = probesOf(data);
            p.encodeStartUs = g_get_monotonic_time();
            p.encodeCpuStartNs = threadCpuNs();
            return GST_PAD_PROBE_OK;
        },
        probes);
    addSendProbe(
        encoder, "src",
        [](GstPad*, GstPadProbeInfo*, gpointer data) {
            SendAdaptationProbes& p = probesOf(data);
            if (p.encodeStartUs < 0) return GST_PAD_PROBE_OK;
            p.encodeUs += g_get_monotonic_time() - std::exchange(p.encodeStartUs, -1);
            p.encodeCpuNs += threadCpuNs() - p.encodeCpuStartNs;
            return GST_PAD_PROBE_OK;
        },
        probes);
}

}  // namespace livekit

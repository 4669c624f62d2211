#include "media/noise_filter.h"

#include "media/gst_support.h"

namespace livekit {

QCoro::Task<void> DspNoiseFilter::setBypass(bool bypass) {
    const bool was = isActive();
    _bypassed = bypass;
    if (was != isActive() && _changed) _changed();
    co_return;
}

QCoro::Task<void> DspNoiseFilter::dispose() {
    const bool was = isActive();
    _disposed = true;
    auto changed = std::exchange(_changed, nullptr);
    if (was && changed) changed();
    co_return;
}

NoiseFilterProcessor::Factory dspNoiseFilterFactory() {
    if (!ensureGStreamer() || !hasFactory("webrtcdsp")) return {};
    return [] {
        return std::make_shared<DspNoiseFilter>();
    };
}

void installDspNoiseFilter() {
    // GStreamer (its plug-in registry) is loaded when a screen first asks, not at start-up.
    NoiseFilterProcessor::setFactoryResolver(dspNoiseFilterFactory);
}

}  // namespace livekit

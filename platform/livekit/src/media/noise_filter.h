#pragma once

#include <functional>
#include <memory>

#include "livekit/noise_filter_processor.h"

namespace livekit {

// The stronger suppression offered in place of the built-in one: webrtcdsp's noise suppression
// at its highest level ("very-high"; the built-in one runs at "moderate"). It lives in the
// microphone's capture chain, so a change of bypass rebuilds that capture.
class DspNoiseFilter final : public NoiseFilterProcessor {
  public:
    QCoro::Task<void> setBypass(bool bypass) override;
    bool isBypassed() const override { return _bypassed; }
    QCoro::Task<void> dispose() override;

    // Whether a capture made now suppresses at the high level.
    bool isActive() const { return !_bypassed && !_disposed; }
    // Called when isActive() changes; the track it is attached to sets it.
    void setChangeHandler(std::function<void()> handler) { _changed = std::move(handler); }

  private:
    bool _bypassed = false;
    bool _disposed = false;
    std::function<void()> _changed;
};

// The processor's factory when GStreamer has webrtcdsp, else none; loads GStreamer.
NoiseFilterProcessor::Factory dspNoiseFilterFactory();
// Installs the factory, decided when support is first asked about.
void installDspNoiseFilter();

}  // namespace livekit

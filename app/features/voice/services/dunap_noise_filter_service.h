#pragma once

#include <QCoroTask>
#include <memory>

#include "livekit/noise_filter_processor.h"

// Holds the process's one noise-filter processor between a join (or switching suppression
// on) and the room clean-up (or switching it off).
class DunapNoiseFilterService {
  public:
    static QCoro::Task<std::shared_ptr<livekit::NoiseFilterProcessor>> createProcessor();
    static QCoro::Task<void> setBypass(bool bypass);
    static QCoro::Task<void> disposeProcessor();
    static std::shared_ptr<livekit::NoiseFilterProcessor> processor() { return _processor; }
    static void resetForTesting() { _processor.reset(); }

  private:
    static inline std::shared_ptr<livekit::NoiseFilterProcessor> _processor;
};

#pragma once

#include <QCoroTask>
#include <memory>

#include "livekit/noise_filter_processor.h"

// The platform's noise filter: a new processor where the media layer has one, else none.
QCoro::Task<std::shared_ptr<livekit::NoiseFilterProcessor>> createPlatformNoiseFilterProcessor();
// Sets the bypass of a processor; none is ignored.
QCoro::Task<void> setPlatformNoiseFilterBypass(
    std::shared_ptr<livekit::NoiseFilterProcessor> processor, bool bypass);

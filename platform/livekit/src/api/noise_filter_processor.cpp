#include "livekit/noise_filter_processor.h"

namespace livekit {

namespace {

NoiseFilterProcessor::Factory& installedFactory() {
    static NoiseFilterProcessor::Factory factory;
    return factory;
}

}  // namespace

bool NoiseFilterProcessor::isSupported() {
    return static_cast<bool>(installedFactory());
}

std::shared_ptr<NoiseFilterProcessor> NoiseFilterProcessor::create() {
    const auto& factory = installedFactory();
    return factory ? factory() : nullptr;
}

void NoiseFilterProcessor::setFactory(Factory factory) {
    installedFactory() = std::move(factory);
}

}  // namespace livekit

#include "livekit/noise_filter_processor.h"

#include <utility>

namespace livekit {

namespace {

std::function<NoiseFilterProcessor::Factory()>& pendingResolver() {
    static std::function<NoiseFilterProcessor::Factory()> resolve;
    return resolve;
}

NoiseFilterProcessor::Factory& installedFactory() {
    static NoiseFilterProcessor::Factory factory;
    if (auto resolve = std::exchange(pendingResolver(), nullptr)) factory = resolve();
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
    pendingResolver() = nullptr;
    installedFactory() = std::move(factory);
}

void NoiseFilterProcessor::setFactoryResolver(std::function<Factory()> resolve) {
    setFactory({});
    pendingResolver() = std::move(resolve);
}

}  // namespace livekit

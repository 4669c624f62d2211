#include "features/voice/services/dunap_noise_filter_service.h"

#include <QDebug>

#include "core/utils/errors.h"
#include "features/voice/services/dunap_noise_filter_stub.h"

QCoro::Task<std::shared_ptr<livekit::NoiseFilterProcessor>> DunapNoiseFilterService::createProcessor() {
    auto result = co_await createPlatformNoiseFilterProcessor();
    if (result)
        _processor = result;
    co_return result;
}

QCoro::Task<void> DunapNoiseFilterService::setBypass(bool bypass) {
    auto setting = setPlatformNoiseFilterBypass(_processor, bypass);
    co_await std::move(setting);
}

QCoro::Task<void> DunapNoiseFilterService::disposeProcessor() {
    auto processor = _processor;
    if (!processor)
        co_return;
    try {
        co_await processor->dispose();
    } catch (...) {
        qDebug().noquote() << QStringLiteral("DunapNoiseFilterService: Error disposing processor: ") +
                                  currentExceptionText();
    }
    if (_processor == processor)
        _processor.reset();
}

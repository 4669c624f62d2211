/*
 * Keeps the one shared processor in a static slot: createProcessor stores only a non-null result,
 * setBypass acts on whatever is held, and disposeProcessor releases it.
 */
#include "features/voice/services/dunap_noise_filter_service.h"

#include <QDebug>

#include "core/utils/attempt.h"
#include "features/voice/services/dunap_noise_filter_stub.h"

QCoro::Task<std::shared_ptr<livekit::NoiseFilterProcessor>>
DunapNoiseFilterService::createProcessor() {
    auto result = co_await createPlatformNoiseFilterProcessor();
    if (result) _processor = result;
    co_return result;
}

QCoro::Task<void> DunapNoiseFilterService::setBypass(bool bypass) {
    auto setting = setPlatformNoiseFilterBypass(_processor, bypass);
    co_await std::move(setting);
}

QCoro::Task<void> DunapNoiseFilterService::disposeProcessor() {
    // The local copy keeps the processor alive across the await, and the slot is cleared
    // afterwards only if it still holds that same one, so a processor created meanwhile stays.
    auto processor = _processor;
    if (!processor) co_return;
    const auto disposed = co_await attempt(processor->dispose());
    if (!disposed)
        qDebug().noquote() << QStringLiteral(
                                  "DunapNoiseFilterService: Error disposing processor: ") +
                                  disposed.error();
    if (_processor == processor) _processor.reset();
}

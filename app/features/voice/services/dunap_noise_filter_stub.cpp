/*
 * Wraps the media layer's noise filter. Creation first resolves support away from the UI thread,
 * then returns a new processor or null, and logs any thrown error instead of passing it on. Bypass
 * changes skip a null processor and log a failed call.
 */
#include "features/voice/services/dunap_noise_filter_stub.h"

#include <QDebug>

#include "core/utils/attempt.h"
#include "core/utils/errors.h"

QCoro::Task<std::shared_ptr<livekit::NoiseFilterProcessor>> createPlatformNoiseFilterProcessor() {
    try {
        // Whether the platform has one may load the media framework: not on the UI thread.
        auto resolving = livekit::NoiseFilterProcessor::resolveOffUiThread();
        co_await std::move(resolving);
        if (livekit::NoiseFilterProcessor::isSupported())
            co_return livekit::NoiseFilterProcessor::create();
    } catch (...) {
        qDebug().noquote()
            << QStringLiteral("DunapNoiseFilterService: Error initializing native noise filter: ") +
                   currentExceptionText();
    }
    // Reached when the platform has no filter or creation threw; callers then get a null pointer.
    co_return std::shared_ptr<livekit::NoiseFilterProcessor>();
}

QCoro::Task<void> setPlatformNoiseFilterBypass(
    std::shared_ptr<livekit::NoiseFilterProcessor> processor, bool bypass) {
    if (!processor) co_return;
    const auto set = co_await attempt(processor->setBypass(bypass));
    if (!set)
        qDebug().noquote() << QStringLiteral("DunapNoiseFilterService: Error setting bypass: ") +
                                  set.error();
}

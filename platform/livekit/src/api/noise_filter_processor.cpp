/*
 * Holds one process-wide noise filter factory, set directly or produced by a resolver that runs
 * once. installedFactory() runs and consumes any pending resolver before it returns, so
 * isSupported and create resolve on the calling thread unless resolveOffUiThread has already taken
 * the resolver to a pool thread. setFactory and setFactoryResolver each clear what the other set.
 */
#include "livekit/noise_filter_processor.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <utility>

namespace livekit {

namespace {

std::function<NoiseFilterProcessor::Factory()>& pendingResolver() {
    static std::function<NoiseFilterProcessor::Factory()> resolve;
    return resolve;
}

NoiseFilterProcessor::Factory& installedFactory() {
    static NoiseFilterProcessor::Factory factory;
    // The resolver is taken out before it runs, so it runs at most once; later reads return the
    // stored factory.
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
    // Drops the current factory so the next read runs the new resolver instead of returning the
    // old factory.
    setFactory({});
    pendingResolver() = std::move(resolve);
}

QCoro::Task<void> NoiseFilterProcessor::resolveOffUiThread() {
    // Taken before the pool runs it, so a read of the factory meanwhile does not run the same
    // resolver again; that read sees the still-empty factory.
    auto resolve = std::exchange(pendingResolver(), nullptr);
    if (!resolve) co_return;
    auto promise = std::make_shared<QPromise<Factory>>();
    QFuture<Factory> resolved = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, resolve] {
        promise->addResult(resolve());
        promise->finish();
    });
    // Resumes once the pool task has added its result and finished the promise.
    Factory factory = co_await resolved;
    // A factory installed meanwhile (tests) wins.
    if (!installedFactory()) installedFactory() = std::move(factory);
}

}  // namespace livekit

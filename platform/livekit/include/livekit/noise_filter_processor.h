#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>

namespace livekit {

// A noise-suppression stage attached to a local microphone track in place of the built-in
// suppression. Whether one exists depends on the platform: the media layer that has one
// installs its factory (or a resolver of it) once at start-up; without a factory isSupported()
// answers false.
class NoiseFilterProcessor {
  public:
    using Factory = std::function<std::shared_ptr<NoiseFilterProcessor>()>;

    virtual ~NoiseFilterProcessor() = default;

    virtual QCoro::Task<void> setBypass(bool bypass) = 0;
    virtual bool isBypassed() const = 0;
    // Frees the processing resources; the processor is not used again afterwards.
    virtual QCoro::Task<void> dispose() = 0;

    static bool isSupported();
    // A new processor, or null when the platform has none.
    static std::shared_ptr<NoiseFilterProcessor> create();
    // Installed by the media layer (and by tests); an empty factory removes support again.
    static void setFactory(Factory factory);
    // The same, decided when support is first asked about: `resolve` runs once then and gives
    // the factory (or none), so start-up need not load the media framework to know.
    static void setFactoryResolver(std::function<Factory()> resolve);
    // Runs a pending resolver on a worker thread (it may load the media framework, which takes
    // too long for the UI thread); isSupported() answers at once afterwards.
    static QCoro::Task<void> resolveOffUiThread();
};

}  // namespace livekit

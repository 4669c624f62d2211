#pragma once

#include <memory>

#include "dunap/engine/binary_messenger.h"
#include "dunap/engine/method_channel.h"
#include "dunap/host/ducking_backend.h"

namespace dunap::host {

// The host side of "dunap/windows_audio": "optOutDucking" answers the backend's bool.
class WindowsAudioChannel {
  public:
    static constexpr const char* channelName = "dunap/windows_audio";

    WindowsAudioChannel() = default;
    ~WindowsAudioChannel();
    WindowsAudioChannel(const WindowsAudioChannel&) = delete;
    WindowsAudioChannel& operator=(const WindowsAudioChannel&) = delete;

    // Nothing happens without a messenger. Without a backend the opt-out answers false.
    void Initialize(engine::BinaryMessenger* messenger, DuckingBackend* ducking);
    void HandleMethodCall(const engine::MethodCall& call,
                          std::unique_ptr<engine::MethodResult> result);

  private:
    DuckingBackend* _ducking = nullptr;
    std::unique_ptr<engine::MethodChannel> _channel;
};

}  // namespace dunap::host

/*
 * Binds the "dunap/windows_audio" channel to a ducking backend: Initialize installs a handler that
 * forwards each call to HandleMethodCall, and the destructor detaches that handler before the
 * channel goes, so no call reaches a destroyed object.
 */
#include "dunap/host/windows_audio_channel.h"

namespace dunap::host {

WindowsAudioChannel::~WindowsAudioChannel() {
    if (_channel) {
        _channel->setMethodCallHandler(nullptr);
        _channel.reset();
    }
}

void WindowsAudioChannel::Initialize(engine::BinaryMessenger* messenger, DuckingBackend* ducking) {
    if (!messenger) return;
    _ducking = ducking;
    // A second Initialize first detaches the previous channel's handler, which also captures this
    // object.
    if (_channel) _channel->setMethodCallHandler(nullptr);
    _channel = std::make_unique<engine::MethodChannel>(messenger, channelName);
    _channel->setMethodCallHandler(
        [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            HandleMethodCall(call, std::move(result));
        });
}

void WindowsAudioChannel::HandleMethodCall(const engine::MethodCall& call,
                                           std::unique_ptr<engine::MethodResult> result) {
    if (call.method == "optOutDucking") {
        result->Success(_ducking ? _ducking->OptOutDucking() : false);
        return;
    }
    result->NotImplemented();
}

}  // namespace dunap::host

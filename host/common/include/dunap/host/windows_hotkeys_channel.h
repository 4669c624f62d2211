#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "dunap/engine/binary_messenger.h"
#include "dunap/engine/method_channel.h"
#include "dunap/host/hotkey_backend.h"

namespace dunap::host {

// The host side of "dunap/windows_hotkeys": registers the application's global hotkeys,
// remembers their ids and reports presses back as "onHotKeyPressed".
class WindowsHotkeysChannel {
  public:
    static constexpr const char* channelName = "dunap/windows_hotkeys";
    // The error a registration gets where the session has no global hotkeys at all, so the
    // application can tell it from a combination that is taken (a false answer).
    static constexpr const char* unavailableCode = "UNAVAILABLE";
    static constexpr const char* unavailableMessage =
        "Global hotkeys are not available in this session";
    // The error a registration gets for a key this keyboard does not have.
    static constexpr const char* keyUnavailableCode = "KEY_UNAVAILABLE";
    static constexpr const char* keyUnavailableMessage = "No key of this keyboard is this key";

    WindowsHotkeysChannel() = default;
    // Unregisters every remembered id, then removes the channel's handler.
    ~WindowsHotkeysChannel();
    WindowsHotkeysChannel(const WindowsHotkeysChannel&) = delete;
    WindowsHotkeysChannel& operator=(const WindowsHotkeysChannel&) = delete;

    // `backend` stands for the main window; nothing happens when either is absent.
    void Initialize(HotkeyBackend* backend, engine::BinaryMessenger* messenger);
    void HandleMethodCall(const engine::MethodCall& call,
                          std::unique_ptr<engine::MethodResult> result);
    // A press of the hotkey registered under `id`; passed on whatever the id.
    void OnHotKey(int32_t id);
    void Unregister(int32_t id);
    void UnregisterAll();

    const std::unordered_set<int32_t>& registeredIds() const { return _registeredIds; }

  private:
    HotkeyBackend* _backend = nullptr;  // the window that owns the hotkeys
    std::unordered_set<int32_t> _registeredIds;
    std::unique_ptr<engine::MethodChannel> _channel;
};

// The integer under the text key `key`: a 32-bit value as it is, a 64-bit one by its low
// 32 bits; anything else, or no such key, gives `defaultValue`.
int32_t ReadIntArgument(const engine::EncodableMap& arguments, const std::string& key,
                        int32_t defaultValue);

}  // namespace dunap::host

/*
 * Keeps the application's global hotkeys on one backend. HandleMethodCall reads integer arguments
 * through ReadIntArgument and asks the backend to register or unregister. Each accepted id is
 * recorded in _registeredIds, so UnregisterAll and the destructor can release it. Presses come in
 * through OnHotKey and go back out over the same channel. Initialize needs both a backend and a
 * messenger; without them no call is answered.
 */
#include "dunap/host/windows_hotkeys_channel.h"

namespace dunap::host {

using engine::EncodableMap;
using engine::EncodableValue;

namespace {
const char* const invalidArgsCode = "INVALID_ARGS";
const char* const invalidArgsMessage = "Expected map arguments";
}  // namespace

int32_t ReadIntArgument(const EncodableMap& arguments, const std::string& key,
                        int32_t defaultValue) {
    const EncodableValue* value = engine::findInMap(arguments, EncodableValue(key));
    if (!value) return defaultValue;
    if (const auto* v = value->as<int32_t>()) return *v;
    // A 64-bit value keeps only its low 32 bits: 0x100000005 gives 5, and 0xFFFFFFFF gives -1.
    if (const auto* v = value->as<int64_t>())
        return static_cast<int32_t>(static_cast<uint32_t>(*v));
    return defaultValue;
}

WindowsHotkeysChannel::~WindowsHotkeysChannel() {
    UnregisterAll();
    if (_channel) {
        _channel->setMethodCallHandler(nullptr);
        _channel.reset();
    }
    _backend = nullptr;
}

void WindowsHotkeysChannel::Initialize(HotkeyBackend* backend, engine::BinaryMessenger* messenger) {
    if (!backend || !messenger) return;
    _backend = backend;
    // The old channel's handler points at this object too.
    if (_channel) _channel->setMethodCallHandler(nullptr);
    _channel = std::make_unique<engine::MethodChannel>(messenger, channelName);
    _channel->setMethodCallHandler(
        [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
            HandleMethodCall(call, std::move(result));
        });
}

void WindowsHotkeysChannel::HandleMethodCall(const engine::MethodCall& call,
                                             std::unique_ptr<engine::MethodResult> result) {
    const auto* arguments = call.arguments.as<EncodableMap>();
    if (call.method == "registerHotKey") {
        if (!arguments) {
            result->Error(invalidArgsCode, invalidArgsMessage);
            return;
        }
        const int32_t id = ReadIntArgument(*arguments, "id", 0);
        const int32_t modifiers = ReadIntArgument(*arguments, "modifiers", 0);
        const int32_t vk = ReadIntArgument(*arguments, "vk", 0);
        // This is checked before the argument test, so a session without global hotkeys reports
        // UNAVAILABLE even for an id of 0.
        if (_backend && !_backend->IsAvailable()) {
            result->Error(unavailableCode, unavailableMessage);
            return;
        }
        if (!_backend || id <= 0 || vk == 0) {
            result->Success(false);
            return;
        }
        // Any earlier registration under this id is released first, so registering an id again
        // replaces its combination; a key the keyboard lacks therefore still drops the old one.
        Unregister(id);
        if (!_backend->HasKey(static_cast<uint32_t>(vk))) {
            result->Error(keyUnavailableCode, keyUnavailableMessage);
            return;
        }
        // ModNoRepeat is added to whatever modifiers arrive, so the application's own bits cannot
        // leave it out.
        const bool accepted = _backend->RegisterHotKey(
            id, static_cast<uint32_t>(modifiers) | ModNoRepeat, static_cast<uint32_t>(vk));
        if (accepted) _registeredIds.insert(id);
        result->Success(accepted);
        return;
    }
    if (call.method == "unregisterHotKey") {
        if (!arguments) {
            result->Error(invalidArgsCode, invalidArgsMessage);
            return;
        }
        // Answers true whether or not the id was registered; a missing id reads as 0.
        Unregister(ReadIntArgument(*arguments, "id", 0));
        result->Success(true);
        return;
    }
    if (call.method == "unregisterAllHotKeys") {
        UnregisterAll();
        result->Success(true);
        return;
    }
    result->NotImplemented();
}

void WindowsHotkeysChannel::OnHotKey(int32_t id) {
    // When Initialize was skipped there is no channel, and the press is dropped.
    if (_channel) _channel->invokeMethod("onHotKeyPressed", EncodableValue(id));
}

void WindowsHotkeysChannel::Unregister(int32_t id) {
    if (_backend) _backend->UnregisterHotKey(id);
    _registeredIds.erase(id);
}

void WindowsHotkeysChannel::UnregisterAll() {
    if (_backend) {
        for (int32_t id : _registeredIds) _backend->UnregisterHotKey(id);
    }
    _registeredIds.clear();
}

}  // namespace dunap::host

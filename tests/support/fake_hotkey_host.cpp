/*
 * Implements the host end of the hotkey channel. The constructor installs one handler that records
 * each call in `calls` and keeps `registered` as a host would hold it. It answers each call either
 * at once or by parking the reply in `_held` until releaseReplies(). press() sends a call the
 * other way, and the destructor removes the handler so no later call reaches this object.
 */
#include "support/fake_hotkey_host.h"

using namespace dunap::engine;

namespace {
// Reads an int32 argument from a map payload. A payload that is not a map, a missing key or a
// value of another type all give 0.
int intArgument(const EncodableValue& arguments, const char* key) {
    const auto* map = arguments.as<EncodableMap>();
    if (!map) return 0;
    const EncodableValue* found = findInMap(*map, EncodableValue(key));
    const int32_t* value = found ? found->as<int32_t>() : nullptr;
    return value ? *value : 0;
}
}  // namespace

FakeHotkeyHost::FakeHotkeyHost() : _channel(&_pair.host(), "dunap/windows_hotkeys") {
    _channel.setMethodCallHandler([this](const MethodCall& call,
                                         std::unique_ptr<MethodResult> result) {
        bool answer = true;
        if (call.method == "unregisterAllHotKeys") {
            calls << QStringLiteral("unregisterAll");
            registered.clear();
        } else if (call.method == "registerHotKey") {
            const int id = intArgument(call.arguments, "id");
            const int modifiers = intArgument(call.arguments, "modifiers");
            const int vk = intArgument(call.arguments, "vk");
            calls << QStringLiteral("register %1 %2 %3").arg(id).arg(modifiers).arg(vk);
            // This check comes before the erase below, so an unavailable host keeps any earlier
            // registration of this number.
            if (unavailable) {
                // A host in a session without global hotkeys (a Wayland desktop).
                result->Error("UNAVAILABLE", "Global hotkeys are not available in this session");
                return;
            }
            // The number is dropped before the key and acceptance checks, so a refused
            // re-registration leaves that number holding nothing.
            registered.erase(id);
            if (hasKey && !hasKey(vk)) {
                result->Error("KEY_UNAVAILABLE", "No key of this keyboard is this key");
                return;
            }
            if (accepts) {
                answer = accepts(id, modifiers, vk);
            } else {
                // As the system does: a combination held under another number is taken.
                for (const auto& held : registered)
                    if (held.second == std::pair(modifiers, vk)) answer = false;
            }
            if (answer) registered[id] = {modifiers, vk};
        } else {
            result->NotImplemented();
            return;
        }
        // Only answered calls reach here; errors and unknown methods were replied to at once, even
        // while replies are held.
        if (holdReplies)
            _held.emplace_back(std::move(result), answer);
        else
            result->Success(EncodableValue(answer));
    });
}

FakeHotkeyHost::~FakeHotkeyHost() {
    _channel.setMethodCallHandler(nullptr);
}

void FakeHotkeyHost::releaseReplies() {
    // The list is moved out first, so anything added to `_held` while these answers go out stays
    // held for a later release.
    auto held = std::move(_held);
    _held.clear();
    for (auto& [result, answer] : held) result->Success(EncodableValue(answer));
}

void FakeHotkeyHost::press(int id) {
    // The host's reply is ignored.
    _channel.invokeMethod("onHotKeyPressed", EncodableValue(int32_t(id)),
                          [](const MethodResponse&) {});
}

QStringList FakeHotkeyHost::registrations() const {
    QStringList lines;
    for (const auto& [id, combination] : registered)
        lines << QStringLiteral("%1 %2 %3").arg(id).arg(combination.first).arg(combination.second);
    return lines;
}

#pragma once

#include <cstdint>

namespace dunap::host {

// Windows hotkey modifier bits, as the application sends them.
enum HotkeyModifier : uint32_t {
    ModAlt = 0x1,
    ModControl = 0x2,
    ModShift = 0x4,
    ModWin = 0x8,
    ModNoRepeat = 0x4000,
};

// System-wide hotkeys of the main window: RegisterHotKey and UnregisterHotKey on Windows,
// key grabs on X11. Presses go to the host, which passes them to the hotkey channel.
class HotkeyBackend {
  public:
    virtual ~HotkeyBackend() = default;
    // `modifiers` holds the bits above; `virtualKey` is a Windows virtual-key code. False when
    // the system refuses, for instance because another program holds the combination.
    virtual bool RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) = 0;
    virtual bool UnregisterHotKey(int32_t id) = 0;
    // False where no registration can ever succeed in this session (a Wayland desktop gives
    // no program system-wide keys), as opposed to one combination being taken.
    virtual bool IsAvailable() const { return true; }
    // False for a key that no registration can hold here (no key of this keyboard is it),
    // as opposed to a combination another program holds.
    virtual bool HasKey(uint32_t virtualKey) const {
        (void)virtualKey;
        return true;
    }
};

}  // namespace dunap::host

#pragma once

#include <windows.h>

#include "dunap/host/ducking_backend.h"
#include "dunap/host/hotkey_backend.h"

// The main window's system-wide hotkeys: RegisterHotKey and UnregisterHotKey for a window of
// this thread, whose WM_HOTKEY messages carry the id.
class Win32HotkeyBackend : public dunap::host::HotkeyBackend {
  public:
    explicit Win32HotkeyBackend(HWND window) : _window(window) {}

    bool RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) override {
        return ::RegisterHotKey(_window, id, modifiers, virtualKey) != 0;
    }
    bool UnregisterHotKey(int32_t id) override { return ::UnregisterHotKey(_window, id) != 0; }

  private:
    HWND _window;
};

// The Core Audio sessions of this process (OptOutDucking).
class CoreAudioDuckingBackend : public dunap::host::DuckingBackend {
  public:
    bool OptOutDucking() override;
};

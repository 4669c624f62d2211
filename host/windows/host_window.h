#pragma once

#include <functional>
#include <memory>

#include "dunap/host/ducking_backend.h"
#include "dunap/host/hotkey_backend.h"
#include "dunap/host/windows_audio_channel.h"
#include "dunap/host/windows_hotkeys_channel.h"
#include "engine/view_controller.h"
#include "engine_project.h"
#include "win32_window.h"

// The program's main window: starts the engine in a view controller once its native window
// exists, registers the plug-ins and the host's two channels, shows the engine's view in its
// client area, and frees the channels, then the engine, when it is destroyed.
class HostWindow : public Win32Window {
  public:
    // Where the channels reach the system; Windows' own unless a test says otherwise.
    struct Backends {
        std::function<std::unique_ptr<dunap::host::HotkeyBackend>(HWND window)> hotkeys;
        std::function<std::unique_ptr<dunap::host::DuckingBackend>()> ducking;
    };
    static Backends SystemBackends();

    explicit HostWindow(const EngineProject& project, Backends backends = SystemBackends());
    ~HostWindow() override;

    // The running engine, absent before creation and after destruction.
    dunap::standin::Engine* engine() const {
        return viewController ? viewController->engine() : nullptr;
    }

  protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool OnWindowCreated() override;
    void OnWindowDestroyed() override;

  private:
    void FreeChannelsAndEngine();

    EngineProject project;
    Backends backends;
    std::unique_ptr<dunap::standin::ViewController> viewController;
    std::unique_ptr<dunap::host::DuckingBackend> duckingBackend;
    std::unique_ptr<dunap::host::WindowsAudioChannel> audioChannel;
    std::unique_ptr<dunap::host::HotkeyBackend> hotkeyBackend;
    std::unique_ptr<dunap::host::WindowsHotkeysChannel> hotkeysChannel;
};

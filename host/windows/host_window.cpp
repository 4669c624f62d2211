/*
 * Runs the engine inside the main window and connects it to the host's audio and hotkey channels.
 * Once the native window exists, OnWindowCreated starts the engine through a view controller and
 * registers the plug-ins in table order. It then gives each channel the engine's messenger and its
 * backend, and adopts the engine's view as the client content. Every message is offered to the
 * engine first. FreeChannelsAndEngine runs on both window destruction and object destruction; the
 * second call finds every pointer already empty.
 */
#include "host_window.h"

#include <vector>

#include "engine/plugins.h"
#include "win32_backends.h"

namespace {

struct Plugin {
    const char* name;
    void (*registerWith)(dunap::standin::PluginRegistrar*);
};

// The order in which the native plug-ins are registered.
const Plugin kPlugins[] = {
    {"AudioPlaybackPlugin", &dunap::standin::AudioPlaybackPluginRegisterWithRegistrar},
    {"ConnectivityPlugin", &dunap::standin::ConnectivityPluginRegisterWithRegistrar},
    {"FileSelectorPlugin", &dunap::standin::FileSelectorPluginRegisterWithRegistrar},
    {"WebRtcPlugin", &dunap::standin::WebRtcPluginRegisterWithRegistrar},
    {"MediaRoomPlugin", &dunap::standin::MediaRoomPluginRegisterWithRegistrar},
    {"ScreenInfoPlugin", &dunap::standin::ScreenInfoPluginRegisterWithRegistrar},
    {"UrlLauncherPlugin", &dunap::standin::UrlLauncherPluginRegisterWithRegistrar},
    {"WindowManagerPlugin", &dunap::standin::WindowManagerPluginRegisterWithRegistrar},
};

}  // namespace

// Each factory is called once per window creation. The hotkey one needs the window handle because
// registered hotkeys post WM_HOTKEY to that window.
HostWindow::Backends HostWindow::SystemBackends() {
    return {[](HWND window) -> std::unique_ptr<dunap::host::HotkeyBackend> {
                return std::make_unique<Win32HotkeyBackend>(window);
            },
            []() -> std::unique_ptr<dunap::host::DuckingBackend> {
                return std::make_unique<CoreAudioDuckingBackend>();
            }};
}

HostWindow::HostWindow(const EngineProject& project, Backends backends)
    : project(project), backends(std::move(backends)) {}

HostWindow::~HostWindow() {
    FreeChannelsAndEngine();
}

bool HostWindow::OnWindowCreated() {
    if (!Win32Window::OnWindowCreated()) return false;

    const RECT frame = ClientRect();
    // Borrowed pointers into project's strings; they and the vector stay valid for the whole
    // Engine::Create call.
    std::vector<const char*> arguments;
    for (const auto& argument : project.entryPointArguments) arguments.push_back(argument.c_str());
    dunap::standin::EngineProperties properties;
    properties.assetsPath = project.assetsPath.c_str();
    properties.icuDataPath = project.icuDataPath.c_str();
    properties.applicationLibraryPath = project.applicationLibraryPath.c_str();
    properties.entryPoint = project.entryPointName.c_str();
    properties.argumentCount = static_cast<int>(arguments.size());
    // An empty list is passed as null with a count of zero.
    properties.arguments = arguments.empty() ? nullptr : arguments.data();
    viewController = std::make_unique<dunap::standin::ViewController>(
        frame.right - frame.left, frame.bottom - frame.top,
        dunap::standin::Engine::Create(properties));
    dunap::standin::Engine* started = viewController->engine();
    // A missing engine or view makes Create report failure; the controller stays and is freed with
    // the window.
    if (started == nullptr || viewController->view() == nullptr) return false;

    for (const Plugin& plugin : kPlugins)
        plugin.registerWith(started->GetRegistrarForPlugin(plugin.name));

    // A replaced channel goes before the backend it used.
    audioChannel = std::make_unique<dunap::host::WindowsAudioChannel>();
    duckingBackend = backends.ducking();
    audioChannel->Initialize(started->messenger(), duckingBackend.get());

    hotkeysChannel = std::make_unique<dunap::host::WindowsHotkeysChannel>();
    // Without a native window the channel gets a null backend.
    hotkeyBackend = Handle() ? backends.hotkeys(Handle()) : nullptr;
    hotkeysChannel->Initialize(hotkeyBackend.get(), started->messenger());

    AttachContent(viewController->view()->GetNativeWindow());
    // The window is shown at once and again when the engine reports its next frame.
    started->SetNextFrameCallback([this] { Show(); });
    viewController->ForceRedraw();
    Show();
    return true;
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (dunap::standin::Engine* running = engine()) {
        // A value from the engine ends handling, so such messages never reach the cases below.
        if (auto result = running->HandleTopLevelWindowProc(window, message, wparam, lparam))
            return *result;
    }
    switch (message) {
        case WM_FONTCHANGE:
            if (dunap::standin::Engine* running = engine()) running->ReloadSystemFonts();
            break;
        case WM_HOTKEY:
            if (hotkeysChannel) {
                hotkeysChannel->OnHotKey(
                    static_cast<int32_t>(static_cast<uint32_t>(wparam & 0xFFFFFFFFu)));
            }
            return 0;
    }
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

void HostWindow::OnWindowDestroyed() {
    FreeChannelsAndEngine();
    Win32Window::OnWindowDestroyed();
}

void HostWindow::FreeChannelsAndEngine() {
    // Hotkeys first (every registered one is unregistered), then audio, then the engine.
    hotkeysChannel.reset();
    hotkeyBackend.reset();
    audioChannel.reset();
    duckingBackend.reset();
    viewController.reset();
}

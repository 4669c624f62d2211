#pragma once

// The stand-in UI engine of the Windows host. The real engine is not available for Windows
// here; this one offers what the host relies on: an engine made from start settings whose
// relative paths name files beside the program, a messenger carrying codec bytes to the
// application library it loads, plug-in registrars, a top-level window procedure hook,
// font reloading and a callback after the next frame.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dunap/engine/binary_messenger.h"
#include "dunap/engine/queued_messenger_pair.h"

struct DunapHostContext;

namespace dunap::standin {

inline constexpr const wchar_t* kAssetFolderName = L"engine_assets";

// Start settings. Relative paths are taken relative to the program's own folder, never to
// the working directory. `arguments` is absent when `argumentCount` is 0.
struct EngineProperties {
    const wchar_t* assetsPath = nullptr;
    const wchar_t* icuDataPath = nullptr;
    const wchar_t* applicationLibraryPath = nullptr;
    const char* entryPoint = nullptr;  // null or empty: the library's default entry point
    int argumentCount = 0;
    const char* const* arguments = nullptr;
};

class PluginRegistrar;

// Answer of a top-level window procedure hook: a result when the message was handled.
using TopLevelWindowProcDelegate =
    std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

class Engine {
  public:
    // Absent when the engine refuses the settings: the ICU data file or the application
    // library is missing, or the library has no entry point of the given name.
    static std::unique_ptr<Engine> Create(const EngineProperties& properties);
    ~Engine();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The host's end of the channels.
    dunap::engine::BinaryMessenger* messenger();
    // The application's end; what the application library receives.
    dunap::engine::BinaryMessenger* applicationMessenger();

    // One registrar per name, in the order they were first asked for.
    PluginRegistrar* GetRegistrarForPlugin(const std::string& name);
    std::vector<std::string> registrarNames() const;
    // Names the stand-in plug-ins reported when they were registered, in order.
    const std::vector<std::string>& attachedPlugins() const { return _attachedPlugins; }
    void AttachPlugin(const std::string& name) { _attachedPlugins.push_back(name); }

    // The plug-ins' hooks see every message of the top-level window first.
    std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam);
    void AddTopLevelWindowProcDelegate(TopLevelWindowProcDelegate delegate);

    void ReloadSystemFonts() { ++_fontReloads; }
    int fontReloadCount() const { return _fontReloads; }

    // Runs once, after the next frame the view paints.
    void SetNextFrameCallback(std::function<void()> callback);
    void OnFramePainted();
    int framesPainted() const { return _framesPainted; }

    const std::vector<std::string>& arguments() const { return _arguments; }
    const std::wstring& resolvedApplicationLibraryPath() const { return _libraryPath; }

    // Called by the view controller once the view exists: the application starts on the
    // next turn of the message loop.
    void Run(HWND view);

  private:
    Engine() = default;
    static LRESULT CALLBACK TaskWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void StartApplication();
    static void RequestExit(void* host, int exitCode);

    // Channel messages wait here and are delivered one per turn of the message loop.
    std::unique_ptr<dunap::engine::QueuedMessengerPair> _channels;
    std::vector<std::unique_ptr<PluginRegistrar>> _registrars;
    std::vector<std::string> _attachedPlugins;
    std::vector<TopLevelWindowProcDelegate> _delegates;
    std::function<void()> _nextFrame;
    std::vector<std::string> _arguments;
    std::vector<const char*> _argv;
    std::unique_ptr<DunapHostContext> _context;
    std::wstring _libraryPath;
    std::string _entryPoint;
    HMODULE _library = nullptr;
    HWND _taskWindow = nullptr;
    HWND _view = nullptr;
    bool _started = false;
    int _fontReloads = 0;
    int _framesPainted = 0;
};

// The DPI of a monitor (96 when it cannot be read).
UINT MonitorDpi(HMONITOR monitor);

// Makes the engine's own diagnostics follow standard output and error after they were
// pointed somewhere else.
void ResyncOutputStreams();

// An absolute path for `path`, relative paths taken against the running program's folder.
std::wstring ResolveAgainstProgramFolder(const std::wstring& path);

}  // namespace dunap::standin

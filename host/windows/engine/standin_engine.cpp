#include "standin_engine.h"

#include <shellscalingapi.h>

#include <cstdio>
#include <iostream>

#include "dunap/app_entry.h"
#include "plugin_registrar.h"

namespace dunap::standin {
namespace {

// Private messages above WM_APP, understood only by TaskWindowProc on the task window.
constexpr UINT kPumpChannels = WM_APP + 1;
constexpr UINT kStartApplication = WM_APP + 2;
constexpr const wchar_t* kTaskWindowClass = L"DunapStandInEngineTasks";
constexpr const char* kDefaultEntryPoint = "dunap_app_main";
constexpr const char* kShutdownEntryPoint = "dunap_app_shutdown";

// A drive letter ("C:...") or a leading slash or backslash counts as absolute, while "data\\x.bin"
// is relative.
bool IsAbsolute(const std::wstring& path) {
    return (path.size() >= 2 && path[1] == L':') ||
           (!path.empty() && (path[0] == L'\\' || path[0] == L'/'));
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring OrEmpty(const wchar_t* text) {
    return text ? std::wstring(text) : std::wstring();
}

}  // namespace

// GetModuleFileNameW returns the buffer size when it truncates, so a length equal to the size
// doubles the buffer and retries (MAX_PATH, then twice that, and so on). A failed call returns the
// path unchanged.
std::wstring ResolveAgainstProgramFolder(const std::wstring& path) {
    if (IsAbsolute(path)) return path;
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) return path;
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    const size_t slash = program.find_last_of(L"\\/");
    const std::wstring folder =
        slash == std::wstring::npos ? std::wstring() : program.substr(0, slash + 1);
    return folder + path;
}

std::unique_ptr<Engine> Engine::Create(const EngineProperties& properties) {
    const std::wstring icuData = ResolveAgainstProgramFolder(OrEmpty(properties.icuDataPath));
    const std::wstring library =
        ResolveAgainstProgramFolder(OrEmpty(properties.applicationLibraryPath));
    // Both files must exist before anything is loaded. An empty path resolves to the program
    // folder, which is a directory, and is refused.
    if (!IsFile(icuData) || !IsFile(library)) return nullptr;

    std::unique_ptr<Engine> engine(new Engine());
    engine->_libraryPath = library;
    engine->_entryPoint = properties.entryPoint && *properties.entryPoint ? properties.entryPoint
                                                                          : kDefaultEntryPoint;
    engine->_library = LoadLibraryW(library.c_str());
    // Returning nullptr here destroys the engine, which frees a loaded library; shutdown is
    // skipped because `_started` is still false.
    if (engine->_library == nullptr ||
        GetProcAddress(engine->_library, engine->_entryPoint.c_str()) == nullptr) {
        return nullptr;
    }
    // A null arguments array yields no arguments whatever argumentCount says, and a null entry
    // becomes an empty string.
    for (int i = 0; i < properties.argumentCount && properties.arguments; ++i) {
        engine->_arguments.emplace_back(properties.arguments[i] ? properties.arguments[i] : "");
    }

    // The class is registered once per process; a failed registration is tried again by the next
    // Create.
    static bool classRegistered = false;
    if (!classRegistered) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &Engine::TaskWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kTaskWindowClass;
        classRegistered = RegisterClassW(&windowClass) != 0;
    }
    // HWND_MESSAGE makes an invisible message-only window that exists only to receive this
    // engine's posted messages.
    engine->_taskWindow = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                          nullptr, GetModuleHandleW(nullptr), nullptr);
    if (engine->_taskWindow == nullptr) return nullptr;
    // TaskWindowProc finds the engine through GWLP_USERDATA; the destructor zeroes it before
    // destroying the window, so late messages find no engine.
    SetWindowLongPtrW(engine->_taskWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(engine.get()));

    HWND taskWindow = engine->_taskWindow;
    // Each queued channel message posts a pump request, so delivery happens on a later turn of the
    // thread's message loop, never inside send.
    engine->_channels = std::make_unique<dunap::engine::QueuedMessengerPair>(
        [taskWindow] { PostMessageW(taskWindow, kPumpChannels, 0, 0); });
    return engine;
}

Engine::~Engine() {
    if (_started && _library) {
        if (auto shutdown = reinterpret_cast<DunapAppShutdownFn>(
                reinterpret_cast<void (*)()>(GetProcAddress(_library, kShutdownEntryPoint)))) {
            shutdown();
        }
    }
    // Everything that may hold code of the application library goes before the library.
    _channels.reset();
    _delegates.clear();
    _nextFrame = nullptr;
    if (_taskWindow) {
        SetWindowLongPtrW(_taskWindow, GWLP_USERDATA, 0);
        DestroyWindow(_taskWindow);
    }
    _registrars.clear();
    if (_library) FreeLibrary(_library);
}

dunap::engine::BinaryMessenger* Engine::messenger() {
    return &_channels->host();
}
dunap::engine::BinaryMessenger* Engine::applicationMessenger() {
    return &_channels->app();
}

// A linear search keeps one registrar per name; a new name is appended, which preserves
// first-request order.
PluginRegistrar* Engine::GetRegistrarForPlugin(const std::string& name) {
    for (auto& registrar : _registrars) {
        if (registrar->name() == name) return registrar.get();
    }
    _registrars.push_back(std::make_unique<PluginRegistrar>(this, name));
    return _registrars.back().get();
}

std::vector<std::string> Engine::registrarNames() const {
    std::vector<std::string> names;
    for (const auto& registrar : _registrars) names.push_back(registrar->name());
    return names;
}

std::optional<LRESULT> Engine::HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                        LPARAM lparam) {
    // Delegates are asked in the order they were added; the first one to return a value ends the
    // search, and its result stands.
    for (auto& delegate : _delegates) {
        if (auto result = delegate(window, message, wparam, lparam)) return result;
    }
    return std::nullopt;
}

void Engine::AddTopLevelWindowProcDelegate(TopLevelWindowProcDelegate delegate) {
    _delegates.push_back(std::move(delegate));
}

void Engine::SetNextFrameCallback(std::function<void()> callback) {
    _nextFrame = std::move(callback);
}

void Engine::OnFramePainted() {
    ++_framesPainted;
    // The callback is moved out and the member cleared before the call, so a callback that sets a
    // new one gets it run after the following frame.
    if (auto callback = std::move(_nextFrame)) {
        _nextFrame = nullptr;
        callback();
    }
}

void Engine::Run(HWND view) {
    // The view is kept for RequestExit, and the start itself waits for the task window's next
    // message.
    _view = view;
    PostMessageW(_taskWindow, kStartApplication, 0, 0);
}

LRESULT CALLBACK Engine::TaskWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kPumpChannels || message == kStartApplication) {
        // A message arriving after the destructor cleared the user data finds no engine and is
        // swallowed.
        if (auto* engine = reinterpret_cast<Engine*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            if (message == kPumpChannels) {
                engine->_channels->pump();
            } else {
                engine->StartApplication();
            }
        }
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// `_argv` points into `_arguments`, and `_context` holds argc, argv and the application messenger;
// both are members, so they outlive the entry call. `_started` is set before entry runs, so
// destruction calls shutdown once the entry has been reached.
void Engine::StartApplication() {
    auto entry = reinterpret_cast<DunapAppMainFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(_library, _entryPoint.c_str())));
    if (!entry) return;
    _argv.clear();
    for (const auto& argument : _arguments) _argv.push_back(argument.c_str());
    _context = std::make_unique<DunapHostContext>();
    _context->argc = static_cast<int>(_argv.size());
    _context->argv = _argv.empty() ? nullptr : _argv.data();
    _context->messenger = &_channels->app();
    _context->window = nullptr;
    _context->host = this;
    _context->requestExit = &Engine::RequestExit;
    _started = true;
    entry(_context.get());
}

void Engine::RequestExit(void* host, int /*exitCode*/) {
    // The host decides the exit code; closing its window runs its teardown in order.
    auto* engine = static_cast<Engine*>(host);
    // WM_CLOSE is posted to the view's top-level window, so closing happens after the current call
    // returns. Before Run there is no view, and the request is ignored.
    if (engine->_view) PostMessageW(GetAncestor(engine->_view, GA_ROOT), WM_CLOSE, 0, 0);
}

UINT MonitorDpi(HMONITOR monitor) {
    UINT dpiX = 0;
    UINT dpiY = 0;
    // Uses the effective horizontal DPI; a failed call, or a reading of zero, gives 96.
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) || dpiX == 0) return 96;
    return dpiX;
}

void ResyncOutputStreams() {
    // Clears any error state the C++ streams took on while their handles were invalid, then
    // flushes the C buffers.
    std::cout.clear();
    std::cerr.clear();
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace dunap::standin

#include <windows.h>

#include <objbase.h>

#include <string>
#include <vector>

#include "debug_console.h"
#include "engine_project.h"
#include "host_window.h"
#include "utf8_conversion.h"

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    // A console of the parent when there is one; a new one only under a debugger.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) AttachDebugConsole();

    // The UI thread is a single-threaded apartment; the Core Audio walk relies on it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    EngineProject project(L"data");
    std::vector<std::string> arguments = CommandLineArgumentsUtf8();
    project.entryPointArguments = std::move(arguments);

    HostWindow window(project);
    if (!window.Create(L"Dunap", {10, 10}, {1280, 720})) return 1;
    window.SetQuitWhenClosed(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    // S_FALSE (already initialised on this thread) needs its CoUninitialize too; a failure not.
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

#pragma once

// The one boundary between the host program and the application library.

#if defined(_WIN32)
#define DUNAP_APP_EXPORT __declspec(dllexport)
#else
#define DUNAP_APP_EXPORT __attribute__((visibility("default")))
#endif

class QWidget;
namespace dunap::engine {
class BinaryMessenger;
}

extern "C" {

struct DunapHostContext {
    int argc;                                   // arguments after the program path
    const char* const* argv;                    // UTF-8
    dunap::engine::BinaryMessenger* messenger;  // the host's channels; may be null
    // The host's main window, created and hidden; the app fills it and shows it once it has
    // its shape.
    QWidget* window;
    void* host;
    // Ends the event loop with this code; the host then runs its own teardown.
    void (*requestExit)(void* host, int exitCode);
};

// Runs the application's start-up. Returns at once; the start-up goes on in the event loop.
DUNAP_APP_EXPORT void dunap_app_main(const DunapHostContext* context);
// Frees everything the application made, in reverse order. The host calls it before it
// destroys the window.
DUNAP_APP_EXPORT void dunap_app_shutdown();

using DunapAppMainFn = void (*)(const DunapHostContext*);
using DunapAppShutdownFn = void (*)();
}

extern "C" {
// The host reports an exception that reached its event loop.
DUNAP_APP_EXPORT void dunap_app_report_platform_error(const char* error);
}

/*
 * Opens the application library with dlopen and resolves its three entry points. load fails,
 * leaving a message in error(), on a relative path, a failed open or any missing symbol.
 */
#include "app_library.h"

#include <dlfcn.h>

namespace dunap::host {

bool AppLibrary::load(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/') {
        _error = "not an absolute path: " + absolutePath;
        return false;
    }
    // RTLD_NOW resolves undefined symbols during the open, so a broken library fails here instead
    // of on its first call.
    _handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!_handle) {
        const char* reason = dlerror();
        _error = reason ? reason : "cannot be loaded";
        return false;
    }
    main = reinterpret_cast<DunapAppMainFn>(dlsym(_handle, "dunap_app_main"));
    shutdown = reinterpret_cast<DunapAppShutdownFn>(dlsym(_handle, "dunap_app_shutdown"));
    reportPlatformError =
        reinterpret_cast<ReportPlatformErrorFn>(dlsym(_handle, "dunap_app_report_platform_error"));
    if (!main || !shutdown || !reportPlatformError) {
        _error = absolutePath + ": the application's entry points are missing";
        // All three pointers are cleared together, so callers never see a partial set.
        main = nullptr;
        shutdown = nullptr;
        reportPlatformError = nullptr;
        return false;
    }
    return true;
}

}  // namespace dunap::host

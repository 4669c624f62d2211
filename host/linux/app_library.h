#pragma once

#include <string>

#include "dunap/app_entry.h"

namespace dunap::host {

// The application library, loaded from an absolute path only, so neither the working folder
// nor a library search path can put another one in its place. It stays loaded until the
// process ends: objects it made may still be torn down by the toolkit at exit.
class AppLibrary {
  public:
    using ReportPlatformErrorFn = void (*)(const char*);

    bool load(const std::string& absolutePath);
    const std::string& error() const { return _error; }

    DunapAppMainFn main = nullptr;
    DunapAppShutdownFn shutdown = nullptr;
    ReportPlatformErrorFn reportPlatformError = nullptr;

  private:
    void* _handle = nullptr;
    std::string _error;
};

}  // namespace dunap::host

#pragma once

#include <QString>
#include <functional>

namespace dunap::updater {

// The process-wide side of the updater: brought up once per process (by the start hook or by
// the first update manager), and the way a restart ends the process.
namespace UpdaterLibrary {

bool isInitialized();
// Brings the library up once: when the program runs from an installation, what earlier
// versions left behind is removed (this start proves the current version works).
void ensureInitialized();

// How a restart ends this process; the application hands in the host's exit so its teardown
// still runs. Without one the event loop is asked to quit.
void setExitHandler(std::function<void()> handler);
void exitForRestart();

void resetForTesting();

}  // namespace UpdaterLibrary

}  // namespace dunap::updater

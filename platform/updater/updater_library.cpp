/*
 * Holds process-wide updater state: a flag for one-time initialization, which also clears stale
 * files from the installation, and an optional exit handler used for restarts. resetForTesting
 * clears both.
 */
#include "dunap/updater/updater_library.h"

#include <QCoreApplication>

#include "dunap/updater/installation.h"

namespace dunap::updater::UpdaterLibrary {

namespace {
struct State {
    bool initialized = false;
    std::function<void()> exitHandler;
};
State& state() {
    static State s;
    return s;
}
}  // namespace

bool isInitialized() {
    return state().initialized;
}

void ensureInitialized() {
    if (state().initialized) return;
    state().initialized = true;
    // Without an application instance there is no program path to search from, yet the library
    // still counts as initialized.
    if (!QCoreApplication::instance()) return;
    if (const auto installation = Installation::locate(QCoreApplication::applicationFilePath()))
        installation->removeStale(QCoreApplication::applicationDirPath());
}

void setExitHandler(std::function<void()> handler) {
    state().exitHandler = std::move(handler);
}

void exitForRestart() {
    // A handler set here replaces QCoreApplication::exit completely.
    if (state().exitHandler) {
        state().exitHandler();
        return;
    }
    QCoreApplication::exit(0);
}

void resetForTesting() {
    state() = State{};
}

}  // namespace dunap::updater::UpdaterLibrary

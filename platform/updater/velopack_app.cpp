/*
 * Starts updater library initialization once per process. When an application exists, the work is
 * deferred until its event loop runs. Exceptions are written to the debug log and never propagate
 * to the caller.
 */
#include "dunap/updater/velopack_app.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>
#include <exception>

#include "dunap/updater/updater_library.h"

namespace {
// Set before the work is scheduled, so a second run does nothing even if initialization then
// failed.
bool ran = false;

void initializeLibrary() {
    try {
        dunap::updater::UpdaterLibrary::ensureInitialized();
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("VelopackApp.run async error: ") +
                                  QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << QStringLiteral("VelopackApp.run async error: unknown error");
    }
}
}  // namespace

void VelopackApp::run() {
    if (ran) return;
    ran = true;
    try {
        // Runs once the event loop turns, so the start-up is not held up by it.
        if (auto* app = QCoreApplication::instance())
            QTimer::singleShot(0, app, initializeLibrary);
        else
            initializeLibrary();
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("VelopackApp.run error: ") +
                                  QString::fromUtf8(e.what());
    }
}

bool VelopackApp::hasRun() {
    return ran;
}
void VelopackApp::resetForTesting() {
    ran = false;
}

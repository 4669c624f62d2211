#include "host_application.h"

#include <exception>

namespace dunap::host {

HostApplication::HostApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool HostApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        report(error.what());
    } catch (...) {
        report("unknown exception");
    }
    return false;
}

void HostApplication::report(const char* error) {
    if (!_reporter) return;
    try {
        _reporter(error);
    } catch (...) {
        // The hook failing must not take the event loop with it.
    }
}

}  // namespace dunap::host

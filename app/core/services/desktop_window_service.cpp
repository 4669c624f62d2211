/*
 * Shapes the main window through a WindowControl held by a lazily created process-wide instance.
 * attachWindow supplies a Qt-backed control only when none was set before. syncForAuthState
 * initializes first if needed. It then runs the signed-in or signed-out sequence of title-bar,
 * size, centring and focus calls, but only when the state differs from the last one applied.
 */
#include "core/services/desktop_window_service.h"

#include <QWidget>

#include "core/services/qt_window_control.h"

namespace {
std::unique_ptr<DesktopWindowService>& desktopWindowServiceSlot() {
    static std::unique_ptr<DesktopWindowService> service;
    return service;
}
}  // namespace

DesktopWindowService& DesktopWindowService::instance() {
    // Built on first use; resetForTesting drops it so the next call builds a fresh one.
    if (!desktopWindowServiceSlot()) desktopWindowServiceSlot().reset(new DesktopWindowService());
    return *desktopWindowServiceSlot();
}

void DesktopWindowService::resetForTesting() {
    desktopWindowServiceSlot().reset();
}

void DesktopWindowService::setWindowControl(std::shared_ptr<WindowControl> control) {
    _control = std::move(control);
}

void DesktopWindowService::attachWindow(QWidget* window) {
    _window = window;
    // A control given earlier through setWindowControl is kept.
    if (!_control) _control = std::make_shared<QtWindowControl>(window);
}

QCoro::Task<void> DesktopWindowService::initialize() {
    if (_initialized) co_return;
    if (_control) co_await _control->ensureInitialized();
    // Set even without a control, so later calls skip this step.
    _initialized = true;
}

QCoro::Task<void> DesktopWindowService::syncForAuthState(bool isAuthenticated) {
    if (!_initialized) co_await initialize();
    // The first call always proceeds, since _lastState starts empty; repeats of the same state do
    // nothing.
    if (_lastState == isAuthenticated) co_return;
    _lastState = isAuthenticated;
    // The state is recorded even when no control exists, so nothing is shaped for it later either.
    if (!_control) co_return;
    auto control = _control;  // stays alive across the awaits
    if (isAuthenticated) {
        co_await control->setTitleBarHidden(false, true);
        co_await control->setResizable(true);
        co_await control->setMinimumSize(QSize(900, 600));
        co_await control->setSize(QSize(1280, 720));
        co_await control->center();
        co_await control->show();
        co_await control->focus();
    } else {
        // Only the signed-out path waits for the window to be ready to show before changing it.
        co_await control->waitUntilReadyToShow();
        co_await control->setTitleBarHidden(true, false);
        co_await control->setResizable(false);
        co_await control->setMinimumSize(signedOutSize);
        co_await control->setSize(signedOutSize);
        co_await control->center();
        co_await control->show();
        co_await control->focus();
    }
}

#include "core/services/qt_window_control.h"

#include <QGuiApplication>
#include <QScreen>

QCoro::Task<void> QtWindowControl::ensureInitialized() {
    co_return;
}
QCoro::Task<void> QtWindowControl::waitUntilReadyToShow() {
    co_return;
}

QCoro::Task<void> QtWindowControl::setTitleBarHidden(bool hidden, bool windowButtonsVisible) {
    if (!_window) co_return;
    Qt::WindowFlags flags = _window->windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, hidden);
    flags.setFlag(Qt::WindowMinMaxButtonsHint, windowButtonsVisible);
    flags.setFlag(Qt::WindowCloseButtonHint, windowButtonsVisible);
    if (flags != _window->windowFlags()) {
        const bool visible = _window->isVisible();
        _window->setWindowFlags(flags);
        if (visible) _window->show();
    }
    co_return;
}

QCoro::Task<void> QtWindowControl::setResizable(bool resizable) {
    _resizable = resizable;
    if (!_window) co_return;
    // Not resizable by its edges; a fixed size would also block maximising, which the
    // signed-out window still allows through its drag area.
    _window->setProperty("dunapResizable", resizable);
    co_return;
}

QCoro::Task<void> QtWindowControl::setMinimumSize(QSize size) {
    if (_window) _window->setMinimumSize(size);
    co_return;
}

QCoro::Task<void> QtWindowControl::setSize(QSize size) {
    if (!_window) co_return;
    if (_window->isMaximized() || _window->isFullScreen()) _window->showNormal();
    _window->resize(size);
    co_return;
}

QCoro::Task<void> QtWindowControl::center() {
    if (!_window) co_return;
    QScreen* screen = _window->screen() ? _window->screen() : QGuiApplication::primaryScreen();
    if (!screen) co_return;
    const QRect area = screen->availableGeometry();
    QRect frame = _window->frameGeometry();
    frame.moveCenter(area.center());
    _window->move(frame.topLeft());
    co_return;
}

QCoro::Task<void> QtWindowControl::show() {
    if (_window) _window->show();
    co_return;
}

QCoro::Task<void> QtWindowControl::focus() {
    if (!_window) co_return;
    _window->raise();
    _window->activateWindow();
    co_return;
}

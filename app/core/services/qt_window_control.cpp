/*
 * Drives a Qt top-level widget for the window service: title bar flags, size, minimum size,
 * centring, showing and focusing. Every operation finishes at once and does nothing once the
 * widget is gone. While the window is not resizable, a WindowSizePin event filter watches resize
 * events and queues a restore to the pinned size; setResizable and setSize keep that size current.
 */
#include "core/services/qt_window_control.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

// Keeps a window that is not resizable at its size while it is shown normally: a window
// manager, a keyboard shortcut or an edge drag may still resize it. A fixed size would do
// that too, but would also stop the window from being maximised, which the signed-out window
// allows with a double click.
class WindowSizePin : public QObject {
  public:
    explicit WindowSizePin(QWidget* window) : _window(window) { window->installEventFilter(this); }
    void pin(QSize size) { _size = size; }
    void release() { _size = QSize(); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // The restore is queued so the resize being delivered completes before the size is set
        // back.
        if (watched == _window && event->type() == QEvent::Resize && _size.isValid())
            QMetaObject::invokeMethod(this, &WindowSizePin::restore, Qt::QueuedConnection);
        return false;
    }

  private:
    void restore() {
        if (!_window || !_size.isValid()) return;
        // A maximised or full-screen window keeps that size; the pin applies again once it is
        // shown normally.
        if (_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
        if (_window->size() != _size) _window->resize(_size);
    }

    QPointer<QWidget> _window;
    QSize _size;
};

QtWindowControl::QtWindowControl(QWidget* window)
    : _window(window), _pin(window ? std::make_unique<WindowSizePin>(window) : nullptr) {}

QtWindowControl::~QtWindowControl() = default;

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
        // Changing window flags hides the widget, so a window that was visible is shown again.
        _window->setWindowFlags(flags);
        if (visible) _window->show();
    }
    co_return;
}

QCoro::Task<void> QtWindowControl::setResizable(bool resizable) {
    _resizable = resizable;
    if (!_window) co_return;
    _window->setProperty("dunapResizable", resizable);
    if (resizable)
        _pin->release();
    else
        _pin->pin(_window->size());
    co_return;
}

QCoro::Task<void> QtWindowControl::setMinimumSize(QSize size) {
    if (_window) _window->setMinimumSize(size);
    co_return;
}

QCoro::Task<void> QtWindowControl::setSize(QSize size) {
    if (!_window) co_return;
    if (_window->isMaximized() || _window->isFullScreen()) _window->showNormal();
    // The pin moves to the new size before the resize, or the filter would put the old size back.
    if (!_resizable) _pin->pin(size);
    _window->resize(size);
    co_return;
}

QCoro::Task<void> QtWindowControl::center() {
    if (!_window) co_return;
    // Falls back to the primary screen when the widget has none yet.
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

/*
 * Declares the window operations as pure virtual coroutines, so the window service awaits the same
 * calls whether a Qt widget or a test double stands behind them.
 */
#pragma once

#include <QCoroTask>
#include <QSize>

// The desktop window operations the window service relies on; tests record them.
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    virtual QCoro::Task<void> ensureInitialized() = 0;
    virtual QCoro::Task<void> waitUntilReadyToShow() = 0;
    virtual QCoro::Task<void> setTitleBarHidden(bool hidden, bool windowButtonsVisible) = 0;
    virtual QCoro::Task<void> setResizable(bool resizable) = 0;
    virtual QCoro::Task<void> setMinimumSize(QSize size) = 0;
    virtual QCoro::Task<void> setSize(QSize size) = 0;
    virtual QCoro::Task<void> center() = 0;
    virtual QCoro::Task<void> show() = 0;
    virtual QCoro::Task<void> focus() = 0;
};

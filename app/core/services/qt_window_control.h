/*
 * Declares the Qt implementation of WindowControl, which holds its widget weakly through a
 * QPointer and owns the size pin that keeps a non-resizable window at its size.
 */
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "core/services/window_control.h"

class WindowSizePin;

// WindowControl over a Qt top-level widget.
class QtWindowControl : public WindowControl {
  public:
    explicit QtWindowControl(QWidget* window);
    ~QtWindowControl() override;
    QCoro::Task<void> ensureInitialized() override;
    QCoro::Task<void> waitUntilReadyToShow() override;
    QCoro::Task<void> setTitleBarHidden(bool hidden, bool windowButtonsVisible) override;
    QCoro::Task<void> setResizable(bool resizable) override;
    QCoro::Task<void> setMinimumSize(QSize size) override;
    QCoro::Task<void> setSize(QSize size) override;
    QCoro::Task<void> center() override;
    QCoro::Task<void> show() override;
    QCoro::Task<void> focus() override;

  private:
    QPointer<QWidget> _window;
    // Kept even without a widget; setSize pins the new size only while this is false.
    bool _resizable = true;
    std::unique_ptr<WindowSizePin> _pin;
};

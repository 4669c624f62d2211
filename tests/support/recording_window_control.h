/*
 * A WindowControl whose coroutines each append one short line naming the call to the public calls
 * list, then finish at once, so a test can compare the exact order of window setup steps.
 */
#pragma once

#include <QSize>
#include <QStringList>

#include "core/services/window_control.h"

// A window control that records each call as a short line, e.g. "size 820x560".
class RecordingWindowControl : public WindowControl {
  public:
    QStringList calls;

    QCoro::Task<void> ensureInitialized() override { co_return record("initialize"); }
    QCoro::Task<void> waitUntilReadyToShow() override { co_return record("readyToShow"); }
    QCoro::Task<void> setTitleBarHidden(bool hidden, bool windowButtonsVisible) override {
        // E.g. setTitleBarHidden(true, false) records "titleBar hidden buttons hidden".
        co_return record(
            QStringLiteral("titleBar %1 buttons %2")
                .arg(hidden ? "hidden" : "normal", windowButtonsVisible ? "shown" : "hidden"));
    }
    QCoro::Task<void> setResizable(bool resizable) override {
        co_return record(resizable ? "resizable" : "not resizable");
    }
    QCoro::Task<void> setMinimumSize(QSize size) override {
        // Width comes first: QSize(820, 560) records "minimum 820x560".
        co_return record(QStringLiteral("minimum %1x%2").arg(size.width()).arg(size.height()));
    }
    QCoro::Task<void> setSize(QSize size) override {
        co_return record(QStringLiteral("size %1x%2").arg(size.width()).arg(size.height()));
    }
    QCoro::Task<void> center() override { co_return record("center"); }
    QCoro::Task<void> show() override { co_return record("show"); }
    QCoro::Task<void> focus() override { co_return record("focus"); }

  private:
    void record(const QString& call) { calls << call; }
};

#pragma once

#include <QCoroTask>
#include <QSize>
#include <memory>
#include <optional>

class QWidget;
class WindowControl;

// Gives the main window its signed-in and signed-out shapes. One per process.
class DesktopWindowService {
  public:
    // The signed-out window: fixed, without a title bar.
    static constexpr QSize signedOutSize{820, 560};

    static DesktopWindowService& instance();
    // Tests start each case from a fresh instance.
    static void resetForTesting();

    // The window to shape; the host's main window in the program, a recording fake in tests.
    void setWindowControl(std::shared_ptr<WindowControl> control);
    void attachWindow(QWidget* window);
    QWidget* window() const { return _window; }

    QCoro::Task<void> initialize();
    QCoro::Task<void> syncForAuthState(bool isAuthenticated);

  private:
    std::shared_ptr<WindowControl> _control;
    QWidget* _window = nullptr;
    bool _initialized = false;
    std::optional<bool> _lastState;
};

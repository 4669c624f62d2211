#pragma once

#include <functional>

class QWidget;

// Where a screen of one feature opens or places a screen of another. The shell fills these in
// (features/shell/screens/shell_links.h), so features never include each other's screens.
struct ScreenLinks {
    // Opens the settings dialog over `from` (the user bar's settings button).
    std::function<void(QWidget* from)> openSettings;
    // The user bar that a sidebar shows at its foot, made as a child of `parent`.
    std::function<QWidget*(QWidget* parent)> makeUserBar;
};

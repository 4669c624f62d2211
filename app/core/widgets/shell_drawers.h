#pragma once

#include <QWidget>

// The shell's two drawers of the narrow layout, as the screens inside it see them: the menu
// buttons open the start drawer, the members buttons the end drawer, and picking a channel
// closes the start drawer. Found from any widget inside the shell.
class ShellDrawers {
  public:
    virtual ~ShellDrawers() = default;

    // Whether the narrow layout with its drawers is the one shown (the "compact" panes).
    virtual bool hasDrawers() const = 0;
    virtual bool isStartDrawerOpen() const = 0;
    virtual bool isEndDrawerOpen() const = 0;
    virtual void openStartDrawer() = 0;
    virtual void closeStartDrawer() = 0;
    virtual void openEndDrawer() = 0;
    virtual void closeEndDrawer() = 0;

    // The nearest shell above `widget`; null outside one.
    static ShellDrawers* of(const QWidget* widget) {
        for (const QWidget* w = widget; w; w = w->parentWidget())
            if (auto* drawers = dynamic_cast<ShellDrawers*>(const_cast<QWidget*>(w)))
                return drawers;
        return nullptr;
    }
};

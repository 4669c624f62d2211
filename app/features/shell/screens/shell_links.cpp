/*
 * Fills the shell's ScreenLinks: settings opens a SettingsDialog that deletes itself on close, and
 * the user bar is a new UserControlPanel. Both keep scope by reference, so it must outlive them.
 */
#include "features/shell/screens/shell_links.h"

#include "app_scope.h"
#include "features/settings/screens/settings_dialog.h"
#include "features/user/screens/user_control_panel.h"

ScreenLinks shellScreenLinks(AppScope& scope) {
    ScreenLinks links;
    links.openSettings = [&scope](QWidget* from) {
        auto* dialog = new SettingsDialog(scope, from);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    };
    links.makeUserBar = [&scope](QWidget* parent) -> QWidget* {
        return new UserControlPanel(scope, parent);
    };
    return links;
}

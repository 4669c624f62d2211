/*
 * Shows a centred label in the theme's muted text colour, with the tab's object name as its text;
 * the scope argument is not read.
 */
#include "features/settings/presentation/keybinds_settings_tab.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_style_sheet.h"

KeybindsSettingsTab::KeybindsSettingsTab(AppScope&, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("KeybindsSettingsTab"));
    auto* column = new QVBoxLayout(this);
    _label = new QLabel(QStringLiteral("KeybindsSettingsTab"), this);
    _label->setAlignment(Qt::AlignCenter);
    _label->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textMuted())));
    column->addWidget(_label);
}

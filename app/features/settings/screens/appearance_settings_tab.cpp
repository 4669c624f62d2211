/*
 * Builds the language section of the settings, a caption above two buttons for Persian and
 * English, and keeps their texts and highlight in step with the localization object. A click asks
 * the localization to switch locale and returns at once; the localization's changed signal then
 * drives refresh, which relabels both buttons and marks the one matching the current language
 * code. The constructor calls refresh once itself, so the widgets have texts before any change
 * arrives.
 */
#include "features/settings/screens/appearance_settings_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "features/settings/screens/settings_tab_widgets.h"

namespace {
// The current language gets a solid accent fill with bold text; the other gets the card colour, a
// hairline border and a raised colour on hover. Both share the radius and padding, so switching
// does not change the button size.
QString languageButtonStyle(bool current) {
    using DunapStyleSheet::css;
    return current ? QStringLiteral(
                         "QPushButton { background: %1; color: %2; border: 1px solid "
                         "%1; border-radius: 10px; padding: 10px 18px; "
                         "font-weight: 700; }")
                         .arg(css(DunapColors::accent()), css(DunapColors::onAccent()))
                   : QStringLiteral(
                         "QPushButton { background: %1; color: %2; border: 1px solid "
                         "%3; border-radius: 10px; padding: 10px 18px; }"
                         "QPushButton:hover { background: %4; }")
                         .arg(css(DunapColors::card()), css(DunapColors::textPrimary()),
                              css(DunapColors::hairline()), css(DunapColors::raised()));
}
}  // namespace

AppearanceSettingsTab::AppearanceSettingsTab(AppLocalizations& l10n, QWidget* parent)
    : QWidget(parent), _l10n(l10n) {
    setObjectName(QStringLiteral("AppearanceSettingsTab"));
    auto* column = SettingsTabWidgets::pageColumn(this);
    _label = SettingsTabWidgets::textLabel(QStringLiteral("settings_language_label"), 14,
                                           QFont::DemiBold,
                                           DunapStyleSheet::css(DunapColors::textPrimary()), this);
    column->addWidget(_label);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    _faButton = new QPushButton(this);
    _faButton->setObjectName(QStringLiteral("settings_language_fa"));
    _enButton = new QPushButton(this);
    _enButton->setObjectName(QStringLiteral("settings_language_en"));
    for (QPushButton* button : {_faButton, _enButton}) {
        button->setCursor(Qt::PointingHandCursor);
        // Not auto-default, so Enter pressed elsewhere in the dialog does not trigger a language
        // switch.
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    // The stretch keeps the two buttons packed at the start of the row instead of spread over its
    // width.
    row->addStretch(1);
    column->addLayout(row);
    // Not awaited: the whole interface switches when the localization notifies.
    connect(_faButton, &QPushButton::clicked, this,
            [this] { startDetached(_l10n.setLocale(QLocale(QStringLiteral("fa")))); });
    connect(_enButton, &QPushButton::clicked, this,
            [this] { startDetached(_l10n.setLocale(QLocale(QLocale::English))); });
    // Every language change, from these buttons or elsewhere, relabels and restyles the tab.
    connect(&_l10n, &AppLocalizations::changed, this, &AppearanceSettingsTab::refresh);
    refresh();
}

void AppearanceSettingsTab::refresh() {
    _label->setText(_l10n.t("settings.language"));
    _faButton->setText(_l10n.t("settings.languageFa"));
    _enButton->setText(_l10n.t("settings.languageEn"));
    // A language code other than "fa" or "en" leaves both flags false, so neither button is
    // highlighted.
    const bool persian = _l10n.languageCode() == QLatin1String("fa");
    const bool english = _l10n.languageCode() == QLatin1String("en");
    // The dynamic property mirrors the highlight for anything that reads it; the look itself comes
    // from the style sheets set next.
    _faButton->setProperty("current", persian);
    _enButton->setProperty("current", english);
    _faButton->setStyleSheet(languageButtonStyle(persian));
    _enButton->setStyleSheet(languageButtonStyle(english));
}

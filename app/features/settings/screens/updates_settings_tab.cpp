/*
 * Shows the running version and the updater's state in one card, with a progress bar and two
 * buttons. The constructor builds the widgets once, wires the buttons to the update service's
 * check and apply-and-restart tasks, and subscribes to the service's and the localizations' change
 * signals. Each of those signals, and the constructor's final call, runs refresh, which rewrites
 * every text, colour and visibility from the service's current state, so the widgets hold no state
 * of their own.
 */
#include "features/settings/screens/updates_settings_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "core/localization/app_localizations.h"
#include "core/services/update_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "dunap_build_config.h"
#include "features/settings/screens/settings_tab_widgets.h"

namespace {
constexpr char32_t laptopGlyph = 0xE31E;
constexpr char32_t updateRestartGlyph = 0xE5D5;
constexpr char32_t refreshGlyph = 0xE5D5;
}  // namespace

UpdatesSettingsTab::UpdatesSettingsTab(AppLocalizations& l10n, UpdateService& updates,
                                       QWidget* parent)
    : QWidget(parent), _l10n(l10n), _updates(updates) {
    setObjectName(QStringLiteral("UpdatesSettingsTab"));
    using DunapStyleSheet::css;
    auto* column = SettingsTabWidgets::pageColumn(this);
    QVBoxLayout* cardColumn = nullptr;
    QWidget* card = SettingsTabWidgets::card(QStringLiteral("updates_card"), this, &cardColumn);
    cardColumn->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(SettingsTabWidgets::iconLabel(laptopGlyph, 28, css(DunapColors::accent()), card),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    _version = SettingsTabWidgets::textLabel(QStringLiteral("update_version_line"), 15, QFont::Bold,
                                             css(DunapColors::textPrimary()), card);
    _status = SettingsTabWidgets::textLabel(QStringLiteral("update_status_line"), 13, QFont::Normal,
                                            css(DunapColors::textMuted()), card);
    texts->addWidget(_version);
    texts->addWidget(_status);
    top->addLayout(texts, 1);
    cardColumn->addLayout(top);

    _progress = new QProgressBar(card);
    _progress->setObjectName(QStringLiteral("update_progress"));
    _progress->setTextVisible(false);
    _progress->setFixedHeight(6);
    cardColumn->addWidget(_progress);

    auto* actions = new QHBoxLayout;
    _restartButton = new QPushButton(card);
    _restartButton->setObjectName(QStringLiteral("update_restart_button"));
    _restartButton->setIcon(DunapFonts::glyphIcon(updateRestartGlyph, DunapColors::onAccent()));
    _restartButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: "
                       "10px; padding: 8px 16px; font-weight: 700; }")
            .arg(css(DunapColors::accent()), css(DunapColors::onAccent())));
    _checkButton = new QPushButton(card);
    _checkButton->setObjectName(QStringLiteral("update_check_button"));
    _checkButton->setIcon(DunapFonts::glyphIcon(refreshGlyph, DunapColors::accent()));
    _checkButton->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1; "
                       "border-radius: 10px; padding: 8px 16px; }")
            .arg(css(DunapColors::accent())));
    // Both buttons get the same cursor and have autoDefault off, so neither becomes a default
    // button on focus; the stretch after them keeps them packed at the left.
    for (QPushButton* button : {_restartButton, _checkButton}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(false);
        actions->addWidget(button);
    }
    actions->addStretch(1);
    cardColumn->addLayout(actions);
    column->addWidget(card);

    connect(_restartButton, &QPushButton::clicked, this,
            [this] { startDetached(_updates.applyUpdatesAndRestart()); });
    connect(_checkButton, &QPushButton::clicked, this,
            [this] { startDetached(_updates.checkForUpdates()); });
    connect(&_updates, &UpdateService::changed, this, &UpdatesSettingsTab::refresh);
    connect(&_l10n, &AppLocalizations::changed, this, &UpdatesSettingsTab::refresh);
    // Runs last, because refresh writes to every label, bar and button created above.
    refresh();
}

// Joins the three build macros with dots, e.g. 1, 4 and 0 give "1.4.0"; refresh uses it whenever
// currentVersion() is empty.
QString UpdatesSettingsTab::buildVersion() {
    return QStringLiteral("%1.%2.%3")
        .arg(DUNAP_VERSION_MAJOR)
        .arg(DUNAP_VERSION_MINOR)
        .arg(DUNAP_VERSION_PATCH);
}

void UpdatesSettingsTab::refresh() {
    using DunapStyleSheet::css;
    _version->setText(
        // Isolated: "1.1.14+8" read left to right inside a right-to-left sentence too.
        _l10n.t("update.version",
                {{"0", QChar(0x2066) + _updates.currentVersion().value_or(buildVersion()) +
                           QChar(0x2069)}}));
    const auto& error = _updates.errorMessage();
    // The service stays "checking" while its download runs, so downloading is asked first.
    QString status;
    // Order decides the text: a ready update wins over everything, an error is reported only when
    // no download or check is running, and up-to-date is the fallback; e.g. ready plus an error
    // still shows the ready banner.
    if (_updates.isUpdateReady())
        status = _l10n.t("update.readyBanner", {{"0", _updates.newVersion().value_or(QString())}});
    else if (_updates.isDownloading())
        status =
            _l10n.t("update.downloading", {{"0", QString::number(_updates.downloadProgress())}});
    else if (_updates.isChecking())
        status = _l10n.t("update.checking");
    else if (error)
        status = _l10n.t("update.failed", {{"0", *error}});
    else
        status = _l10n.t("update.upToDate");
    _status->setText(status);
    // Exposes the error state as a dynamic property; the colour itself is set directly just below.
    _status->setProperty("isError", error.has_value());
    _status->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                               .arg(css(error ? DunapColors::error() : DunapColors::textMuted())));

    _progress->setVisible(_updates.isDownloading());
    // Clamped so an out-of-range report stays drawable: 140 shows as 100, while -5 becomes 0 and
    // leaves the bar in Qt's busy mode.
    const int percent = std::clamp(_updates.downloadProgress(), 0, 100);
    // No value yet: the bar runs without one.
    _progress->setRange(0, percent == 0 ? 0 : 100);
    _progress->setValue(percent);

    // Both captions are reset on each refresh, so a language change reaches them even while they
    // are hidden.
    _restartButton->setText(_l10n.t("update.readyRestart"));
    _checkButton->setText(_l10n.t("update.checkForUpdates"));
    // Restart shows only with a ready update and check only when idle, so at most one button is
    // visible and during a check or download neither is.
    _restartButton->setVisible(_updates.isUpdateReady());
    _checkButton->setVisible(!_updates.isUpdateReady() && !_updates.isChecking() &&
                             !_updates.isDownloading());
}

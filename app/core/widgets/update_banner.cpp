/*
 * Builds a one-row banner whose parts refresh switches from the update service's state. While
 * downloading, it shows a spinner, a progress text and a bar. Once an update is ready, it shows an
 * icon, a restart button and a dismiss button. refresh runs at construction and on each change
 * signal from the update service or the localizations. A dismissal hides the banner from then on,
 * since nothing resets _dismissed.
 */
#include "core/widgets/update_banner.h"
#include "core/widgets/dunap_label.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>

#include "core/localization/app_localizations.h"
#include "core/services/update_service.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_spinner.h"
#include "core/widgets/start_end_margins.h"

namespace {

// Material Icons code points.
constexpr char32_t updateGlyph = 0xe923;
constexpr char32_t restartGlyph = 0xe5d5;

}  // namespace

UpdateBanner::UpdateBanner(UpdateService& updates, AppLocalizations& localizations, QWidget* parent)
    : QWidget(parent), _updates(updates), _localizations(localizations) {
    setObjectName(QStringLiteral("UpdateBanner"));
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);
    // The Window colour with auto-fill paints the banner's background.
    QPalette colors = palette();
    colors.setColor(QPalette::Window, DunapColors::raised());
    colors.setColor(QPalette::WindowText, DunapColors::textPrimary());
    setPalette(colors);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* layout = new QHBoxLayout(this);
    // 12 on the start side, 8 on the end side, kept there when the direction flips.
    setStartEndMargins(this, layout, 12, 6, 8, 6);
    layout->setSpacing(10);

    _icon = new DunapLabel(DunapFonts::glyph(updateGlyph), this);
    _icon->setObjectName(QStringLiteral("update_banner_icon"));
    _icon->setFont(DunapFonts::icons(20));
    _icon->setStyleSheet(QStringLiteral("color: %1;").arg(DunapColors::accent().name()));
    layout->addWidget(_icon);

    _spinner = new DunapSpinner(16, 2, this);
    _spinner->setObjectName(QStringLiteral("update_banner_spinner"));
    _spinner->setColor(DunapColors::accent());
    layout->addWidget(_spinner);

    _text = new DunapLabel(this);
    _text->setObjectName(QStringLiteral("update_banner_text"));
    _text->setTextFormat(Qt::PlainText);
    // A long translation is cut rather than forcing the window wider.
    _text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(_text, 1);

    _progress = new QProgressBar(this);
    _progress->setObjectName(QStringLiteral("update_banner_progress"));
    _progress->setFixedWidth(120);
    _progress->setTextVisible(false);
    layout->addWidget(_progress);

    _restart = new QPushButton(this);
    _restart->setObjectName(QStringLiteral("update_banner_restart"));
    _restart->setIcon(DunapFonts::glyphIcon(restartGlyph, DunapColors::onAccent()));
    layout->addWidget(_restart);
    connect(_restart, &QPushButton::clicked, this,
            [this] { startDetached(_updates.applyUpdatesAndRestart()); });

    _dismissButton =
        new DunapHoverIconButton(DunapFonts::Icon::close, QStringLiteral("Dismiss"), this, 28, 18);
    _dismissButton->setObjectName(QStringLiteral("update_banner_dismiss"));
    layout->addWidget(_dismissButton);
    // Dismissing only sets a flag and refreshes; the update service is not told.
    connect(_dismissButton, &QAbstractButton::clicked, this, &UpdateBanner::_dismiss);

    connect(&_updates, &UpdateService::changed, this, &UpdateBanner::refresh);
    connect(&_localizations, &AppLocalizations::changed, this, &UpdateBanner::refresh);
    refresh();
}

void UpdateBanner::_dismiss() {
    _dismissed = true;
    refresh();
}

void UpdateBanner::refresh() {
    // Ready wins: downloading is shown only when no update is ready, and neither shows after a
    // dismissal.
    const bool ready = !_dismissed && _updates.isUpdateReady();
    const bool downloading = !_dismissed && !ready && _updates.isDownloading();
    setVisible(ready || downloading);
    // While hidden, the parts keep whatever state they last had.
    if (!ready && !downloading) return;

    _icon->setVisible(ready);
    _restart->setVisible(ready);
    _dismissButton->setVisible(ready);
    _spinner->setVisible(downloading);
    _progress->setVisible(downloading);

    if (ready) {
        _text->setText(
            _localizations.t(QStringLiteral("update.readyBanner"),
                             {{QStringLiteral("0"), _updates.newVersion().value_or(QString())}}));
        _restart->setText(_localizations.t(QStringLiteral("update.readyRestart")));
        return;
    }
    const int progress = _updates.downloadProgress();
    _text->setText(_localizations.t(QStringLiteral("update.downloading"),
                                    {{QStringLiteral("0"), QString::number(progress)}}));
    // Below 1 the range 0 to 0 makes the bar show busy; otherwise the value is capped, so 150
    // shows as 100.
    if (progress < 1) {
        _progress->setRange(0, 0);
    } else {
        _progress->setRange(0, 100);
        _progress->setValue(std::min(progress, 100));
    }
}

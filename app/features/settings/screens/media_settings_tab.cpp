/*
 * Builds the media tab: a header card, then one selectable tile per auto-download mode, then a tip
 * line, all stacked in a page column. Each tile is a painted button that draws its own frame,
 * symbol, title, wrapped description and radio mark, blending colors by a selection level that an
 * animation eases between 0 and 1. A click on a tile asks the settings holder to store that mode
 * without waiting for the result; the holder's change signal then calls refresh, which relabels
 * every tile and marks the one matching the stored mode. Localization changes go through the same
 * refresh, so texts and selection are rebuilt together.
 */
#include "features/settings/screens/media_settings_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "features/settings/screens/settings_tab_widgets.h"
#include "features/settings/state/settings_provider.h"

namespace {
constexpr char32_t downloadGlyph = 0xE2C4;
constexpr char32_t allGlyph = 0xEB3D;
constexpr char32_t imageGlyph = 0xE3F4;
constexpr char32_t downloadOffGlyph = 0xE2C1;  // cloud_off
constexpr char32_t infoGlyph = 0xE88E;
// Pixel layout shared by heightForWidth and paintEvent; change them in both places' terms or the
// measured height stops fitting the painted text.
constexpr int tilePadding = 14;
constexpr int textStart = 58;  // after the symbol
constexpr int radioRoom = 40;  // the radio mark at the end edge

QColor mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(
        a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
        a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}
}  // namespace

// The tile owns its animation as a child, so the animation goes away with it.
MediaSettingsTab::OptionTile::OptionTile(AutoDownloadMode mode, char32_t glyph, QWidget* parent)
    : QAbstractButton(parent), _mode(mode), _glyph(glyph), _animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("auto_download_") + autoDownloadModeText(mode));
    setCursor(Qt::PointingHandCursor);
    // Height-for-width lets the column layout give a tile as many lines as its description needs
    // at the width it actually gets.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Each step of the 200 ms easing stores the new level and repaints, so paintEvent always draws
    // the current in-between state.
    _animation->setDuration(200);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _selection = value.toReal();
        update();
    });
}

// Calling with the current state does nothing, so refresh can call this for every tile on every
// change without restarting animations.
void MediaSettingsTab::OptionTile::setSelected(bool selected) {
    if (selected == _selected) return;
    _selected = selected;
    _animation->stop();
    // Starting from the current level rather than 0 or 1 lets a reversal mid-way ease back from
    // where it stands.
    _animation->setStartValue(_selection);
    _animation->setEndValue(selected ? 1.0 : 0.0);
    if (isVisible()) {
        _animation->start();
    } else {
        _selection = selected ? 1.0 : 0.0;
        update();
    }
}

// The description drives the tile's height, so the layout is told the geometry may have changed
// before repainting.
void MediaSettingsTab::OptionTile::setDescription(const QString& description) {
    _description = description;
    updateGeometry();
    update();
}

QSize MediaSettingsTab::OptionTile::sizeHint() const {
    // 320 is the preferred width; the height comes from the same measurement the layout uses.
    return QSize(320, heightForWidth(320));
}

// Measures the wrapped description in the text column left after the symbol and radio room, with a
// 1000 px tall box as the wrap limit. At width 320 the text column is 320 - 58 - 40 = 222; at
// width 100 it would be 2 and is raised to 60. The result is 28 of padding plus title height, 4 px
// gap and the wrapped text, never below 64.
int MediaSettingsTab::OptionTile::heightForWidth(int width) const {
    const QFontMetrics title(DunapFonts::text(14, QFont::Bold));
    const QFontMetrics body(DunapFonts::text(12));
    const int textWidth = qMax(60, width - textStart - radioRoom);
    const QRect described =
        body.boundingRect(QRect(0, 0, textWidth, 1000), Qt::TextWordWrap, _description);
    return qMax(64, tilePadding * 2 + title.height() + 4 + described.height());
}

void MediaSettingsTab::OptionTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Inset by 1 px so the border pen, up to 2 px wide, is not clipped at the widget edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // The border goes from hairline to accent color and from 1 to 2 px as the selection level
    // rises.
    p.setPen(QPen(mix(DunapColors::hairline(), DunapColors::accent(), _selection), 1 + _selection));
    p.setBrush(mix(DunapColors::card(), QColor(0x66, 0xE3, 0xCD, 0x1A), _selection));
    p.drawRoundedRect(box, 12, 12);

    // Start and end are mirrored right-to-left.
    const auto along = [&](qreal start, qreal length) {
        return rtl ? width() - start - length : start;
    };
    // A 32 px square for the symbol, centred vertically at the start edge.
    const QRectF iconBox(along(tilePadding, 32), (height() - 32) / 2.0, 32, 32);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xFF, 0xFF, 0x0F));
    p.drawRoundedRect(iconBox, 8, 8);
    p.setPen(mix(DunapColors::textSecondary(), DunapColors::accent(), _selection));
    p.setFont(DunapFonts::icons(20));
    p.drawText(iconBox, Qt::AlignCenter, DunapFonts::glyph(_glyph));

    const int textWidth = width() - textStart - radioRoom;
    // Absolute: the painter would mirror a plain side again in right-to-left.
    const Qt::Alignment side = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    // The weight follows the selected flag, not the eased level, so it switches at once while
    // colors are still easing.
    const QFont titleFont = DunapFonts::text(14, _selected ? QFont::Bold : QFont::DemiBold);
    const int titleHeight = QFontMetrics(titleFont).height();
    p.setFont(titleFont);
    p.setPen(DunapColors::textPrimary());
    p.drawText(QRectF(along(textStart, textWidth), tilePadding, textWidth, titleHeight),
               side | Qt::AlignVCenter, text());
    p.setFont(DunapFonts::text(12));
    p.setPen(DunapColors::textMuted());
    // The description box starts 4 px under the title and takes the rest of the height minus the
    // bottom padding, wrapping inside the text column.
    p.drawText(QRectF(along(textStart, textWidth), tilePadding + titleHeight + 4, textWidth,
                      height() - tilePadding * 2 - titleHeight - 4),
               side | Qt::AlignTop | Qt::TextWordWrap, _description);

    // Left-to-right this puts the radio centre 28 px from the right edge; right-to-left, along
    // returns width - (width - 28) = 28, 28 px from the left edge.
    const QPointF centre(along(width() - 28, 0), height() / 2.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(mix(DunapColors::textMuted(), DunapColors::accent(), _selection), 2));
    p.drawEllipse(centre, 9, 9);
    // The inner dot grows from radius 0 to 5 with the level, and is skipped entirely when the tile
    // is fully plain.
    if (_selection > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(DunapColors::accent());
        p.drawEllipse(centre, 5 * _selection, 5 * _selection);
    }
}

MediaSettingsTab::MediaSettingsTab(AppLocalizations& l10n, SettingsProvider& settings,
                                   QWidget* parent)
    : QWidget(parent), _l10n(l10n), _settings(settings) {
    setObjectName(QStringLiteral("MediaSettingsTab"));
    using DunapStyleSheet::css;
    auto* column = SettingsTabWidgets::pageColumn(this);
    QVBoxLayout* headerColumn = nullptr;
    // card hands back the card's inner column through the out parameter, and the header row is
    // added to that column.
    QWidget* header =
        SettingsTabWidgets::card(QStringLiteral("auto_download_header"), this, &headerColumn);
    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(12);
    headerRow->addWidget(
        SettingsTabWidgets::iconLabel(downloadGlyph, 24, css(DunapColors::accent()), header), 0,
        Qt::AlignTop);
    auto* headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(2);
    _title = SettingsTabWidgets::textLabel(QStringLiteral("auto_download_title"), 15, QFont::Bold,
                                           css(DunapColors::textPrimary()), header);
    _description =
        SettingsTabWidgets::textLabel(QStringLiteral("auto_download_description"), 12,
                                      QFont::Normal, css(DunapColors::textMuted()), header);
    headerTexts->addWidget(_title);
    headerTexts->addWidget(_description);
    headerRow->addLayout(headerTexts, 1);
    headerColumn->addLayout(headerRow);
    column->addWidget(header);

    // Sets the order the tiles appear in, top to bottom.
    const std::pair<AutoDownloadMode, char32_t> modes[] = {
        {AutoDownloadMode::all, allGlyph},
        {AutoDownloadMode::imagesOnly, imageGlyph},
        {AutoDownloadMode::disabled, downloadOffGlyph}};
    for (const auto& [mode, glyph] : modes) {
        auto* tile = new OptionTile(mode, glyph, this);
        column->addWidget(tile);
        _tiles << tile;
        // The holder ignores the mode already set.
        connect(tile, &QAbstractButton::clicked, this,
                [this, mode = mode] { startDetached(_settings.setAutoDownloadMode(mode)); });
    }

    auto* tipRow = new QHBoxLayout;
    tipRow->setSpacing(8);
    tipRow->addWidget(
        SettingsTabWidgets::iconLabel(infoGlyph, 16, css(DunapColors::textMuted()), this), 0,
        Qt::AlignTop);
    _tip = SettingsTabWidgets::textLabel(QStringLiteral("auto_download_tip"), 12, QFont::Normal,
                                         css(DunapColors::textMuted()), this);
    tipRow->addWidget(_tip, 1);
    column->addLayout(tipRow);

    connect(&_settings, &SettingsProvider::changed, this, &MediaSettingsTab::refresh);
    connect(&_l10n, &AppLocalizations::changed, this, &MediaSettingsTab::refresh);
    // The first refresh sets all texts and marks the stored mode before the tab is shown.
    refresh();
}

// Rewrites header and tip texts, then each tile's title and description by its mode, and selects
// only the tile whose mode equals the stored one, which animates just the tiles whose state
// changed.
void MediaSettingsTab::refresh() {
    _title->setText(_l10n.t("settings.autoDownload"));
    _description->setText(_l10n.t("settings.autoDownloadDesc"));
    _tip->setText(_l10n.t("settings.mediaTip"));
    for (OptionTile* tile : std::as_const(_tiles)) {
        switch (tile->mode()) {
            case AutoDownloadMode::all:
                tile->setText(_l10n.t("settings.autoDownloadAll"));
                tile->setDescription(_l10n.t("settings.autoDownloadAllDesc"));
                break;
            case AutoDownloadMode::imagesOnly:
                tile->setText(_l10n.t("settings.autoDownloadImagesOnly"));
                tile->setDescription(_l10n.t("settings.autoDownloadImagesOnlyDesc"));
                break;
            case AutoDownloadMode::disabled:
                tile->setText(_l10n.t("settings.autoDownloadDisabled"));
                tile->setDescription(_l10n.t("settings.autoDownloadDisabledDesc"));
                break;
        }
        tile->setSelected(tile->mode() == _settings.autoDownloadMode());
    }
}

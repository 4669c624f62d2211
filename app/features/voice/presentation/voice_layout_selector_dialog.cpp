/*
 * Builds a modal dialog with a header (layout icon, title, close button) and one tile for each
 * layout mode in a fixed table. The tile for the mode the voice provider reports when the dialog
 * is built is marked as selected. Tapping a tile writes that mode back to the provider and accepts
 * the dialog, while the close button rejects it. Texts come from the localizations when they are
 * given, and otherwise from the Persian fallbacks. The static show opens an instance on the
 * context's window and completes once it has been awaited to the end.
 */
#include "features/voice/presentation/voice_layout_selector_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/widgets/dunap_label.h"
#include "features/voice/presentation/voice_provider.h"
#include "features/voice/presentation/voice_ui.h"

// _selected is read from the provider only once, here, so tiles are never re-marked if the layout
// changes while the dialog is open.
VoiceLayoutSelectorDialog::VoiceLayoutSelectorDialog(VoiceProvider& voiceProvider, AppLocalizations* localizations,
                                                     QWidget* parent)
    : DunapDialog(parent), _voice(voiceProvider), _l10n(localizations), _selected(voiceProvider.layoutMode()) {
    setObjectName(QStringLiteral("voice_layout_dialog"));
    // With no localizations the dialog falls back to right-to-left, which matches the Persian
    // fallback texts.
    if (_l10n) setLayoutDirection(_l10n->textDirection());
    else setLayoutDirection(Qt::RightToLeft);
    frame()->setFixedWidth(380);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(VoiceUi::iconLabel(VoiceUi::Icon::layout, 22, VoiceUi::teal(), frame()));
    auto* title = new DunapLabel(_text("voice.layout.title", "انتخاب نحوه چیدمان"), frame());
    title->setObjectName(QStringLiteral("voice_layout_title"));
    title->setFont(DunapFonts::text(16, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textPrimary())));
    header->addWidget(title, 1);
    auto* close = new VoiceRoundButton(VoiceUi::Icon::close, 32, 20, frame());
    close->setObjectName(QStringLiteral("voice_layout_close"));
    close->setColors(QColor(255, 255, 255, 12), DunapColors::textSecondary());
    close->setToolTip(_text("common.close", "بستن"));
    // Closing only rejects and never touches the provider, so the current layout stays as it was.
    connect(close, &VoiceRoundButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    contentLayout()->addLayout(header);
    contentLayout()->addSpacing(2);
    auto* options = new QVBoxLayout;
    options->setSpacing(8);
    struct Option {
        VoiceLayoutMode mode;
        char32_t glyph;
        const char* titleKey;
        const char* titleFixed;
        const char* descKey;
        const char* descFixed;
        const char* objectName;
    };
    // Each row pairs a mode with its glyph, its localization keys, its fallback texts and the
    // object name its tile gets. Tiles appear in row order: grid, speaker, spotlight.
    const Option table[] = {
        {VoiceLayoutMode::grid, VoiceUi::Icon::gridView, "voice.layout.grid", "نمای شبکه‌ای", "voice.layout.gridDesc",
         "نمایش هم‌اندازه تمام افراد در صفحه", "voice_layout_option_grid"},
        {VoiceLayoutMode::speaker, VoiceUi::Icon::speakerFocus, "voice.layout.speaker", "تمرکز روی گوینده",
         "voice.layout.speakerDesc", "بزرگ‌نمایی گوینده فعال با نوار سایرین در پایین", "voice_layout_option_speaker"},
        {VoiceLayoutMode::spotlight, VoiceUi::Icon::presentToAll, "voice.layout.spotlight", "نمای متمرکز (Focus)",
         "voice.layout.spotlightDesc", "بزرگ‌نمایی استریم یا فرد منتخب با نوار سایرین در پایین",
         "voice_layout_option_spotlight"},
    };
    for (const Option& option : table) {
        // The description comes first and the title last in _buildOptionTile's parameters, which
        // is the reverse of the table's order.
        QWidget* tile = _buildOptionTile(_text(option.descKey, option.descFixed), option.glyph,
                                         option.mode == _selected, option.mode,
                                         _text(option.titleKey, option.titleFixed));
        tile->setObjectName(QLatin1String(option.objectName));
        options->addWidget(tile);
    }
    contentLayout()->addLayout(options);
}

QCoro::Task<void> VoiceLayoutSelectorDialog::show(QWidget* context, VoiceProvider& voiceProvider,
                                                  AppLocalizations* localizations) {
    // A null context gives a null parent, so the dialog opens with no owning window.
    QWidget* window = context ? context->window() : nullptr;
    auto waiting = VoiceUi::openAndWait(new VoiceLayoutSelectorDialog(voiceProvider, localizations, window));
    co_await std::move(waiting);
}

// The fallback is used only when no localizations object exists at all, not per key.
QString VoiceLayoutSelectorDialog::_text(const char* key, const char* persian) const {
    return _l10n ? _l10n->t(QLatin1String(key)) : QString::fromUtf8(persian);
}

QWidget* VoiceLayoutSelectorDialog::_buildOptionTile(const QString& description, char32_t glyph, bool selected,
                                                     VoiceLayoutMode mode, const QString& title) {
    auto* tile = new VoicePressable(frame());
    tile->setAttribute(Qt::WA_StyledBackground);
    tile->setCursor(Qt::PointingHandCursor);
    tile->setProperty("selected", selected);
    // A selected tile gets a teal fill at 12% alpha and a teal border at 70%. Other tiles get a
    // dark fill and a faint white border.
    const QColor fill = selected ? VoiceUi::withAlpha(VoiceUi::teal(), 0.12) : QColor(0x14, 0x1D, 0x2C);
    const QColor border = selected ? VoiceUi::withAlpha(VoiceUi::teal(), 0.7) : QColor(255, 255, 255, 0x14);
    // QLabel inherits QFrame, so without the second rule every label inside the tile would draw
    // the tile's own border and fill.
    tile->setStyleSheet(QStringLiteral("QFrame { background: %1; border: 1px solid %2; border-radius: 10px; }"
                                       "QLabel { border: none; background: transparent; }")
                            .arg(DunapStyleSheet::css(fill), DunapStyleSheet::css(border)));
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(VoiceUi::iconLabel(glyph, 24, selected ? VoiceUi::teal() : QColor(0xA9, 0xB8, 0xCC), tile));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new DunapLabel(title, tile);
    name->setFont(DunapFonts::text(13.5, selected ? QFont::Bold : QFont::DemiBold));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(selected ? QStringLiteral("#FFFFFF") : QStringLiteral("#E8EDF3")));
    auto* desc = new DunapLabel(description, tile);
    desc->setWordWrap(true);
    desc->setFont(DunapFonts::text(11.5));
    desc->setStyleSheet(QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textMuted())));
    texts->addWidget(name);
    texts->addWidget(desc);
    row->addLayout(texts, 1);
    // The trailing icon acts as a radio mark: a teal check circle when selected, and an empty
    // circle otherwise.
    row->addWidget(VoiceUi::iconLabel(selected ? VoiceUi::Icon::checkCircle : VoiceUi::Icon::radioOff, 20,
                                      selected ? VoiceUi::teal() : DunapColors::textMuted(), tile));
    // Tapping any tile, including the one already selected, sets the mode and accepts.
    // setLayoutMode runs before accept(), so the mode is already set when the dialog reports
    // acceptance.
    tile->onTap = [this, mode] {
        _voice.setLayoutMode(mode);
        accept();
    };
    return tile;
}

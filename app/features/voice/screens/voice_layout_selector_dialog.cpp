/*
 * Builds the dialog that switches the call view between grid, speaker and spotlight layouts, along
 * with the animated tile used for each option. The constructor reads the provider's current mode
 * once and builds one tile per row of a fixed table, marking the tile whose mode matches. Tapping
 * a tile writes that mode to the provider and accepts the dialog, while the close button rejects
 * it. Each tile ties its colours, title weight and trailing mark to a DunapHighlightFade. On every
 * animation step it recomputes its look from the fade value and repaints its rounded frame.
 */
#include "features/voice/screens/voice_layout_selector_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/widgets/dunap_highlight_fade.h"
#include "core/widgets/dunap_label.h"
#include "features/voice/screens/voice_ui.h"
#include "features/voice/state/voice_provider.h"

VoiceLayoutSelectorDialog::VoiceLayoutSelectorDialog(VoiceProvider& voiceProvider,
                                                     AppLocalizations* localizations,
                                                     QWidget* parent)
    : DunapDialog(parent),
      _voice(voiceProvider),
      _l10n(localizations),
      _selected(voiceProvider.layoutMode()) {
    setObjectName(QStringLiteral("voice_layout_dialog"));
    // Without localizations the texts fall back to the fixed Persian strings, so the direction
    // falls back to right-to-left to match them.
    if (_l10n)
        setLayoutDirection(_l10n->textDirection());
    else
        setLayoutDirection(Qt::RightToLeft);
    frame()->setFixedWidth(380);
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(VoiceUi::iconLabel(VoiceUi::Icon::layout, 22, VoiceUi::teal(), frame()));
    auto* title = new DunapLabel(_text("voice.layout.title", "انتخاب نحوه چیدمان"), frame());
    title->setObjectName(QStringLiteral("voice_layout_title"));
    title->setFont(DunapFonts::text(16, QFont::DemiBold));
    title->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textPrimary())));
    header->addWidget(title, 1);
    auto* close = new VoiceRoundButton(VoiceUi::Icon::close, 32, 20, frame());
    close->setObjectName(QStringLiteral("voice_layout_close"));
    close->setColors(QColor(255, 255, 255, 12), DunapColors::textSecondary());
    close->setToolTip(_text("common.close", "بستن"));
    // Closing rejects the dialog and leaves the provider's layout untouched. Only a tile tap
    // changes it.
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
    // Each row pairs a mode with its icon, its localization keys, its fixed fallback texts and the
    // object name of its tile. The rows are added top to bottom in table order: grid, speaker,
    // spotlight.
    const Option table[] = {
        {VoiceLayoutMode::grid, VoiceUi::Icon::gridView, "voice.layout.grid",
         "نمای شبکه‌ای", "voice.layout.gridDesc",
         "نمایش هم‌اندازه تمام افراد در صفحه",
         "voice_layout_option_grid"},
        {VoiceLayoutMode::speaker, VoiceUi::Icon::speakerFocus, "voice.layout.speaker",
         "تمرکز روی گوینده", "voice.layout.speakerDesc",
         "بزرگ‌نمایی گوینده فعال با نوار سایرین در پایین",
         "voice_layout_option_speaker"},
        {VoiceLayoutMode::spotlight, VoiceUi::Icon::presentToAll, "voice.layout.spotlight",
         "نمای متمرکز (Focus)", "voice.layout.spotlightDesc",
         "بزرگ‌نمایی استریم یا فرد منتخب با نوار سایرین در پایین",
         "voice_layout_option_spotlight"},
    };
    for (const Option& option : table) {
        // The arguments follow the parameter order of _buildOptionTile, with the description first
        // and the title last. Swapping them would put the description in the title slot.
        QWidget* tile = _buildOptionTile(_text(option.descKey, option.descFixed), option.glyph,
                                         option.mode == _selected, option.mode,
                                         _text(option.titleKey, option.titleFixed));
        // The object names in the table are plain ASCII, so QLatin1String reads them unchanged.
        tile->setObjectName(QLatin1String(option.objectName));
        options->addWidget(tile);
    }
    contentLayout()->addLayout(options);
}

QCoro::Task<void> VoiceLayoutSelectorDialog::show(QWidget* context, VoiceProvider& voiceProvider,
                                                  AppLocalizations* localizations) {
    // The dialog is parented to the context's top-level window, or to nothing when no context is
    // given.
    QWidget* window = context ? context->window() : nullptr;
    auto waiting =
        VoiceUi::openAndWait(new VoiceLayoutSelectorDialog(voiceProvider, localizations, window));
    // The coroutine finishes only once the task from openAndWait completes.
    co_await std::move(waiting);
}

QString VoiceLayoutSelectorDialog::_text(const char* key, const char* persian) const {
    // With localizations the key is looked up. Without them the fixed text is decoded as UTF-8,
    // because the literals hold Persian script.
    return _l10n ? _l10n->t(QLatin1String(key)) : QString::fromUtf8(persian);
}

QWidget* VoiceLayoutSelectorDialog::_buildOptionTile(const QString& description, char32_t glyph,
                                                     bool selected, VoiceLayoutMode mode,
                                                     const QString& title) {
    auto* tile = new VoiceLayoutOptionTile(glyph, title, description, frame());
    tile->setSelected(selected);
    tile->onTap = [this, mode] {
        // The mode is written to the provider before accept() closes the dialog.
        _voice.setLayoutMode(mode);
        accept();
    };
    return tile;
}

// --- option tile ---

namespace {
// The resting colours of an option tile. The fade blends each one toward its teal or white
// selected colour.
const QColor layoutRestingFill(0x14, 0x1D, 0x2C);
const QColor restingBorder(255, 255, 255, 0x14);
const QColor layoutRestingIcon(0xA9, 0xB8, 0xCC);
const QColor restingTitle(0xE8, 0xED, 0xF3);
}  // namespace

VoiceLayoutOptionTile::VoiceLayoutOptionTile(char32_t glyph, const QString& title,
                                             const QString& description, QWidget* parent)
    : VoicePressable(parent),
      _fade(new DunapHighlightFade(140, this)),
      _icon(VoiceUi::iconLabel(glyph, 24, layoutRestingIcon, this)),
      _title(new DunapLabel(title, this)),
      _mark(VoiceUi::iconLabel(VoiceUi::Icon::radioOff, 20, DunapColors::textMuted(), this)) {
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(_icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* desc = new DunapLabel(description, this);
    desc->setWordWrap(true);
    desc->setFont(DunapFonts::text(11.5));
    desc->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textMuted())));
    texts->addWidget(_title);
    texts->addWidget(desc);
    row->addLayout(texts, 1);
    row->addWidget(_mark);
    // Runs after every label child has been created, so the icon, title, description and mark all
    // let presses through to the pressable tile.
    for (QLabel* label : findChildren<QLabel*>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(_fade->animation(), &QVariantAnimation::valueChanged, this,
            &VoiceLayoutOptionTile::_applyLook);
    // Paints the look for the fade's initial value before any selection is set.
    _applyLook();
}

void VoiceLayoutOptionTile::setSelected(bool selected) {
    // Publishes the state as the dynamic property "selected" on the widget.
    setProperty("selected", selected);
    _fade->setOn(selected);
    // Applies the look at once, without waiting for the animation's first step.
    _applyLook();
}

bool VoiceLayoutOptionTile::isSelected() const {
    // Reports the fade's on or off state, which switches immediately even while value() is still
    // moving between 0 and 1.
    return _fade->isOn();
}

QColor VoiceLayoutOptionTile::fillColor() const {
    // Blends the dark resting fill toward teal at 12 % alpha by the fade value. At 0 the fill is
    // the resting colour; at 1 it is the teal tint.
    return DunapHighlightFade::mix(layoutRestingFill, VoiceUi::withAlpha(VoiceUi::teal(), 0.12),
                                   _fade->value());
}

QColor VoiceLayoutOptionTile::borderColor() const {
    return DunapHighlightFade::mix(restingBorder, VoiceUi::withAlpha(VoiceUi::teal(), 0.7),
                                   _fade->value());
}

void VoiceLayoutOptionTile::_applyLook() {
    const qreal t = _fade->value();
    const auto ink = [](const QColor& c) {
        return QStringLiteral("color: %1; background: transparent;").arg(DunapStyleSheet::css(c));
    };
    _icon->setStyleSheet(ink(DunapHighlightFade::mix(layoutRestingIcon, VoiceUi::teal(), t)));
    _title->setStyleSheet(ink(DunapHighlightFade::mix(restingTitle, Qt::white, t)));
    // The weight follows isSelected() rather than t, so it jumps to bold at once while the colours
    // still fade. For example, just after selection, with t at 0.3, the title is already bold but
    // its colour is only part way to white.
    _title->setFont(DunapFonts::text(13.5, isSelected() ? QFont::Bold : QFont::DemiBold));
    // The mark turns half way: an empty circle becomes the filled check.
    const bool checked = t >= 0.5;
    _mark->setText(
        DunapFonts::glyph(checked ? VoiceUi::Icon::checkCircle : VoiceUi::Icon::radioOff));
    _mark->setStyleSheet(
        ink(DunapHighlightFade::mix(DunapColors::textMuted(), VoiceUi::teal(), t)));
    update();
}

void VoiceLayoutOptionTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(borderColor(), 1));
    p.setBrush(fillColor());
    // Insetting by half a pixel puts the 1-pixel pen on pixel centres inside the widget, so the
    // outline is neither clipped nor blurred across two pixels.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

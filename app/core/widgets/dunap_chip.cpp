/*
 * Paints a checkable pill-shaped button: a rounded fill and outline whose colours follow checked,
 * hover and enabled state, an optional icon glyph at the start edge, and the label centred in the
 * room left. sizeHint adds padding on both sides and, with a glyph, the glyph and gap to the
 * text's width; the height stays at chipHeight. Enter and leave events set _hovered, which
 * paintEvent reads for the border.
 */
#include "core/widgets/dunap_chip.h"

#include <QPainter>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"

namespace {
constexpr int chipHeight = 32;
constexpr int padding = 12;
constexpr int glyphSize = 16;
constexpr int iconGap = 6;
}  // namespace

DunapChip::DunapChip(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("dunap_chip"));
    setText(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFont(DunapFonts::text(13, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DunapChip::setIconGlyph(char32_t codePoint) {
    _glyph = codePoint;
    // The glyph changes the width sizeHint reports, so layouts are told to ask again.
    updateGeometry();
    update();
}

QSize DunapChip::sizeHint() const {
    // A 50 px label with a glyph gives 24 + 50 + 16 + 6 = 96.
    int width = 2 * padding + fontMetrics().horizontalAdvance(text());
    if (_glyph) width += glyphSize + iconGap;
    return QSize(width, chipHeight);
}

void DunapChip::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DunapChip::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void DunapChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    QColor fill = selected ? DunapColors::accent() : DunapColors::card();
    // A selected chip fills with the accent colour at low alpha, a faint tint under the accent
    // border and text.
    if (selected) fill.setAlpha(0x26);
    QColor border = selected ? DunapColors::accent() : DunapColors::hairline();
    // Hover brightens the border only on an unselected chip; a selected one keeps its accent
    // border.
    if (_hovered && !selected) border = QColor(0xFF, 0xFF, 0xFF, 0x30);
    QColor ink = selected ? DunapColors::accent() : DunapColors::textSecondary();
    // Disabled overrides the ink whatever the checked state.
    if (!isEnabled()) ink = DunapColors::offline();
    // The half-pixel inset keeps the 1 px pen inside the widget and on pixel centres; a radius of
    // half the height makes the ends round.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QRect content = rect().adjusted(padding, 0, -padding, 0);
    p.setPen(ink);
    if (_glyph) {
        // In right-to-left the icon sits at the right end; right() is inclusive, hence the + 1.
        QRect icon(rtl ? content.right() - glyphSize + 1 : content.left(),
                   (height() - glyphSize) / 2, glyphSize, glyphSize);
        p.setFont(DunapFonts::icons(glyphSize));
        p.drawText(icon, Qt::AlignCenter, DunapFonts::glyph(_glyph));
        // The text's room shrinks to the far side of the icon and gap, so the label centres in
        // what remains.
        if (rtl)
            content.setRight(icon.left() - iconGap);
        else
            content.setLeft(icon.right() + 1 + iconGap);
    }
    p.setFont(font());
    p.drawText(content, Qt::AlignVCenter | Qt::AlignHCenter, text());
}

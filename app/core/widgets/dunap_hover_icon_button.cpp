/*
 * Draws a fixed-size square button with one icon-font glyph in its centre. It is lit while
 * hovered, pressed or focused, if enabled: a translucent white rounded backdrop, stronger while
 * pressed, and the hover colour for the glyph. Enter and leave events track hover for paintEvent;
 * a disabled button uses the offline colour and no backdrop.
 */
#include "core/widgets/dunap_hover_icon_button.h"

#include <QPainter>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"

DunapHoverIconButton::DunapHoverIconButton(char32_t glyph, const QString& toolTip, QWidget* parent,
                                           int size, int iconSize)
    : QAbstractButton(parent),
      _glyph(glyph),
      _size(size),
      _iconSize(iconSize),
      _normal(DunapColors::textSecondary()),
      _hover(DunapColors::textPrimary()) {
    setObjectName(QStringLiteral("hover_icon_button"));
    setToolTip(toolTip);
    setAccessibleName(toolTip);
    setCursor(Qt::PointingHandCursor);
    // The fixed size matches what sizeHint reports.
    setFixedSize(size, size);
}

void DunapHoverIconButton::setGlyph(char32_t glyph) {
    _glyph = glyph;
    update();
}

void DunapHoverIconButton::setColors(const QColor& normal, const QColor& hover) {
    _normal = normal;
    _hover = hover;
    update();
}

void DunapHoverIconButton::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DunapHoverIconButton::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void DunapHoverIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Focus lights it too, so keyboard focus shows; a disabled button is never lit.
    const bool lit = (_hovered || isDown() || hasFocus()) && isEnabled();
    if (lit) {
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? QColor(0xFF, 0xFF, 0xFF, 0x24) : QColor(0xFF, 0xFF, 0xFF, 0x14));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    QColor ink = lit ? _hover : _normal;
    // Disabled overrides both the normal and the hover colour.
    if (!isEnabled()) ink = DunapColors::offline();
    p.setPen(ink);
    p.setFont(DunapFonts::icons(_iconSize));
    p.drawText(rect(), Qt::AlignCenter, DunapFonts::glyph(_glyph));
}

/*
 * Paints a settings tab either as a wide row for the side column or as a pill-shaped chip, each
 * with an icon glyph, a title and an optional dot. setSelected, setDot and the hover events only
 * store state and repaint, and paintEvent picks the fill and ink from that state. sizeHint makes a
 * row tall enough for its wrapped title and a chip wide enough for its title on one line.
 */
#include "core/widgets/settings_tab_button.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"

SettingsTabButton::SettingsTabButton(int index, char32_t glyph, Style style, QWidget* parent)
    : QAbstractButton(parent), _index(index), _glyph(glyph), _style(style) {
    setObjectName(QString::fromLatin1(style == Style::row ? "settings_tab_%1" : "settings_chip_%1")
                      .arg(index));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(style == Style::row ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                  QSizePolicy::Fixed);
}

void SettingsTabButton::setSelected(bool selected) {
    _selected = selected;
    update();
}

void SettingsTabButton::setDot(bool dot) {
    _dot = dot;
    update();
}

namespace {
// Where the title starts after the icon, and the room kept after it.
constexpr int tabRowIconEnd = 10 + 20 + 8;
constexpr int tabRowTrailing = 8;
constexpr int tabRowWidth = 156;  // the side column's room
constexpr int tabRowHeight = 38;

QFont tabTitleFont(bool selected) {
    return DunapFonts::text(13, selected ? QFont::Bold : QFont::DemiBold);
}

// The title's box in a row `width` wide: one line, or as many as it takes.
QRect tabRowTitleBox(const QString& text, int width) {
    // Measured bold, as the row shows it while selected, so selecting it never needs more.
    const QFontMetrics metrics(tabTitleFont(true));
    // The height of 1000 only bounds the box: boundingRect returns the height the wrapped text
    // needs, and std::max keeps the width at least 1 when the row is narrower than the icon and
    // trailing room.
    return metrics.boundingRect(
        QRect(0, 0, std::max(1, width - tabRowIconEnd - tabRowTrailing), 1000), Qt::TextWordWrap,
        text);
}
}  // namespace

QSize SettingsTabButton::sizeHint() const {
    if (_style == Style::row) {
        // A title too long for one line wraps to a taller row instead of being cut.
        const int lines = tabRowTitleBox(text(), tabRowWidth).height();
        // With a two-line title of, say, 34 pixels, 34 + 16 = 50 is above 38, so the row grows to
        // 50; a short one-line title keeps 38.
        return QSize(tabRowWidth, std::max(tabRowHeight, lines + 16));
    }
    const QFontMetrics metrics(DunapFonts::text(13, QFont::DemiBold));
    // Text plus 58 gives the label (the width minus 48 in paintEvent) 10 pixels beyond the title,
    // so a chip at its hinted size is not elided.
    return QSize(metrics.horizontalAdvance(text()) + 58, 34);
}

void SettingsTabButton::enterEvent(QEnterEvent* event) {
    _hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SettingsTabButton::leaveEvent(QEvent* event) {
    _hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SettingsTabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const bool chip = _style == Style::chip;
    // Inset by half a pixel so the one-pixel chip outline lands on whole pixels instead of being
    // clipped at the edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = Qt::transparent;
    QColor ink = DunapColors::textSecondary();
    if (chip) {
        fill = _selected ? DunapColors::accent() : DunapColors::card();
        ink = _selected ? DunapColors::onAccent() : DunapColors::textSecondary();
    } else if (_selected) {
        fill = QColor(0xFF, 0xFF, 0xFF, 0x1F);
        ink = DunapColors::textPrimary();
    } else if (_hovering) {
        fill = QColor(0xFF, 0xFF, 0xFF, 0x0F);
    }
    p.setPen(chip && !_selected ? QPen(DunapColors::hairline()) : Qt::NoPen);
    p.setBrush(fill);
    // Half the height makes the chip's ends fully round.
    const qreal radius = chip ? box.height() / 2 : 10;
    p.drawRoundedRect(box, radius, radius);

    const qreal iconBox = 20;
    const qreal start = chip ? 12 : 10;
    // In right-to-left the icon keeps the same distance from the right edge.
    const QRectF icon(rtl ? width() - start - iconBox : start, (height() - iconBox) / 2, iconBox,
                      iconBox);
    p.setPen(ink);
    p.setFont(DunapFonts::icons(18));
    p.drawText(icon, Qt::AlignCenter, DunapFonts::glyph(_glyph));
    p.setFont(tabTitleFont(_selected));
    const qreal textStart = start + iconBox + 8;
    // In right-to-left the label starts 8 from the left and ends where the icon's gap begins,
    // keeping the same width.
    const QRectF label(rtl ? 8 : textStart, 0, width() - textStart - 8, height());
    // Absolute: the painter mirrors a plain side again in right-to-left.
    const int side = Qt::AlignVCenter | Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    // Chips elide to one line and rows wrap, matching how sizeHint measures each style.
    if (chip) {
        const QString shown =
            QFontMetrics(p.font()).elidedText(text(), Qt::ElideRight, int(label.width()));
        p.drawText(label, side, shown);
    } else {
        p.drawText(label, side | Qt::TextWordWrap, text());
    }
    if (_dot) {
        p.setPen(Qt::NoPen);
        p.setBrush(DunapColors::success());
        // A chip's dot sits in the top corner at the end side; a row's is vertically centred 14
        // from the end edge.
        const qreal x = chip ? (rtl ? 7 : width() - 7) : (rtl ? 14 : width() - 14);
        p.drawEllipse(QPointF(x, chip ? 8 : height() / 2.0), 4, 4);
    }
}

/*
 * Paints a name from outside on one line: the shown text is cut with an ellipsis to the box width,
 * laid out in its own direction, and aligned absolutely to the screen's start side so the painter
 * does not mirror it again.
 */
#include "core/widgets/outside_name_line.h"

#include <QFontMetrics>

#include "core/utils/outside_text.h"
#include "core/widgets/emoji_text_line.h"

namespace OutsideNameLine {

void paint(QPainter* painter, const QRect& box, const QString& name, const QFont& font,
           const QColor& color, Qt::LayoutDirection screen, Qt::Alignment vertical) {
    const QString shown = OutsideText::shown(name);
    const QString cut = QFontMetrics(font).elidedText(shown, Qt::ElideRight, qMax(0, box.width()));
    const EmojiTextLine line(cut, font, color, OutsideText::direction(shown));
    const Qt::Alignment side = screen == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    line.draw(painter, QRectF(box), Qt::AlignAbsolute | side | vertical);
}

}  // namespace OutsideNameLine

/*
 * Lays out items in lines that wrap at the available width. _arrange walks the non-empty items in
 * order and starts a new line when the next item would pass the right edge. It either places the
 * items (setGeometry) or only measures the resulting height (heightForWidth). sizeHint reports
 * everything on one line, and minimumSize reports the largest single item.
 */
#include "core/widgets/flow_layout.h"

#include <QWidget>

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), _gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    _items.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    // A zero-height rect is enough, since only the width decides where lines wrap.
    return _arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : _items) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // One line of everything; the height comes from heightForWidth.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : _items) {
        if (item->isEmpty()) continue;
        width += (width ? _gap : 0) + item->sizeHint().width();
        height = qMax(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    _arrange(rect, true);
}

int FlowLayout::_arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const bool rtl = parentWidget() ? parentWidget()->layoutDirection() == Qt::RightToLeft : false;
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    for (QLayoutItem* item : _items) {
        if (item->isEmpty()) continue;
        // An item wider than the area is narrowed to fit it; the minimum of 1 avoids a zero or
        // negative width.
        QSize size = item->sizeHint().boundedTo(QSize(qMax(area.width(), 1), QWIDGETSIZE_MAX));
        if (item->hasHeightForWidth()) size.setHeight(item->heightForWidth(size.width()));
        // A line breaks only after its first item, so an oversized item still gets a line to
        // itself. Example: width 100, gap 8, items 60 and 50 wide and 20 high. x reaches 68, and
        // 68 + 50 > 100, so the second item starts at y = 28.
        if (x > 0 && x + size.width() > area.width()) {
            x = 0;
            y += lineHeight + _gap;
            lineHeight = 0;
        }
        if (apply) {
            // Right to left mirrors x from the right edge: x 0 with width 60, in an area from 0 to
            // 99, gives left 40.
            const int left = rtl ? area.right() + 1 - x - size.width() : area.left() + x;
            item->setGeometry(QRect(QPoint(left, area.top() + y), size));
        }
        x += size.width() + _gap;
        lineHeight = qMax(lineHeight, size.height());
    }
    const QMargins m = contentsMargins();
    // Returns the height of all lines plus the margins; the trailing gap added to x is never
    // counted.
    return y + lineHeight + m.top() + m.bottom();
}

#include "features/shell/screens/member_list_view.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

#include "features/shell/screens/member_list_panel.h"

MemberListView::MemberListView(QWidget* parent) : QAbstractItemView(parent) {
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollMode(ScrollPerPixel);
}

void MemberListView::setModel(QAbstractItemModel* model) {
    _rows = qobject_cast<MemberListModel*>(model);
    _hoverRow = -1;
    QAbstractItemView::setModel(model);
    updateGeometries();
}

int MemberListView::_rowCount() const {
    return _rows ? _rows->rowCount() : 0;
}

int MemberListView::_measureRowWidth() const {
    // As wide as the delegate asks, and never narrower than the viewport.
    int width = viewport()->width();
    if (_rowCount() > 0) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QModelIndex first = _rows->index(0);
        width = qMax(width, itemDelegateForIndex(first)->sizeHint(option, first).width());
    }
    return width;
}

int MemberListView::verticalOffset() const {
    return verticalScrollBar()->value();
}

QRect MemberListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != _rows || index.row() >= _rowCount()) return {};
    const int row = index.row();
    const int width = _rowWidth;
    return QRect(_rowLeft(width), _rows->rowTop(row) - verticalOffset(), width,
                 _rows->rowHeight(row));
}

int MemberListView::_rowLeft(int width) const {
    // A row wider than the viewport overhangs at the end side.
    return isRightToLeft() ? viewport()->width() - width : 0;
}

QModelIndex MemberListView::indexAt(const QPoint& point) const {
    const int width = _rowWidth;
    const int x = point.x() - _rowLeft(width);
    if (!_rows || x < 0 || x >= width) return {};
    const int row = _rows->rowAt(point.y() + verticalOffset());
    return row < 0 ? QModelIndex() : _rows->index(row);
}

void MemberListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != _rows || index.row() >= _rowCount()) return;
    const int top = _rows->rowTop(index.row());
    const int bottom = top + _rows->rowHeight(index.row());
    const int height = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    switch (hint) {
        case PositionAtTop:
            bar->setValue(top);
            break;
        case PositionAtBottom:
            bar->setValue(bottom - height);
            break;
        case PositionAtCenter:
            bar->setValue((top + bottom - height) / 2);
            break;
        case EnsureVisible:
            if (top < bar->value())
                bar->setValue(top);
            else if (bottom > bar->value() + height)
                bar->setValue(bottom - height);
            break;
    }
}

QModelIndex MemberListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int count = _rowCount();
    if (count == 0) return {};
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    const int page = qMax(
        1, _rows->rowAt(verticalOffset() + viewport()->height()) - _rows->rowAt(verticalOffset()));
    int row = current;
    switch (cursorAction) {
        case MoveUp:
        case MovePrevious:
            row = current < 0 ? 0 : current - 1;
            break;
        case MoveDown:
        case MoveNext:
            row = current + 1;
            break;
        case MovePageUp:
            row = current - page;
            break;
        case MovePageDown:
            row = current + page;
            break;
        case MoveHome:
            row = 0;
            break;
        case MoveEnd:
            row = count - 1;
            break;
        default:
            break;
    }
    return _rows->index(std::clamp(row, 0, count - 1));
}

void MemberListView::updateGeometries() {
    const int height = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    // A wheel step of the first row's height, as the stock list view steps.
    bar->setSingleStep(_rowCount() > 0 ? _rows->rowHeight(0) : 1);
    bar->setPageStep(height);
    bar->setRange(0, qMax(0, (_rows ? _rows->contentHeight() : 0) - height));
    horizontalScrollBar()->setRange(0, 0);
    _rowWidth = _measureRowWidth();
    QAbstractItemView::updateGeometries();
}

void MemberListView::reset() {
    _hoverRow = -1;
    QAbstractItemView::reset();
    updateGeometries();
    viewport()->update();
}

void MemberListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                 const QList<int>& roles) {
    // The stock handling unites the rects of every changed row: a change of all 20 000 would
    // place each. Only the rows in view are repainted; an accessibility client still gets its
    // event from the stock handling.
    if (topLeft == bottomRight || QAccessible::isActive()) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    const int first = _rows ? _rows->rowAt(verticalOffset()) : -1;
    if (first < 0) return;
    int last = _rows->rowAt(verticalOffset() + viewport()->height() - 1);
    if (last < 0) last = _rowCount() - 1;
    if (topLeft.row() <= last && bottomRight.row() >= first) viewport()->update();
}

void MemberListView::paintEvent(QPaintEvent* event) {
    const int count = _rowCount();
    if (count == 0) return;
    QPainter painter(viewport());
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const QRect area = event->rect();
    int first = _rows->rowAt(area.top() + verticalOffset());
    int last = _rows->rowAt(area.bottom() + verticalOffset());
    if (first < 0) return;  // below the last row
    if (last < 0) last = count - 1;
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = _rows->index(row);
        QStyleOptionViewItem option = base;
        option.rect = visualRect(index);
        option.index = index;
        option.state &= ~(QStyle::State_MouseOver | QStyle::State_Selected |
                          QStyle::State_HasFocus | QStyle::State_Enabled);
        if (_rows->flags(index) & Qt::ItemIsEnabled) option.state |= QStyle::State_Enabled;
        if (row == _hoverRow && isEnabled()) option.state |= QStyle::State_MouseOver;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void MemberListView::_hoverAt(const QPoint& point) {
    const QModelIndex at = indexAt(point);
    const int row = at.isValid() ? at.row() : -1;
    if (row == _hoverRow) return;
    if (_hoverRow >= 0 && _hoverRow < _rowCount())
        viewport()->update(visualRect(_rows->index(_hoverRow)));
    _hoverRow = row;
    if (row >= 0) viewport()->update(visualRect(at));
}

bool MemberListView::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            _hoverAt(static_cast<QHoverEvent*>(event)->position().toPoint());
            break;
        case QEvent::MouseMove:
            _hoverAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            break;
        case QEvent::HoverLeave:
        case QEvent::Leave:
            _hoverAt(QPoint(-1, -1));
            break;
        default:
            break;
    }
    return QAbstractItemView::viewportEvent(event);
}

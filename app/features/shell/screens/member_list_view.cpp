/*
 * Draws a MemberListModel's rows itself and places them from the model's fixed row heights, so
 * indexAt, visualRect, scrollTo and paintEvent compute positions from rowTop and rowAt instead of
 * laying out items. Painting covers only the rows that meet the exposed rect, and the delegate
 * draws each one with state flags the view sets. A fade animation blends the hover look between
 * the row the pointer entered and the row it left. Around a model reset the view records an anchor
 * (the key of the top row, the offset into it and the current member) and restores the scroll
 * position and current row from it. Keyboard moves skip headings and the gap, and the menu key,
 * Shift+F10 or a context menu emit memberMenuRequested with a user id and a global point.
 */
#include "features/shell/screens/member_list_view.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>
#include <algorithm>

#include "features/shell/screens/member_list_accessible.h"
#include "features/shell/screens/member_list_panel.h"

// The fade runs from 0 to 1 over hoverFadeMs. Each frame repaints both the hovered row and the row
// being left. When it finishes, the leaving row is dropped and repainted once more so its last
// frame shows no hover.
MemberListView::MemberListView(QWidget* parent)
    : QAbstractItemView(parent), _fade(new QVariantAnimation(this)) {
    MemberListAccessible::installFactory();
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollMode(ScrollPerPixel);
    _fade->setDuration(hoverFadeMs);
    _fade->setStartValue(0.0);
    _fade->setEndValue(1.0);
    connect(_fade, &QVariantAnimation::valueChanged, this, [this] {
        _updateRow(_hoverRow);
        _updateRow(_leavingRow);
    });
    connect(_fade, &QVariantAnimation::finished, this, [this] {
        const int left = _leavingRow;
        _leavingRow = -1;
        _updateRow(left);
    });
}

// When the model is not a MemberListModel, _rows is null and every method sees zero rows. The
// hover rows are cleared because they are numbers in the old model.
void MemberListView::setModel(QAbstractItemModel* model) {
    if (_rows) disconnect(_rows, nullptr, this, nullptr);
    _rows = qobject_cast<MemberListModel*>(model);
    _hoverRow = -1;
    _leavingRow = -1;
    QAbstractItemView::setModel(model);
    if (_rows) {
        connect(_rows, &QAbstractItemModel::modelAboutToBeReset, this,
                &MemberListView::_keepAnchor);
        // After the selection model's own reset, which drops the current row.
        connect(_rows, &QAbstractItemModel::modelReset, this, &MemberListView::_restoreAnchor);
    }
    updateGeometries();
}

int MemberListView::_rowCount() const {
    return _rows ? _rows->rowCount() : 0;
}

// Only the first row's size hint is asked for, so every row is taken to be that wide.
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

// The x position comes from the width cached by updateGeometries, and the y position is the
// model's rowTop minus the scroll. For example, a row at top 74 scrolled by 30 is drawn at y 44.
QRect MemberListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != _rows || index.row() >= _rowCount()) return {};
    const int row = index.row();
    const int width = _rowWidth;
    return QRect(_rowLeft(width), _rows->rowTop(row) - verticalOffset(), width,
                 _rows->rowHeight(row));
}

// For example, in right-to-left with a 240-pixel viewport and 260-pixel rows, the left edge is
// -20.
int MemberListView::_rowLeft(int width) const {
    // A row wider than the viewport overhangs at the end side.
    return isRightToLeft() ? viewport()->width() - width : 0;
}

// A point left or right of the row band hits nothing. The y position is moved into content
// coordinates before rowAt.
QModelIndex MemberListView::indexAt(const QPoint& point) const {
    const int width = _rowWidth;
    const int x = point.x() - _rowLeft(width);
    if (!_rows || x < 0 || x >= width) return {};
    const int row = _rows->rowAt(point.y() + verticalOffset());
    return row < 0 ? QModelIndex() : _rows->index(row);
}

// The scroll bar clamps each value to the range set in updateGeometries. For PositionAtCenter with
// top 74, bottom 118 and height 100, the value is (74+118-100)/2 = 46. EnsureVisible leaves the
// bar alone when the row is already wholly in view.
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

// The start is clamped into the rows, the search walks in the step direction, and then it walks
// back the other way from the same start. The result is -1 only when there is no member row at
// all. For example, from the online heading at row 0 with step 1, the result is row 1.
int MemberListView::_memberRowFrom(int row, int step) const {
    const int count = _rowCount();
    if (count == 0) return -1;
    row = std::clamp(row, 0, count - 1);
    for (int r = row; r >= 0 && r < count; r += step)
        if (_rows->kindOf(r) == MemberListModel::memberRow) return r;
    for (int r = row; r >= 0 && r < count; r -= step)
        if (_rows->kindOf(r) == MemberListModel::memberRow) return r;
    return -1;
}

// With no current row, any action lands on the first member row.
QModelIndex MemberListView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    // Only member rows take the cursor: the headings and the gap are stepped over.
    const int count = _rowCount();
    if (count == 0) return {};
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    if (current < 0) {
        const int first = _memberRowFrom(0, 1);
        return first < 0 ? QModelIndex() : _rows->index(first);
    }
    // The page is the number of rows between the viewport's top and bottom, and never less than
    // one.
    const int page = qMax(
        1, _rows->rowAt(verticalOffset() + viewport()->height()) - _rows->rowAt(verticalOffset()));
    int row = current;
    int step = 1;
    switch (cursorAction) {
        case MoveUp:
        case MovePrevious:
            row = current - 1;
            step = -1;
            break;
        case MoveDown:
        case MoveNext:
            row = current + 1;
            break;
        case MovePageUp:
            row = current - page;
            step = -1;
            break;
        case MovePageDown:
            row = current + page;
            break;
        case MoveHome:
            // Home walks forward from row 0 and End walks back from the last row, so each stops at
            // the nearest member row.
            row = 0;
            break;
        case MoveEnd:
            row = count - 1;
            step = -1;
            break;
        default:
            // Other actions keep the current row.
            return currentIndex();
    }
    const int target = _memberRowFrom(row, step);
    return target < 0 ? QModelIndex() : _rows->index(target);
}

void MemberListView::keyPressEvent(QKeyEvent* event) {
    const bool menuKey = event->key() == Qt::Key_Menu ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    // The key is accepted even with no current row, so the base class never handles it.
    if (menuKey) {
        if (currentIndex().isValid()) _requestMenu(currentIndex().row());
        event->accept();
        return;
    }
    QAbstractItemView::keyPressEvent(event);
}

void MemberListView::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard the menu opens at the current row; from the pointer, at its row.
    const QModelIndex at = event->reason() == QContextMenuEvent::Keyboard
                               ? currentIndex()
                               : indexAt(viewport()->mapFrom(this, event->pos()));
    if (at.isValid()) _requestMenu(at.row());
    event->accept();
}

// Only member rows open a menu. The row is scrolled into view first so that the centre of its
// rect, mapped to global coordinates, lies on screen.
void MemberListView::_requestMenu(int row) {
    if (!_rows || row < 0 || row >= _rowCount() || _rows->kindOf(row) != MemberListModel::memberRow)
        return;
    const QModelIndex index = _rows->index(row);
    scrollTo(index);
    const QRect rect = visualRect(index);
    emit memberMenuRequested(index.data(MemberListModel::UserIdRole).toString(),
                             viewport()->mapToGlobal(rect.center()));
}

// Both rows are repainted because paintEvent draws the focus look from the current row. The
// accessibility Focus event is sent only while the view has focus and an assistive client is
// active, with the child index taken from MemberListAccessible::childOfRow.
void MemberListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    if (previous.isValid()) _updateRow(previous.row());
    if (current.isValid()) _updateRow(current.row());
    if (current.isValid() && hasFocus() && QAccessible::isActive()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(MemberListAccessible::childOfRow(*_rows, current.row()));
        QAccessible::updateAccessibility(&focus);
    }
}

// paintEvent sets State_HasFocus only while the view has focus, so gaining or losing focus
// repaints the current row.
void MemberListView::focusInEvent(QFocusEvent* event) {
    QAbstractItemView::focusInEvent(event);
    if (currentIndex().isValid()) _updateRow(currentIndex().row());
}

void MemberListView::focusOutEvent(QFocusEvent* event) {
    QAbstractItemView::focusOutEvent(event);
    if (currentIndex().isValid()) _updateRow(currentIndex().row());
}

// The scroll range is the content height minus the viewport height, and never below 0. For
// example, 500 pixels of rows in a 300-pixel viewport give 0 to 200. Horizontal scrolling is shut
// off, so rows wider than the viewport overhang instead of scrolling. _rowWidth is cached here for
// visualRect and indexAt.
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

// Headings are keyed by their place: row 0 is the online heading and any other heading is the
// offline one. The gap has an empty key.
QString MemberListView::_keyOfRow(int row) const {
    switch (_rows->kindOf(row)) {
        case MemberListModel::memberRow:
            return _rows->index(row).data(MemberListModel::UserIdRole).toString();
        case MemberListModel::headingRow:
            return row == 0 ? QStringLiteral("#online") : QStringLiteral("#offline");
        case MemberListModel::gapRow:
            break;
    }
    return {};
}

int MemberListView::_rowOfKey(const QString& key) const {
    if (key == QLatin1String("#online")) return 0;
    // The rows run as online heading, online rows, gap, then offline heading. With 3 online
    // members, the offline heading is row 3 + 2 = 5. A member key gives -1 once that member is
    // gone.
    if (key == QLatin1String("#offline")) return _rows->split().onlineCount() + 2;
    return _rows->rowOfMember(key);
}

// Runs before the reset, while row numbers still match the old split. For example, with a scroll
// of 100 and a row top of 92, the offset is 8. When the gap is at the top, the anchor moves to the
// heading below it, the offset becomes negative, and the same space is kept above that heading.
void MemberListView::_keepAnchor() {
    _anchorKept = false;
    if (!_rows || _rowCount() == 0) return;
    const int pixels = verticalOffset();
    int row = _rows->rowAt(pixels);
    if (row < 0) return;
    if (_rows->kindOf(row) == MemberListModel::gapRow) ++row;  // the offline heading below it
    _anchor = Anchor{_keyOfRow(row), pixels - _rows->rowTop(row), pixels, QString()};
    if (currentIndex().isValid() &&
        _rows->kindOf(currentIndex().row()) == MemberListModel::memberRow)
        _anchor.currentUserId = _keyOfRow(currentIndex().row());
    _anchorKept = true;
}

// The current row is restored with NoUpdate, so the selection stays as it is. When the anchored
// row is gone, the old pixel value is reused. Hover is run again because other rows now lie under
// the pointer.
void MemberListView::_restoreAnchor() {
    if (!_anchorKept || !_rows) return;
    _anchorKept = false;
    if (!_anchor.currentUserId.isEmpty()) {
        const int current = _rows->rowOfMember(_anchor.currentUserId);
        if (current >= 0)
            selectionModel()->setCurrentIndex(_rows->index(current), QItemSelectionModel::NoUpdate);
    }
    // At the very top the list stays at its top, whatever came in above.
    if (_anchor.pixels == 0) {
        verticalScrollBar()->setValue(0);
        if (_pointer) _hoverAt(*_pointer);
        return;
    }
    const int row = _rowOfKey(_anchor.key);
    verticalScrollBar()->setValue(row < 0 ? _anchor.pixels : _rows->rowTop(row) + _anchor.offset);
    if (_pointer) _hoverAt(*_pointer);
}

// Row numbers from before the reset may name other rows, so the hover state is dropped and the
// fade is stopped.
void MemberListView::reset() {
    _hoverRow = -1;
    _leavingRow = -1;
    _fade->stop();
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

// Returns a level from 0 to 1. When the fade is not running, t is 1, so the hovered row is fully
// lit and the leaving row is dark. For example, a row entered from 0.4 at t 0.5 is at 0.4 + 0.6 ×
// 0.5 = 0.7.
qreal MemberListView::hoverLevel(int row) const {
    if (row < 0) return 0;
    const qreal t =
        _fade->state() == QAbstractAnimation::Running ? _fade->currentValue().toReal() : 1.0;
    if (row == _hoverRow) return _hoverFrom + (1 - _hoverFrom) * t;
    if (row == _leavingRow) return _leavingFrom * (1 - t);
    return 0;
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
    const int current = hasFocus() && currentIndex().isValid() ? currentIndex().row() : -1;
    // Each row's state is cleared of the base flags and then rebuilt from the model's flags, the
    // hover row and the focused current row. State_Selected is never set.
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = _rows->index(row);
        QStyleOptionViewItem option = base;
        option.rect = visualRect(index);
        option.index = index;
        option.state &= ~(QStyle::State_MouseOver | QStyle::State_Selected |
                          QStyle::State_HasFocus | QStyle::State_Enabled);
        if (_rows->flags(index) & Qt::ItemIsEnabled) option.state |= QStyle::State_Enabled;
        if (row == _hoverRow && isEnabled()) option.state |= QStyle::State_MouseOver;
        if (row == current) option.state |= QStyle::State_HasFocus;
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

void MemberListView::_updateRow(int row) {
    if (_rows && row >= 0 && row < _rowCount()) viewport()->update(visualRect(_rows->index(row)));
}

// Both levels are read before the rows change hands, so an interrupted fade carries on from the
// brightness the rows had. The previous leaving row is repainted because it is being replaced.
// While the view is hidden, no animation runs and the leaving row is dropped at once.
void MemberListView::_hoverAt(const QPoint& point) {
    const QModelIndex at = indexAt(point);
    const int row = at.isValid() ? at.row() : -1;
    if (row == _hoverRow) return;
    // The row left fades out from where it was, the one entered fades in.
    const qreal leaving = hoverLevel(_hoverRow);
    const qreal entering = hoverLevel(row);
    _updateRow(_leavingRow);
    _leavingRow = _hoverRow;
    _leavingFrom = leaving;
    _hoverRow = row;
    _hoverFrom = entering;
    if (isVisible()) {
        _fade->stop();
        _fade->start();
    } else {
        _leavingRow = -1;
    }
    _updateRow(_leavingRow);
    _updateRow(_hoverRow);
}

void MemberListView::scrollContentsBy(int dx, int dy) {
    QAbstractItemView::scrollContentsBy(dx, dy);
    // The rows moved under a pointer that did not: the hover look follows what is under it.
    if (_pointer) _hoverAt(*_pointer);
}

bool MemberListView::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            _pointer = static_cast<QHoverEvent*>(event)->position().toPoint();
            _hoverAt(*_pointer);
            break;
        case QEvent::MouseMove:
            _pointer = static_cast<QMouseEvent*>(event)->position().toPoint();
            _hoverAt(*_pointer);
            break;
        // A wheel step only records the pointer position. The scroll it causes reaches
        // scrollContentsBy, which updates the hover.
        case QEvent::Wheel:
            _pointer = static_cast<QWheelEvent*>(event)->position().toPoint();
            break;
        case QEvent::HoverLeave:
        case QEvent::Leave:
            // Leaving clears the pointer and un-hovers by testing a point outside every row.
            _pointer.reset();
            _hoverAt(QPoint(-1, -1));
            break;
        default:
            break;
    }
    // Every event still goes on to the base class.
    return QAbstractItemView::viewportEvent(event);
}

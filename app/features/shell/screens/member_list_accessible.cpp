/*
 * Presents a MemberListView to accessibility clients as a one-column table whose cells are small
 * row objects. MemberListAccessible counts its items from the model and maps between item index
 * and model row around the gap row. It makes a MemberRowAccessible only when a row is asked for,
 * registers it with QAccessible and keeps its id by model row in _items. The row objects read
 * name, description, geometry and state from the view and model each time, so they turn invalid
 * instead of dangling when the view goes or the rows shrink. modelChange and the destructor delete
 * every registered row interface.
 */
#include "features/shell/screens/member_list_accessible.h"

#include <QPointer>

#include "features/shell/screens/member_list_panel.h"
#include "features/shell/screens/member_list_view.h"

namespace {
// One row of the member list: a heading or a member.
class MemberRowAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
  public:
    // Holds the view by QPointer and a model row, not an item index.
    MemberRowAccessible(MemberListView* view, int row) : _view(view), _row(row) {}

    bool isValid() const override {
        // Valid while the view and its model exist and the row is still below the model's row
        // count.
        return _view && _view->memberModel() && _row < _view->memberModel()->rowCount();
    }
    // A row has no QObject of its own; it is reached through the list's interface.
    QObject* object() const override { return nullptr; }
    // The top-level window handle of the view, or null once the view is destroyed.
    QWindow* window() const override { return _view ? _view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return _view ? QAccessible::queryAccessibleInterface(_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

    QModelIndex index() const {
        return isValid() ? _view->memberModel()->index(_row) : QModelIndex();
    }
    // Heading rows are not focusable and have no description; other rows made by the list are
    // members.
    bool isHeading() const {
        return isValid() && _view->memberModel()->kindOf(_row) == MemberListModel::headingRow;
    }

    QAccessible::Role role() const override {
        return isHeading() ? QAccessible::Heading : QAccessible::ListItem;
    }
    // Name is the display text (a heading's text or a member's display name). Description is the
    // member's status text, empty for headings.
    QString text(QAccessible::Text t) const override {
        const QModelIndex at = index();
        if (!at.isValid()) return {};
        switch (t) {
            case QAccessible::Name:
                return at.data(Qt::DisplayRole).toString();
            case QAccessible::Description:
                return isHeading() ? QString()
                                   : at.data(MemberListModel::StatusTextRole).toString();
            default:
                return {};
        }
    }
    // visualRect is in viewport coordinates, so its corner is mapped to the screen and the size
    // kept; an invalid row gives an empty rect.
    QRect rect() const override {
        const QModelIndex at = index();
        if (!at.isValid()) return {};
        const QRect local = _view->visualRect(at);
        return QRect(_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        // A row scrolled wholly out of the viewport is reported both invisible and offscreen.
        const QRect shown = _view->visualRect(index()).intersected(_view->viewport()->rect());
        if (shown.isEmpty()) {
            s.invisible = true;
            s.offscreen = true;
        }
        if (!isHeading()) {
            s.focusable = true;
            // Focused only while the view has focus and its current row is this one.
            s.focused = _view->hasFocus() && _view->currentIndex().row() == _row;
        }
        return s;
    }
    // Only the table-cell interface is offered; every other type gives null.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    // Goes through childOfRow, so the cell's row index equals the item index the table uses.
    int rowIndex() const override {
        return isValid() ? MemberListAccessible::childOfRow(*_view->memberModel(), _row) : -1;
    }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    // The list's own interface serves as the table.
    QAccessibleInterface* table() const override { return parent(); }

    int modelRow() const { return _row; }

  private:
    QPointer<MemberListView> _view;
    int _row;
};

// Answers only for widgets of class MemberListView; for anything else it returns null and
// QAccessible looks further.
QAccessibleInterface* memberListFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("MemberListView") && object && object->isWidgetType())
        return new MemberListAccessible(static_cast<MemberListView*>(object));
    return nullptr;
}
}  // namespace

MemberListAccessible::MemberListAccessible(MemberListView* view)
    : QAccessibleWidget(view, QAccessible::List) {}

MemberListAccessible::~MemberListAccessible() {
    _dropItems();
}

void MemberListAccessible::installFactory() {
    // The static local runs the lambda once per process, so later calls do not install the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(memberListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

MemberListView* MemberListAccessible::view() const {
    return static_cast<MemberListView*>(widget());
}

int MemberListAccessible::childOfRow(const MemberListModel& model, int row) {
    // The gap row comes right after the online members. With 3 online: row 0 heading, rows 1–3
    // members, row 4 gap, row 5 offline heading, so gap is 4. childOfRow(5) gives 4, childOfRow(4)
    // gives -1, and rows outside the model give -1.
    const int gap = model.split().onlineCount() + 1;
    if (row == gap || row < 0 || row >= model.rowCount()) return -1;
    return row < gap ? row : row - 1;
}

int MemberListAccessible::rowOfChild(const MemberListModel& model, int child) {
    const int gap = model.split().onlineCount() + 1;
    // The inverse mapping. With 3 online, child 4 gives row 5. Callers check the child range
    // first, as child() does.
    return child < gap ? child : child + 1;
}

void* MemberListAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

int MemberListAccessible::childCount() const {
    const MemberListModel* model = view()->memberModel();
    // All rows but the gap.
    return model && model->rowCount() > 0 ? model->rowCount() - 1 : 0;
}

QAccessibleInterface* MemberListAccessible::child(int index) const {
    const MemberListModel* model = view()->memberModel();
    if (!model || index < 0 || index >= childCount()) return nullptr;
    const int row = rowOfChild(*model, index);
    // A cached id is reused, so the same row gives the same interface until the cache is dropped.
    if (const auto found = _items.constFind(row); found != _items.constEnd())
        return QAccessible::accessibleInterface(*found);
    auto* item = new MemberRowAccessible(view(), row);
    // Registration gives the interface to QAccessible; the id is kept so _dropItems can delete it
    // later.
    _items.insert(row, QAccessible::registerAccessibleInterface(item));
    return item;
}

int MemberListAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const MemberListModel* model = view()->memberModel();
    if (!model || !child) return -1;
    // Searches the cached items one by one; an interface not made by this list gives -1.
    for (auto it = _items.constBegin(); it != _items.constEnd(); ++it)
        if (QAccessible::accessibleInterface(it.value()) == child)
            return childOfRow(*model, it.key());
    return -1;
}

QAccessibleInterface* MemberListAccessible::childAt(int x, int y) const {
    MemberListView* v = view();
    // Screen coordinates are mapped into the viewport before the hit test; a hit on the gap row
    // gives no child.
    const QModelIndex at = v->indexAt(v->viewport()->mapFromGlobal(QPoint(x, y)));
    if (!at.isValid() || !v->memberModel()) return nullptr;
    const int child = childOfRow(*v->memberModel(), at.row());
    return child < 0 ? nullptr : this->child(child);
}

QAccessibleInterface* MemberListAccessible::focusChild() const {
    MemberListView* v = view();
    // Null unless the view has focus and a current row; a current row on the gap also gives null.
    if (!v->hasFocus() || !v->currentIndex().isValid() || !v->memberModel()) return nullptr;
    const int child = childOfRow(*v->memberModel(), v->currentIndex().row());
    return child < 0 ? nullptr : this->child(child);
}

QString MemberListAccessible::text(QAccessible::Text t) const {
    return QAccessibleWidget::text(t);
}

QAccessibleInterface* MemberListAccessible::cellAt(int row, int column) const {
    // Table rows are item indexes, so cells go through child() and skip the gap the same way.
    return column == 0 ? child(row) : nullptr;
}

void MemberListAccessible::modelChange(QAccessibleTableModelChangeEvent*) {
    // Rows are made anew or moved: items are made again as a client asks.
    _dropItems();
}

// Deleting by id also removes each row interface from QAccessible's registry, so the cache and the
// registry are emptied together.
void MemberListAccessible::_dropItems() {
    for (const QAccessible::Id id : std::as_const(_items))
        QAccessible::deleteAccessibleInterface(id);
    _items.clear();
}

#pragma once

#include <QAccessibleWidget>
#include <QHash>

class MemberListModel;
class MemberListView;

// The member list as an accessibility client reads it: a list whose items are the two
// headings and the member rows (the gap between the sections is no item), each member named
// by its display name with its status as the description. Items are made as a client asks
// for them and dropped when the rows are made anew, so a list of thousands costs what is read.
class MemberListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    explicit MemberListAccessible(MemberListView* view);
    ~MemberListAccessible() override;

    // Registers the factory that gives a MemberListView this interface (once a process).
    static void installFactory();
    // The item index of a model row (rows after the gap come one earlier), -1 for the gap.
    static int childOfRow(const MemberListModel& model, int row);
    static int rowOfChild(const MemberListModel& model, int child);

    void* interface_cast(QAccessible::InterfaceType type) override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    QString text(QAccessible::Text t) const override;

    // QAccessibleTableInterface: one column, a row for each item.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int columnCount() const override { return 1; }
    int rowCount() const override { return childCount(); }
    int selectedCellCount() const override { return 0; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    MemberListView* view() const;

  private:
    void _dropItems();
    mutable QHash<int, QAccessible::Id> _items;  // by model row
};

#pragma once

#include <QAbstractItemView>

class MemberListModel;

// The member list's view. A row's place follows from its kind alone (the model knows the
// heights), so laying out, scrolling and painting cost what is on screen: a server of 20 000
// members is never measured row by row. Rows span the viewport, top to bottom, scrolled by the
// pixel; the hovered row is drawn with the hover state.
class MemberListView : public QAbstractItemView {
    Q_OBJECT
  public:
    explicit MemberListView(QWidget* parent = nullptr);

    // Only a MemberListModel is shown; any other model leaves the view empty.
    void setModel(QAbstractItemModel* model) override;
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void reset() override;

  protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    bool viewportEvent(QEvent* event) override;

  private:
    int _rowCount() const;
    int _measureRowWidth() const;
    int _rowLeft(int width) const;
    void _hoverAt(const QPoint& point);

    MemberListModel* _rows = nullptr;
    int _hoverRow = -1;
    int _rowWidth = 0;  // measured once per layout
};

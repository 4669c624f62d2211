#pragma once

#include <QAbstractItemView>
#include <QPoint>

class MemberListModel;
class QVariantAnimation;

// The member list's view. A row's place follows from its kind alone (the model knows the
// heights), so laying out, scrolling and painting cost what is on screen: a server of 20 000
// members is never measured row by row. Rows span the viewport, top to bottom, scrolled by the
// pixel; the hovered row fades in its hover look. The keyboard moves between member rows
// (arrows, Page Up/Down, Home/End), and an accessibility client reads the rows as a list.
class MemberListView : public QAbstractItemView {
    Q_OBJECT
  public:
    static constexpr int hoverFadeMs = 140;

    explicit MemberListView(QWidget* parent = nullptr);

    // Only a MemberListModel is shown; any other model leaves the view empty.
    void setModel(QAbstractItemModel* model) override;
    MemberListModel* memberModel() const { return _rows; }
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void reset() override;
    // The row under the pointer, or -1; and how far a row's hover look has faded in (0 to 1).
    int hoverRow() const { return _hoverRow; }
    qreal hoverLevel(int row) const;

  signals:
    // A member's menu was asked for, by a secondary click or the menu key, at a global point.
    void memberMenuRequested(const QString& userId, const QPoint& globalPosition);

  protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    // Where the reader is: the row at the top of the view by what it shows, and how far it is
    // scrolled into it; found again after the rows were made anew.
    struct Anchor {
        QString key;  // a member's user id, or "#online" / "#offline" for a heading
        int offset = 0;
        int pixels = 0;  // the scroll, for when the row is gone
        QString currentUserId;
    };
    void _keepAnchor();
    void _restoreAnchor();
    QString _keyOfRow(int row) const;
    int _rowOfKey(const QString& key) const;
    int _rowCount() const;
    int _measureRowWidth() const;
    int _rowLeft(int width) const;
    void _hoverAt(const QPoint& point);
    void _updateRow(int row);
    // The nearest member row from row towards step (+1 or -1), else the other way; -1 if none.
    int _memberRowFrom(int row, int step) const;
    void _requestMenu(int row);

    MemberListModel* _rows = nullptr;
    int _hoverRow = -1;
    int _rowWidth = 0;  // measured once per layout
    // The pointer's last place in the viewport, to find the row under it after a scroll.
    std::optional<QPoint> _pointer;
    Anchor _anchor;
    bool _anchorKept = false;
    // One fade for the row the pointer entered and the one it left.
    QVariantAnimation* _fade;
    int _leavingRow = -1;
    qreal _hoverFrom = 0;
    qreal _leavingFrom = 0;
};

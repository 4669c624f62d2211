#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QVBoxLayout;

// The rows of a list kept by key: a row whose content is unchanged stays as it is (a press on
// it, its hover and focus survive a holder's notification); only new or changed rows are
// built, rows no longer listed go, and the rest are put in the new order.
class KeyedRows {
  public:
    struct Item {
        QString key;
        QString content;  // what the row shows; another content builds the row anew
    };

    explicit KeyedRows(QVBoxLayout* layout = nullptr) : _layout(layout) {}
    void setLayout(QVBoxLayout* layout) { _layout = layout; }

    // `build(index)` makes the row of items[index].
    void sync(const QList<Item>& items, const std::function<QWidget*(qsizetype)>& build);
    void clear() { sync({}, {}); }
    qsizetype size() const { return _order.size(); }
    // The row shown for `key`, or null.
    QWidget* row(const QString& key) const { return _rows.value(key).widget; }

  private:
    struct Row {
        QString content;
        QPointer<QWidget> widget;
    };
    QVBoxLayout* _layout;
    QHash<QString, Row> _rows;
    QList<QPointer<QWidget>> _order;
};

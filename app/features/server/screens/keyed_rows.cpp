/*
 * Keeps the widgets in a layout in step with a keyed list of items. A row whose key is still
 * listed with equal content keeps its widget, a new or changed row gets a widget from
 * build(index), and rows no longer listed leave the layout and are deleted later. Widgets are
 * moved only when their order differs from the last call.
 */
#include "features/server/screens/keyed_rows.h"

#include <QVBoxLayout>

void KeyedRows::sync(const QList<Item>& items, const std::function<QWidget*(qsizetype)>& build) {
    QHash<QString, Row> next;
    next.reserve(items.size());
    QList<QPointer<QWidget>> order;
    order.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        if (next.contains(item.key)) continue;  // a key listed twice shows once
        auto it = _rows.find(item.key);
        // A reused row is erased from _rows, so whatever stays in _rows afterwards is what must be
        // removed.
        if (it != _rows.end() && it->widget && it->content == item.content) {
            next.insert(item.key, *it);
            _rows.erase(it);
        } else {
            // A changed row gets a new widget here, and its old one stays in _rows to be deleted
            // below.
            next.insert(item.key, Row{item.content, build(i)});
        }
        order << next.value(item.key).widget;
    }
    // Rows no longer listed, and the old rows of changed ones.
    for (const Row& gone : std::as_const(_rows)) {
        if (!gone.widget) continue;
        _layout->removeWidget(gone.widget);
        gone.widget->hide();
        gone.widget->deleteLater();
    }
    // The rows are reinserted from index 0, so they take the first places in the layout: an order
    // A, B that becomes B, A is removed and put back as B then A.
    if (order != _order) {
        for (const QPointer<QWidget>& w : std::as_const(order))
            if (w) _layout->removeWidget(w);
        int index = 0;
        for (const QPointer<QWidget>& w : std::as_const(order))
            if (w) _layout->insertWidget(index++, w);
    }
    _rows = std::move(next);
    _order = std::move(order);
}

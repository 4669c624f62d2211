/*
 * Checks a widget tree for text that does not fit, laid-out children that leave or overlap their
 * parent, and watched names drawn out of order. faults() walks the root and each descendant
 * counted as shown, collecting one message per problem. saveChecked saves the picture, then fails
 * the test on any fault. WatchedNames and KnownFault set process-wide slots that checks read until
 * their destructors clear them.
 */
#include "support/rendering_check.h"

#include "support/drawn_text.h"
#include "support/outside_names.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QToolButton>
#include <QWidget>
#include <QtTest>
#include <optional>

namespace {

// Differences of a pixel are rounding, not a fault.
constexpr int kSlack = 1;

// E.g. an unnamed QLabel whose parent is named "toolbar" gives "QLabel in toolbar"; only the
// direct parent is named.
QString nameOf(const QWidget* w) {
    const auto one = [](const QWidget* x) {
        return x->objectName().isEmpty() ? QString::fromLatin1(x->metaObject()->className())
                                         : x->objectName();
    };
    QString name = one(w);
    if (const QWidget* p = w->parentWidget()) name += QStringLiteral(" in ") + one(p);
    return name;
}

// The root always counts; any other widget counts only when it is not a window, not hidden itself,
// and visible relative to the root.
bool shown(const QWidget* w, const QWidget* root) {
    // A window of its own (a menu, a dialog) is a rendering of its own.
    return w == root || (!w->isWindow() && !w->isHidden() && w->isVisibleTo(root));
}

void labelFaults(const QLabel* label, QStringList& out) {
    const QString text = label->text();
    // Empty labels and labels that scale their contents are never reported.
    if (text.isEmpty() || label->hasScaledContents()) return;
    // Shortened on purpose.
    if (text.contains(QChar(0x2026))) return;
    if (label->wordWrap()) {
        // Height is checked at the label's current width. With one pixel of slack, needing 41 px
        // in a 39 px label is reported, but needing 40 px is not.
        const int needed = label->heightForWidth(label->width());
        if (needed > label->height() + kSlack)
            out << QStringLiteral("%1: wrapped text \"%2\" needs %3 px of height, has %4")
                       .arg(nameOf(label), text.left(40))
                       .arg(needed)
                       .arg(label->height());
        return;
    }
    const int needed = label->sizeHint().width();
    if (needed > label->width() + kSlack)
        out << QStringLiteral("%1: text \"%2\" cut without an ellipsis: needs %3 px, has %4")
                   .arg(nameOf(label), text.left(40))
                   .arg(needed)
                   .arg(label->width());
}

void buttonFaults(const QAbstractButton* button, QStringList& out) {
    QString text = button->text();
    if (text.isEmpty()) return;
    if (const auto* tool = qobject_cast<const QToolButton*>(button);
        tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        return;
    if (text.contains(QChar(0x2026))) return;
    // Each ampersand not followed by another is removed, so "&Save" measures as "Save" and "&&" as
    // a single ampersand.
    text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    int needed = button->fontMetrics().horizontalAdvance(text);
    // Only the icon's width is added to the text's advance.
    if (!button->icon().isNull()) needed += button->iconSize().width();
    if (needed > button->width() + kSlack)
        out << QStringLiteral("%1: button text \"%2\" needs %3 px, has %4")
                   .arg(nameOf(button), text.left(40))
                   .arg(needed)
                   .arg(button->width());
}

// The widgets a layout places, sub-layouts included; a stacked layout shows one at a time
// over the same place, so its pages are not neighbours.
void placedBy(const QLayout* layout, QList<QWidget*>& out) {
    if (qobject_cast<const QStackedLayout*>(layout)) return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget())
            out << w;
        else if (const QLayout* sub = item->layout())
            placedBy(sub, out);
    }
}

// Only widgets this layout places, shown and with non-empty geometry, are compared. E.g. siblings
// overlapping by 2x2 px are reported; a 1x5 overlap is within slack.
void layoutFaults(const QWidget* parent, const QWidget* root, QStringList& out) {
    const QLayout* layout = parent->layout();
    if (!layout) return;
    QList<QWidget*> placed;
    placedBy(layout, placed);
    QList<QWidget*> visible;
    for (QWidget* w : placed)
        if (shown(w, root) && !w->geometry().isEmpty()) visible << w;
    // In the children's coordinates, the parent's rectangle widened by the slack on every side.
    const QRect inside = parent->rect().adjusted(-kSlack, -kSlack, kSlack, kSlack);
    for (qsizetype i = 0; i < visible.size(); ++i) {
        const QRect a = visible[i]->geometry();
        if (!inside.contains(a))
            out << QStringLiteral("%1: reaches outside its parent (%2,%3 %4x%5 in %6x%7)")
                       .arg(nameOf(visible[i]))
                       .arg(a.x())
                       .arg(a.y())
                       .arg(a.width())
                       .arg(a.height())
                       .arg(parent->width())
                       .arg(parent->height());
        for (qsizetype j = i + 1; j < visible.size(); ++j) {
            const QRect both = a.intersected(visible[j]->geometry());
            if (both.width() > kSlack && both.height() > kSlack)
                out << QStringLiteral("%1 overlaps %2 by %3x%4 px")
                           .arg(nameOf(visible[i]), nameOf(visible[j]))
                           .arg(both.width())
                           .arg(both.height());
        }
    }
}

// Names set by WatchedNames, checked besides OutsideNames::all(); empty while none is in force.
QStringList& extraNames() {
    static QStringList names;
    return names;
}

void readingOrderFaults(QWidget* w, QStringList& out) {
    const QList<DrawnText::Line> lines = DrawnText::lines(w);
    if (lines.isEmpty()) return;
    for (const QString& name : OutsideNames::all() + extraNames()) {
        const QString fault = DrawnText::misordered(lines, name);
        if (!fault.isEmpty()) out << nameOf(w) + QStringLiteral(": ") + fault;
    }
}

}  // namespace

namespace RenderingCheck {

// Replaces any names set before rather than adding to them.
WatchedNames::WatchedNames(QStringList names) {
    extraNames() = std::move(names);
}
WatchedNames::~WatchedNames() {
    extraNames().clear();
}

QStringList faults(QWidget* root) {
    QStringList out;
    if (!root) return {QStringLiteral("no widget to check")};
    QList<QWidget*> all{root};
    all += root->findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (!shown(w, root)) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) labelFaults(label, out);
        if (auto* button = qobject_cast<QAbstractButton*>(w)) buttonFaults(button, out);
        layoutFaults(w, root, out);
        readingOrderFaults(w, out);
    }
    return out;
}

QString report(QWidget* root) {
    return faults(root).join(QLatin1Char('\n'));
}

namespace {
struct Known {
    QString fault;
    QString reason;
};
// Holds one known fault at a time; a new KnownFault replaces the previous one, and any destructor
// clears it.
std::optional<Known>& known() {
    static std::optional<Known> slot;
    return slot;
}
}  // namespace

KnownFault::KnownFault(QString fault, QString reason) {
    known() = Known{std::move(fault), std::move(reason)};
}
KnownFault::~KnownFault() {
    known().reset();
}

void saveChecked(QWidget* widget, const QString& path) {
    QVERIFY(widget);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The picture is saved before faults are checked, so a failing rendering still leaves its
    // image.
    QVERIFY2(widget->grab().save(path), qPrintable(path));
    QStringList found = faults(widget);
    if (const auto& k = known()) {
        const qsizetype before = found.size();
        // Every fault containing the known text is dropped. If none matched, the test fails asking
        // for the KnownFault to be removed.
        found.removeIf([&](const QString& f) { return f.contains(k->fault); });
        QVERIFY2(found.size() < before,
                 qPrintable(path + QStringLiteral(": the known fault \"") + k->fault +
                            QStringLiteral("\" is gone: remove its KnownFault")));
        const QByteArray reason = k->reason.toUtf8();
        // Marks the next check as an expected failure with the given reason; Continue lets the
        // remaining faults still be checked.
        QEXPECT_FAIL("", reason.constData(), Continue);
        QVERIFY2(false, qPrintable(path + QStringLiteral(": ") + k->fault));
    }
    const QString rest = found.join(QLatin1Char('\n'));
    // Any fault left fails the test, listing the path and each message on its own line.
    QVERIFY2(rest.isEmpty(), qPrintable(path + QStringLiteral(":\n") + rest));
}

}  // namespace RenderingCheck

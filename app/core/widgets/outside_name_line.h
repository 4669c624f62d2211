#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

// What painted rows draw a name from outside with, as labels show it (DunapLabel's outside
// text): its bidi controls dropped, laid out in its own direction so a leading or trailing
// mark stays at its own end, at the screen's start side, cut with "…" where it does not fit.
namespace OutsideNameLine {

void paint(QPainter* painter, const QRect& box, const QString& name, const QFont& font,
           const QColor& color, Qt::LayoutDirection screen,
           Qt::Alignment vertical = Qt::AlignVCenter);

}  // namespace OutsideNameLine

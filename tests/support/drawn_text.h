#pragma once

#include <QList>
#include <QString>

class QWidget;

// The text a widget draws, as a person reads it off the screen: the painter's text runs, in
// the widget's own coordinates, gathered line by line (one baseline) from left to right. A
// right-to-left run's characters are turned round, so `visual` holds the characters in the
// order they stand on screen from left to right, whatever drew them (a label, a painted row,
// a text layout). Invisible direction controls are left out.
namespace DrawnText {

struct Line {
    qreal baseline = 0;
    qreal left = 0;
    qreal right = 0;
    QString visual;
};

// What `widget` draws itself, without its children.
QList<Line> lines(QWidget* widget);

// `text` as it stands on screen from left to right when it reads in its own direction:
// itself for left-to-right text, its graphemes turned round for right-to-left text (the
// direction of its first strong character). Direction controls are left out.
QString visualOf(const QString& text);

// The fault in `lines` for `name`: a stretch of a line drawn with exactly the name's
// characters in another order than visualOf(name) (a "!" or an emoji at the wrong end, a
// word turned round by a control). Empty when it reads in order or is not drawn there.
QString misordered(const QList<Line>& lines, const QString& name);

}  // namespace DrawnText

#pragma once

#include <QImage>
#include <QTextLayout>
#include <QWidget>
#include <cstdlib>

// Where a widget's drawing stands, as a person sees it: the columns, in the widget's own
// coordinates, of the pixels that differ from the background at its top-left corner.
// Rendered through its window, so the parents' backgrounds are under it as on screen.
struct InkSpan {
    int left = -1;
    int right = -1;
    bool isEmpty() const { return left < 0; }
};

// `part` limits the look to a rectangle of the widget (its columns stay the widget's).
inline InkSpan inkSpan(const QWidget* widget, QRect part = {}) {
    QWidget* window = widget->window();
    if (part.isNull()) part = widget->rect();
    const QRect area(widget->mapTo(window, part.topLeft()), part.size());
    const QImage image = window->grab(area).toImage().convertToFormat(QImage::Format_ARGB32);
    const QRgb background = image.pixel(0, 0);
    const auto differs = [&](QRgb c) {
        return std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background)) +
                   std::abs(qBlue(c) - qBlue(background)) >
               150;  // text and marks, not a faint hover or selection tint
    };
    InkSpan span;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (differs(image.pixel(x, y))) {
                if (span.left < 0) span.left = x + part.left();
                span.right = x + part.left();
                break;
            }
    return span;
}

// The horizontal distance, in pixels, between `mark` (an icon, a dot, an avatar) and the ink
// of `label` beside it, as a person sees them: what stands between them, on whichever side.
inline int inkGap(const QWidget* mark, const QWidget* label) {
    const InkSpan span = inkSpan(label);
    if (span.isEmpty()) return 1 << 20;
    const QWidget* window = label->window();
    const int left = label->mapTo(window, QPoint(span.left, 0)).x();
    const int right = label->mapTo(window, QPoint(span.right, 0)).x();
    const QRect m(mark->mapTo(window, QPoint()), mark->size());
    return m.left() > right ? m.left() - right - 1 : left - m.right() - 1;
}

// Whether `piece`, somewhere in the one line of `layout`, reads in its own direction as drawn:
// its last character stands after its first, to the right for Latin text and to the left for
// Persian. A trailing "/" or emoji that lands at the piece's other end reads out of order.
inline bool readsInOrder(const QTextLayout& layout, const QString& piece, bool rightToLeft) {
    const qsizetype first = layout.text().indexOf(piece);
    if (first < 0 || layout.lineCount() != 1) return false;
    qsizetype last = first + piece.size() - 1;
    if (piece.at(piece.size() - 1).isLowSurrogate()) --last;
    const QTextLine line = layout.lineAt(0);
    const qreal start = line.cursorToX(int(first));
    const qreal end = line.cursorToX(int(last));
    return rightToLeft ? end < start : end > start;
}

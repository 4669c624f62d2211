#pragma once

#include <QImage>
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

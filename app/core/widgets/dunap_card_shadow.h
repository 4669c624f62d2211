#pragma once

#include <QColor>
#include <QPointF>
#include <QRectF>

class QPainter;
class QImage;

// The soft shadow under a rounded card, painted by the widget beneath the card rather than by
// a graphics effect on it: an effect renders the whole card offscreen and blurs it again on
// every repaint inside the card (a caret blink, a checkbox). The blurred picture is made once
// per card size, look and device pixel ratio and kept in the pixmap cache.
struct DunapCardShadow {
    qreal blurRadius = 0;
    QPointF offset;
    QColor color;
    qreal cornerRadius = 0;

    // Paints the shadow of a card that fills `card` (in the painter's coordinates); the
    // painter's clip limits the work to the region being repainted.
    void paint(QPainter& painter, const QRectF& card, qreal devicePixelRatio) const;
    // The picture painted at card.topLeft() + offset - QPointF(margin(), margin()).
    QImage picture(const QSizeF& card, qreal devicePixelRatio) const;
    qreal margin() const { return blurRadius; }
};

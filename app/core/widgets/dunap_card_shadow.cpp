/*
 * Builds a soft shadow picture for a rounded card and paints it from the pixmap cache, so the blur
 * is only computed when the cache has no picture for the same inputs. paint() forms a key from the
 * card size, corner radius, blur radius, colour and pixel ratio, and calls picture() only on a
 * miss. picture() draws the card shape in black on a transparent canvas padded by margin() on
 * every side, blurs its alpha with Qt's blur, then recolours the result with SourceIn. The padding
 * gives the blur room to spread past the card's edges.
 */
#include "core/widgets/dunap_card_shadow.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <cmath>

// Qt's own blur, exported by QtWidgets: the one QGraphicsDropShadowEffect uses, so the cached
// shadow looks as the effect's did.
Q_WIDGETS_EXPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality,
                                   bool alphaOnly, int transposed = 0);

QImage DunapCardShadow::picture(const QSizeF& card, qreal devicePixelRatio) const {
    const qreal pad = margin();
    // Canvas in device pixels, padded on every side: a 100x40 card with blur 32 at ratio 2 gives
    // (164x104)*2 = 328x208.
    const QSize size(
        (QSizeF(card.width() + 2 * pad, card.height() + 2 * pad) * devicePixelRatio).toSize());
    // A zero-sized canvas gets a null image rather than a painter on nothing.
    if (size.isEmpty()) return {};
    QImage shape(size, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painting below works in logical units, matching the card's
    // coordinates.
    shape.setDevicePixelRatio(devicePixelRatio);
    shape.fill(Qt::transparent);
    {
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        // Black serves only as an alpha source; the real colour is applied after the blur.
        p.drawRoundedRect(QRectF(QPointF(pad, pad), card), cornerRadius, cornerRadius);
    }
    QImage blurred(size, QImage::Format_ARGB32_Premultiplied);
    blurred.setDevicePixelRatio(devicePixelRatio);
    blurred.fill(Qt::transparent);
    {
        QPainter p(&blurred);
        // The blur works on device pixels, so the radius is scaled by the ratio; alphaOnly blurs
        // the coverage alone.
        qt_blurImage(&p, shape, blurRadius * devicePixelRatio, false, true);
    }
    {
        QPainter p(&blurred);
        // SourceIn keeps the blurred alpha and takes the colour from the fill, so the shadow's
        // alpha is the blur's alpha times the colour's alpha.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(QPointF(), QSizeF(size) / devicePixelRatio), color);
    }
    return blurred;
}

void DunapCardShadow::paint(QPainter& painter, const QRectF& card, qreal devicePixelRatio) const {
    // An empty card or a fully transparent colour draws nothing and leaves no cache entry.
    if (card.isEmpty() || color.alpha() == 0) return;
    const QString key = QStringLiteral("dunap_card_shadow/%1x%2/%3/%4/%5/%6")
                            .arg(card.width())
                            .arg(card.height())
                            .arg(cornerRadius)
                            .arg(blurRadius)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(devicePixelRatio);
    QPixmap shadow;
    if (!QPixmapCache::find(key, &shadow)) {
        shadow = QPixmap::fromImage(picture(card.size(), devicePixelRatio));
        QPixmapCache::insert(key, shadow);
    }
    // The key holds the size but not the position, so a moved card reuses its picture; subtracting
    // the margin lines the padded picture up with the card.
    painter.drawPixmap(card.topLeft() + offset - QPointF(margin(), margin()), shadow);
}

#include "core/widgets/avatar_picture_cache.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

AvatarPictureCache::AvatarPictureCache(qint64 budgetBytes) : _pictures(budgetBytes) {}

QImage AvatarPictureCache::square(const QImage& source, int side, qreal devicePixelRatio) {
    if (source.isNull() || side <= 0) return {};
    const int pixels = std::max(1, int(std::ceil(side * std::max<qreal>(1, devicePixelRatio))));
    QImage out = covering(source, QSize(pixels, pixels));
    out.setDevicePixelRatio(qreal(pixels) / side);
    return out;
}

QImage AvatarPictureCache::covering(const QImage& source, QSize pixels) {
    if (source.isNull() || pixels.isEmpty()) return {};
    // Cut first, then scaled: a thin picture (1 x 2048) scaled to cover first would become a
    // strip of millions of pixels.
    const QSize cut = pixels.scaled(source.size(), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    const QRect part((source.width() - cut.width()) / 2, (source.height() - cut.height()) / 2,
                     cut.width(), cut.height());
    const QSize near = pixels * 4;
    if (cut.width() <= near.width() || cut.height() <= near.height())
        return source.copy(part).scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // A large picture is first drawn near the shown size, which reads only the pixels it needs
    // (smoothing the whole picture, or even copying it, reads every one of them).
    QImage staged(near, QImage::Format_ARGB32_Premultiplied);
    staged.fill(Qt::transparent);
    QPainter painter(&staged);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), near), source, part);
    painter.end();
    return staged.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void AvatarPictureCache::insert(const QString& id, const QImage& source, int side,
                                qreal devicePixelRatio) {
    QImage picture = square(source, side, devicePixelRatio);
    if (picture.isNull()) return;
    const qint64 cost = picture.sizeInBytes();
    _pictures.insert(id, new QImage(std::move(picture)), cost);
}

QImage AvatarPictureCache::picture(const QString& id) const {
    const QImage* found = _pictures.object(id);
    return found ? *found : QImage();
}

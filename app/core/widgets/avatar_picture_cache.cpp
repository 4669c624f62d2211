#include "core/widgets/avatar_picture_cache.h"

#include <algorithm>
#include <cmath>

AvatarPictureCache::AvatarPictureCache(qint64 budgetBytes) : _pictures(budgetBytes) {}

QImage AvatarPictureCache::square(const QImage& source, int side, qreal devicePixelRatio) {
    if (source.isNull() || side <= 0) return {};
    const int pixels = std::max(1, int(std::ceil(side * std::max<qreal>(1, devicePixelRatio))));
    const QImage covering = source.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding,
                                          Qt::SmoothTransformation);
    QImage out = covering.copy((covering.width() - pixels) / 2,
                               (covering.height() - pixels) / 2, pixels, pixels);
    out.setDevicePixelRatio(qreal(pixels) / side);
    return out;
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

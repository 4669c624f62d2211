#pragma once

#include <QCache>
#include <QImage>
#include <QString>

// Avatars a delegate paints: each picture scaled once, with smoothing, to the square it is
// drawn in (cover), and kept within a budget of bytes, so painting never scales and a long
// list never pins its members' whole pictures.
class AvatarPictureCache {
  public:
    explicit AvatarPictureCache(qint64 budgetBytes = defaultBudget);

    void insert(const QString& id, const QImage& source, int side, qreal devicePixelRatio);
    // Null when absent (never cached, or dropped for the budget).
    QImage picture(const QString& id) const;
    qint64 bytes() const { return _pictures.totalCost(); }

    // `source` covering a square of `side` logical pixels at `devicePixelRatio`.
    static QImage square(const QImage& source, int side, qreal devicePixelRatio);
    // `source` covering `pixels` (cover): the middle part of its aspect, cut first, then
    // scaled smoothly.
    static QImage covering(const QImage& source, QSize pixels);

    static constexpr qint64 defaultBudget = 4 * 1024 * 1024;

  private:
    mutable QCache<QString, QImage> _pictures;
};

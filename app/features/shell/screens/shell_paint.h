#pragma once

#include <QColor>

#include "core/widgets/coalesced_refresh.h"

namespace ShellPaint {
// The colour `t` of the way from `a` to `b` (0..1), for animated colour changes.
inline QColor blend(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(
        a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
        a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}
}  // namespace ShellPaint

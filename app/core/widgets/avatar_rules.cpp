/*
 * Derives the avatar's look from the name and the radius: the initial, the gradient row, and sizes
 * and opacities clamped to fixed ranges.
 */
#include "core/widgets/avatar_rules.h"

#include <QtGlobal>

#include "core/utils/outside_text.h"

namespace AvatarRules {

QString initial(const QString& username) {
    return OutsideText::initial(username.trimmed(), QStringLiteral("?"));
}

int gradientIndex(const QString& username) {
    quint64 sum = 0;
    for (const QChar c : username) sum += c.unicode();
    // For example, "ab" sums to 97 + 98 = 195, and 195 % 8 = 3.
    return int(sum % 8);
}

std::pair<QColor, QColor> gradient(int index) {
    static const std::pair<QRgb, QRgb> rows[8] = {
        {0x6366F1, 0x4F46E5}, {0xEC4899, 0xD946EF}, {0x14B8A6, 0x0D9488}, {0xF59E0B, 0xD97706},
        {0x8B5CF6, 0x7C3AED}, {0x3B82F6, 0x2563EB}, {0x10B981, 0x059669}, {0xF43F5E, 0xE11D48},
    };
    // The double modulo wraps negative indices into range, so -1 picks row 7.
    const auto& row = rows[((index % 8) + 8) % 8];
    return {QColor(row.first), QColor(row.second)};
}

qreal initialFontSize(qreal radius) {
    // Radius 20 gives 18; small and large radii are held between 10 and 32.
    return qBound(10.0, 0.9 * radius, 32.0);
}

qreal dotDiameter(qreal radius) {
    return qBound(8.0, 0.55 * radius, 14.0);
}

qreal dotBorder(qreal radius) {
    // Radius 20 gives a diameter of 11, which is over 10, so the border is 2.5; radius 18 gives
    // 9.9 and 2.0.
    return dotDiameter(radius) > 10 ? 2.5 : 2.0;
}

qreal ringOpacity(qreal v) {
    // A pulse running from 0 to 1 takes the ring from 0.4 to full opacity.
    return qBound(0.0, 0.6 * v + 0.4, 1.0);
}

qreal glowOpacity(qreal v) {
    return qBound(0.0, 0.35 * v + 0.2, 1.0);
}

}  // namespace AvatarRules

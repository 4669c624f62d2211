#pragma once

#include <QColor>
#include <QString>
#include <utility>

// The drawing rules of the avatar, apart from the widget.
namespace AvatarRules {

inline constexpr qreal ringInset = 2.5;

// The first grapheme of the trimmed name, upper-cased (a flag or a joined emoji whole); "?" for an
// empty name.
QString initial(const QString& username);
// The gradient row: the sum of the UTF-16 code units of the untrimmed name, modulo 8.
int gradientIndex(const QString& username);
// The row's colours, top-left to bottom-right.
std::pair<QColor, QColor> gradient(int index);
qreal initialFontSize(qreal radius);
qreal dotDiameter(qreal radius);
qreal dotBorder(qreal radius);
// The avatar's side, the same whether the ring shows or not.
inline qreal outerSize(qreal radius) {
    return 2 * radius + 2 * ringInset;
}
// The speaking ring at pulse value v.
qreal ringOpacity(qreal v);
qreal glowOpacity(qreal v);
inline qreal glowBlur(qreal v) {
    return 4 * v + 4;
}

}  // namespace AvatarRules

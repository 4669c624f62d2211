#pragma once

#include <QString>
#include <QStringList>

// Names as other people and servers choose them, each one that a screen laying text out in its
// own direction (rather than the name's) or gluing a mark to it shows out of order. Every saved
// rendering is checked for them reading in order (support/rendering_check.h).
namespace OutsideNames {

inline QString bang() {
    return QStringLiteral("bob!");
}
inline QString slash() {
    return QStringLiteral("sara /");
}
inline QString emoji() {
    return QStringLiteral("alex 🎮");
}
inline QString hash() {
    return QStringLiteral("#general");
}
// A Persian name, with a closing mark at its end.
inline QString persian() {
    return QStringLiteral("نیما!");
}
// Sixty characters.
inline QString longName() {
    return QStringLiteral("Maximilian Alexander Fitzgerald-Worthington of Westbrook Inn");
}
// An override that would turn "evil" round and everything after it.
inline QString override_() {
    return QStringLiteral("<b>bold</b>\u202Eevil");
}

inline QStringList all() {
    return {bang(), slash(), emoji(), hash(), persian(), longName(), override_()};
}

}  // namespace OutsideNames

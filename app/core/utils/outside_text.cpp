/*
 * Implements the outside-text helpers on one base: shown() strips the explicit bidi controls, and
 * isolated, isolatedChannel, direction and initial all work from that stripped text. A name
 * therefore cannot carry its own embedding or override into the sentence around it.
 */
#include "core/utils/outside_text.h"

#include <QTextBoundaryFinder>

namespace OutsideText {

bool isBidiControl(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

QString shown(const QString& text) {
    QString out = text;
    out.removeIf(isBidiControl);
    return out;
}

QString isolated(const QString& text) {
    return QChar(0x2068) + shown(text) + QChar(0x2069);
}

QString isolatedChannel(const QString& name) {
    const QString bare = shown(name);
    return isolated(bare.startsWith(QLatin1Char('#')) ? bare : QLatin1Char('#') + bare);
}

Qt::LayoutDirection direction(const QString& text) {
    return shown(text).isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

QString initial(const QString& text, const QString& fallback) {
    const QString name = shown(text);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    // A stripped name that is empty, or held only controls, has no boundary after position 0, so
    // `end` is not positive and the caller's fallback is returned.
    if (end <= 0) return fallback;
    return name.left(end).toUpper();
}

}  // namespace OutsideText

/*
 * Handles captcha images sent as SVG. It detects an SVG data URL, base64-decodes the payload and
 * normalises stray characters in the markup. It then reads each text element's character,
 * position, size, colour and rotation, and can return the markup with those elements removed.
 * Callers pass parseText and withoutText the already sanitised text.
 */
#include "features/auth/screens/captcha_svg.h"

#include <QRegularExpression>

namespace CaptchaSvg {

// Only a string containing "image/svg", such as a data-URL prefix, counts as SVG; bare base64
// without a prefix does not.
bool isSvg(const QString& captchaImage) {
    return captchaImage.contains(QLatin1String("image/svg"));
}

// Everything after the last comma is decoded, so a "data:...;base64," prefix is dropped; with no
// comma the whole string is decoded. Invalid base64 returns false and leaves bytes untouched.
bool decodePayload(const QString& captchaImage, QByteArray& bytes) {
    const qsizetype comma = captchaImage.lastIndexOf(QLatin1Char(','));
    const QString payload = comma >= 0 ? captchaImage.mid(comma + 1) : captchaImage;
    const auto result = QByteArray::fromBase64Encoding(payload.trimmed().toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return false;
    bytes = *result;
    return true;
}

// Three dash-like characters become an ASCII hyphen, two ranges of invisible formatting characters
// are dropped, and a ten-code-point range maps onto ASCII '0' to '9' by offset.
QString sanitize(const QString& svg) {
    QString out;
    out.reserve(svg.size());
    for (const QChar c : svg) {
        const char16_t u = c.unicode();
        if (u == 0x2212 || u == 0xFE63 || u == 0xFF0D) {
            out += QLatin1Char('-');
        } else if ((u >= 0x200B && u <= 0x200F) || (u >= 0x202A && u <= 0x202E)) {
            continue;
        } else if (u >= 0x06F0 && u <= 0x06F9) {
            out += QChar(u'0' + (u - 0x06F0));
        } else {
            out += c;
        }
    }
    return out;
}

namespace {
// Returns the fallback when the pattern does not match or its first capture is not a number.
double number(const QString& attributes, const QRegularExpression& re, double fallback) {
    const auto m = re.match(attributes);
    if (!m.hasMatch()) return fallback;
    bool ok = false;
    const double v = m.captured(1).toDouble(&ok);
    return ok ? v : fallback;
}
}  // namespace

// Each element must hold plain text with no nested tags to match. Missing attributes fall back to
// x and y 0, size 25, the default fill and rotation 0.
QList<ParsedChar> parseText(const QString& sanitizedSvg) {
    static const QRegularExpression element(QStringLiteral("<text\\b([^>]*)>([^<]+)</text>"));
    static const QRegularExpression xRe(QStringLiteral("x=\"([^\"]+)\""));
    static const QRegularExpression yRe(QStringLiteral("y=\"([^\"]+)\""));
    // Capturing stops at 'p', so font-size="25px" yields 25.
    static const QRegularExpression sizeRe(QStringLiteral("font-size=\"([^\"p]+)"));
    static const QRegularExpression fillRe(QStringLiteral("fill=\"([^\"]+)\""));
    // Only the first number, the angle, is captured: rotate(-12, 40, 20) gives -12, and the centre
    // is ignored.
    static const QRegularExpression rotateRe(
        QStringLiteral("rotate\\(([-0-9.]+)(?:[ ,]+([-0-9.]+)[ ,]+([-0-9.]+))?\\)"));
    QList<ParsedChar> chars;
    for (auto it = element.globalMatch(sanitizedSvg); it.hasNext();) {
        const auto m = it.next();
        const QString attributes = m.captured(1);
        ParsedChar c;
        c.text = m.captured(2).trimmed();
        c.x = number(attributes, xRe, 0);
        c.y = number(attributes, yRe, 0);
        c.fontSize = number(attributes, sizeRe, 25);
        const auto fill = fillRe.match(attributes);
        c.color = parseHexColor(fill.hasMatch() ? fill.captured(1) : QStringLiteral("#60a5fa"));
        c.rotation = number(attributes, rotateRe, 0);
        chars.append(c);
    }
    return chars;
}

// Unlike parseText, this match ignores case and spans newlines, and its lazy body stops at the
// first closing tag.
QString withoutText(const QString& sanitizedSvg) {
    static const QRegularExpression element(
        QStringLiteral("<text\\b[^>]*>.*?</text>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QString out = sanitizedSvg;
    out.remove(element);
    return out;
}

// A three-digit value is doubled per digit, so "abc" becomes "aabbcc". Six digits get an opaque
// "FF" alpha prefix, so "aabbcc" parses as FFaabbcc. Any other length is parsed as it stands, and
// unparsable text gets the same default colour parseText uses for a missing fill.
QColor parseHexColor(const QString& text) {
    QString hex = text;
    hex.remove(QLatin1Char('#'));
    hex = hex.trimmed();
    if (hex.size() == 3) {
        QString doubled;
        for (const QChar c : std::as_const(hex)) doubled += QString(2, c);
        hex = doubled;
    }
    if (hex.size() == 6) hex.prepend(QStringLiteral("FF"));
    bool ok = false;
    const quint32 argb = hex.toUInt(&ok, 16);
    return QColor::fromRgba(ok ? argb : 0xFF60A5FA);
}

}  // namespace CaptchaSvg

#pragma once

#include <QColor>
#include <QList>
#include <QString>

// The captcha image rules: which texts are SVG, how they are cleaned, and the characters the
// application paints itself on top of the drawing.
namespace CaptchaSvg {

struct ParsedChar {
    QString text;
    double x = 0;
    double y = 0;
    double fontSize = 25;
    QColor color;
    double rotation = 0;
};

bool isSvg(const QString& captchaImage);
// The base64 part (after the last ","), decoded; false when it is not base64.
bool decodePayload(const QString& captchaImage, QByteArray& bytes);
QString sanitize(const QString& svg);
QList<ParsedChar> parseText(const QString& sanitizedSvg);
QString withoutText(const QString& sanitizedSvg);
QColor parseHexColor(const QString& text);

}  // namespace CaptchaSvg

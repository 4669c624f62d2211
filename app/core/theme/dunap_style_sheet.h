#pragma once

#include <QColor>
#include <QString>

// The application style sheet, built from the palette roles.
namespace DunapStyleSheet {

QString build(const QString& fontFamily);
// A colour as a style-sheet value ("#RRGGBB" or "rgba(r, g, b, a)").
QString css(const QColor& color);

}  // namespace DunapStyleSheet

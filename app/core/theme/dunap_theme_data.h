#pragma once

#include <QPalette>
#include <QString>

class QApplication;

// One built theme: what the application applies (style, palette, font, style sheet).
struct DunapThemeData {
    bool dark = true;
    QString fontFamily;
    qreal fontPixelSize = 14;
    QPalette palette;
    QString styleSheet;

    bool operator==(const DunapThemeData& other) const;
    bool operator!=(const DunapThemeData& other) const { return !(*this == other); }

    // Fusion style, this palette, the font and the style sheet, for the whole application.
    void applyTo(QApplication& app) const;
};

#pragma once

#include <QStringView>

#include <span>

// One tab of the emoji picker: a stable key, its icon glyph, its labels in both languages and
// its emojis in display order. Instances are compiled-in constants (see EmojiCatalog).
struct EmojiCategory {
    QStringView id;
    char32_t icon;      // a glyph of the icon font
    bool iconMirrored;  // drawn mirrored in right-to-left layout
    QStringView labelEn;
    QStringView labelFa;
    std::span<const QStringView> emojis;  // each one grapheme
};

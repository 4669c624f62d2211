#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

// The fonts the client uses: Vazirmatn for all text (shipped in data/assets/fonts), Noto Color
// Emoji as its fallback for emoji, and the Material Icons font for icon glyphs (both from the
// system's font packages).
namespace DunapFonts {

inline constexpr const char* textFamily = "Vazirmatn";
inline constexpr const char* emojiFamily = "Noto Color Emoji";
inline constexpr const char* iconFamily = "Material Icons";

// Registers the font files with the application once; later calls do nothing. Returns
// whether Vazirmatn is available (false means text falls back to a system font).
bool load();

// The text font at a pixel size and weight, with the emoji fallback.
QFont text(qreal pixelSize, int weight = QFont::Normal);
// The icon font at a pixel size.
QFont icons(qreal pixelSize);

// Code points of the icon glyphs the shared components use.
namespace Icon {
inline constexpr char32_t brokenImage = 0xE3AD;
inline constexpr char32_t imageNotSupported = 0xF116;
inline constexpr char32_t image = 0xE3F4;
inline constexpr char32_t close = 0xE5CD;
inline constexpr char32_t check = 0xE5CA;
inline constexpr char32_t info = 0xE88E;
inline constexpr char32_t warning = 0xE002;
inline constexpr char32_t errorOutline = 0xE001;
inline constexpr char32_t settings = 0xE8B8;
inline constexpr char32_t add = 0xE145;
inline constexpr char32_t deleteForever = 0xE92B;
inline constexpr char32_t mic = 0xE029;
inline constexpr char32_t headset = 0xE310;
}  // namespace Icon

QString glyph(char32_t codePoint);
// An icon-font glyph as a button or field icon, `size` logical pixels square.
QIcon glyphIcon(char32_t codePoint, const QColor& color, int size = 18);

}  // namespace DunapFonts

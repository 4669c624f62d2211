/*
 * Names the shell's glyphs from the icon font by code point, for DunapFonts::glyph and for a rail
 * entry's icon. The values only pick glyphs and carry no other meaning.
 */
#pragma once

// Material Icons code points of the shell's symbols.
namespace ShellIcons {
inline constexpr char32_t chatBubble = 0xE0B7;
inline constexpr char32_t add = 0xE145;
inline constexpr char32_t mail = 0xE158;
inline constexpr char32_t notificationsOff = 0xE7F6;
inline constexpr char32_t tag = 0xE9EF;
inline constexpr char32_t volumeUp = 0xE050;
inline constexpr char32_t expandMore = 0xE5CF;
inline constexpr char32_t menu = 0xE5D2;
inline constexpr char32_t people = 0xE7FB;
inline constexpr char32_t micOff = 0xE02B;
inline constexpr char32_t headsetOff = 0xE311;
inline constexpr char32_t musicNote = 0xE405;
inline constexpr char32_t play = 0xE037;
inline constexpr char32_t pause = 0xE034;
inline constexpr char32_t close = 0xE5CD;
}  // namespace ShellIcons

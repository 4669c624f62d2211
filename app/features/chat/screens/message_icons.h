#pragma once

// Material Icons glyphs of the message row, its toolbar, menu and feed.
namespace MessageIcons {
inline constexpr char32_t addReaction = 0xE1D3;
inline constexpr char32_t reply = 0xE15E;
inline constexpr char32_t copy = 0xE14D;
inline constexpr char32_t edit = 0xE3C9;
inline constexpr char32_t bin = 0xE872;
inline constexpr char32_t more = 0xE5D3;
inline constexpr char32_t arrowDown = 0xE5DB;
inline constexpr char32_t tag = 0xE9EF;
}  // namespace MessageIcons

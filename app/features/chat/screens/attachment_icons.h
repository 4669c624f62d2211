#pragma once

// Material Icons glyphs of the attachment widgets and preview cards.
namespace AttachmentIcons {
inline constexpr char32_t arrowDownward = 0xE5DB;
inline constexpr char32_t download = 0xE2C4;
inline constexpr char32_t zoomIn = 0xE8FF;
inline constexpr char32_t close = 0xE5CD;
inline constexpr char32_t brokenImage = 0xE3AD;
inline constexpr char32_t checkCircle = 0xE86C;
inline constexpr char32_t playCircle = 0xE038;
inline constexpr char32_t pauseCircle = 0xE1A2;
inline constexpr char32_t globe = 0xE80B;
}  // namespace AttachmentIcons

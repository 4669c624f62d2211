/*
 * Translates Windows virtual-key codes into X11 terms for hotkey binding. keysymsForVirtualKey
 * checks number ranges first and then the specialKeys table, while usKeycodeForVirtualKey finds a
 * key's fixed place on a US keyboard from the usRows table.
 */
#include "virtual_key_keysyms.h"

#include <X11/keysym.h>

namespace dunap::host {

namespace {

struct SpecialKey {
    uint32_t virtualKey;
    uint32_t keysym;
};

// VK_RETURN (13) is handled apart: it stands for two keys.
constexpr SpecialKey specialKeys[] = {
    {32, XK_space},
    {9, XK_Tab},
    {8, XK_BackSpace},
    {45, XK_Insert},
    {46, XK_Delete},
    {36, XK_Home},
    {35, XK_End},
    {33, XK_Prior},
    {34, XK_Next},
    {37, XK_Left},
    {38, XK_Up},
    {39, XK_Right},
    {40, XK_Down},
    {19, XK_Pause},
    {145, XK_Scroll_Lock},
    {44, XK_Print},
    {20, XK_Caps_Lock},
    {144, XK_Num_Lock},
    {192, XK_grave},
    {189, XK_minus},
    {187, XK_equal},
    {219, XK_bracketleft},
    {221, XK_bracketright},
    {220, XK_backslash},
    {186, XK_semicolon},
    {222, XK_apostrophe},
    {188, XK_comma},
    {190, XK_period},
    {191, XK_slash},
    {106, XK_KP_Multiply},
    {107, XK_KP_Add},
    {109, XK_KP_Subtract},
    {110, XK_KP_Decimal},
    {111, XK_KP_Divide},
};

// The main block of the US layout by PC scan code, row by row, as virtual keys.
struct ScanRow {
    uint32_t firstScanCode;
    // Each row has thirteen slots; a shorter row ends at its first zero, which the lookup treats
    // as the row's end.
    uint32_t virtualKeys[13];
};
constexpr ScanRow usRows[] = {
    {0x02, {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', 189, 187}},
    {0x10, {'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', 219, 221}},
    {0x1E, {'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L', 186, 222, 192}},
    {0x2B, {220, 'Z', 'X', 'C', 'V', 'B', 'N', 'M', 188, 190, 191}},
};

}  // namespace

uint32_t usKeycodeForVirtualKey(uint32_t vk) {
    // Zero is rejected up front because zero also marks the end of a short row.
    if (vk == 0) return 0;
    for (const auto& row : usRows) {
        // For example, 'Q' (81) sits at index 0 of the row starting at 0x10, so its keycode is 16
        // + 0 + 8 = 24.
        for (uint32_t i = 0; i < 13 && row.virtualKeys[i]; ++i) {
            if (row.virtualKeys[i] == vk) return row.firstScanCode + i + 8;
        }
    }
    return 0;
}

std::vector<uint32_t> keysymsForVirtualKey(uint32_t vk) {
    // Enter is checked first because it is the only code that gives two keysyms.
    if (vk == 13) return {XK_Return, XK_KP_Enter};
    // Letters: the keysym of the unshifted (lower-case) letter names the key.
    if (vk >= 'A' && vk <= 'Z') return {XK_a + (vk - 'A')};
    if (vk >= '0' && vk <= '9') return {XK_0 + (vk - '0')};
    // 0x70 to 0x87 covers 24 codes, F1 to F24; 0x72 gives XK_F1 + 2, which is F3.
    if (vk >= 0x70 && vk <= 0x87) return {XK_F1 + (vk - 0x70)};
    if (vk >= 0x60 && vk <= 0x69) return {XK_KP_0 + (vk - 0x60)};
    for (const auto& key : specialKeys) {
        if (key.virtualKey == vk) return {key.keysym};
    }
    return {};
}

}  // namespace dunap::host

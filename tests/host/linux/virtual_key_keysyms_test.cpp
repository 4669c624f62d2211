/*
 * Checks how virtual-key codes turn into X keysyms and into a US layout's X keycodes, one
 * parameterized case per row. The lambda in each instantiation names every case after its row's
 * name field. Rows expecting an empty keysym list, or keycode 0, assert that the code gives
 * nothing for that key.
 */
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "virtual_key_keysyms.h"

namespace dunap::host {
namespace {

// One virtual-key code and the keysyms keysymsForVirtualKey must return for it. The whole vector
// is compared, so both order and count matter: Enter (13) must give Return and then keypad Enter.
struct KeyRow {
    const char* name;
    uint32_t vk;
    std::vector<uint32_t> keysyms;
};

class VirtualKeys : public ::testing::TestWithParam<KeyRow> {};

TEST_P(VirtualKeys, MapToKeysyms) {
    EXPECT_EQ(keysymsForVirtualKey(GetParam().vk), GetParam().keysyms);
}

// Each contiguous range is checked at both ends: letters 65–90, digits 48–57, F1–F24 at 0x70–0x87
// and numpad 0–9 at 0x60–0x69. Keys just beyond a range are checked too; 0x88, one past F24, must
// give nothing.
INSTANTIATE_TEST_SUITE_P(
    BindingKeys, VirtualKeys,
    ::testing::Values(KeyRow{"enterIsBothEnterKeys", 13, {XK_Return, XK_KP_Enter}},
                      KeyRow{"letterA", 65, {XK_a}}, KeyRow{"letterZ", 90, {XK_z}},
                      KeyRow{"digit0", 48, {XK_0}}, KeyRow{"digit9", 57, {XK_9}},
                      KeyRow{"f1", 0x70, {XK_F1}}, KeyRow{"f24", 0x87, {XK_F24}},
                      KeyRow{"numpad0", 0x60, {XK_KP_0}}, KeyRow{"numpad9", 0x69, {XK_KP_9}},
                      KeyRow{"pageUp", 33, {XK_Prior}}, KeyRow{"pageDown", 34, {XK_Next}},
                      KeyRow{"printScreen", 44, {XK_Print}}, KeyRow{"backquote", 192, {XK_grave}},
                      KeyRow{"quote", 222, {XK_apostrophe}},
                      KeyRow{"numpadDecimal", 110, {XK_KP_Decimal}},
                      KeyRow{"numpadDivide", 111, {XK_KP_Divide}},
                      // Keys a binding cannot hold.
                      KeyRow{"escape", 27, {}}, KeyRow{"zero", 0, {}}, KeyRow{"pastF24", 0x88, {}},
                      KeyRow{"numpadSeparator", 108, {}}, KeyRow{"leftWinKey", 0x5B, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One virtual-key code and the X keycode that usKeycodeForVirtualKey must return for it.
struct PlaceRow {
    const char* name;
    uint32_t vk;
    uint32_t keycode;  // the US key's X keycode; 0 for a key named by its symbol alone
};

class KeysByPlace : public ::testing::TestWithParam<PlaceRow> {};

TEST_P(KeysByPlace, MapToTheUsKeycode) {
    EXPECT_EQ(usKeycodeForVirtualKey(GetParam().vk), GetParam().keycode);
}

// Main-block rows are checked at their edges: Q gives 24 and the closing bracket (221) gives 35.
// Keys whose symbol is the same on every layout, and code 0, expect keycode 0.
INSTANTIATE_TEST_SUITE_P(
    MainBlock, KeysByPlace,
    ::testing::Values(PlaceRow{"digit1", '1', 10}, PlaceRow{"equal", 187, 21},
                      PlaceRow{"letterQ", 'Q', 24}, PlaceRow{"bracketRight", 221, 35},
                      PlaceRow{"letterA", 'A', 38}, PlaceRow{"backquote", 192, 49},
                      PlaceRow{"backslash", 220, 51}, PlaceRow{"letterZ", 'Z', 52},
                      PlaceRow{"letterM", 'M', 58}, PlaceRow{"slash", 191, 61},
                      // Keys whose symbol is the same on every layout.
                      PlaceRow{"f1", 0x70, 0}, PlaceRow{"space", 32, 0},
                      PlaceRow{"numpad0", 0x60, 0}, PlaceRow{"zero", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dunap::host

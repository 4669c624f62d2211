#include <gtest/gtest.h>

#include <X11/keysym.h>

#include "virtual_key_keysyms.h"

namespace dunap::host {
namespace {

struct KeyRow {
    const char* name;
    uint32_t vk;
    std::vector<uint32_t> keysyms;
};

class VirtualKeys : public ::testing::TestWithParam<KeyRow> {};

TEST_P(VirtualKeys, MapToKeysyms) {
    EXPECT_EQ(keysymsForVirtualKey(GetParam().vk), GetParam().keysyms);
}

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

}  // namespace
}  // namespace dunap::host

#pragma once

#include <cstdint>
#include <vector>

namespace dunap::host {

// The X keysyms that stand for a Windows virtual-key code among the keys a binding can hold
// (letters, digits, F1-F24, the numeric pad and the special keys). Enter gives both Return and
// the keypad's Enter, as Windows gives both the one code. Empty for any other code.
std::vector<uint32_t> keysymsForVirtualKey(uint32_t virtualKey);

// The X keycode of the key at the virtual key's place on a US keyboard (the PC scan code
// plus 8, as evdev and the older XFree86 keycodes both number the main block), for the keys
// whose symbol depends on the layout: letters, digits and punctuation. 0 for any other code.
// The recorder names such a key by its place when the layout gives it a non-Latin symbol.
uint32_t usKeycodeForVirtualKey(uint32_t virtualKey);

}  // namespace dunap::host

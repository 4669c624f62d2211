#pragma once

#include <cstdint>
#include <vector>

namespace dunap::host {

// The X keysyms that stand for a Windows virtual-key code among the keys a binding can hold
// (letters, digits, F1-F24, the numeric pad and the special keys). Enter gives both Return and
// the keypad's Enter, as Windows gives both the one code. Empty for any other code.
std::vector<uint32_t> keysymsForVirtualKey(uint32_t virtualKey);

}  // namespace dunap::host

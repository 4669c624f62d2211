/*
 * Reads the user's app theme from the registry and sets the window's dark-mode attribute through a
 * replaceable function pointer. ScopedWindowAttributeSetter swaps that pointer in and restores the
 * previous one on destruction, so nested setters unwind in reverse.
 */
#include "system_theme.h"

#include <dwmapi.h>

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kUseImmersiveDarkMode = 20;

SetWindowAttributeFunction setWindowAttribute = &DwmSetWindowAttribute;

}  // namespace

void ApplySystemTheme(HWND window) {
    DWORD lightTheme = 0;
    DWORD size = sizeof(lightTheme);
    const LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme, &size);
    if (status != ERROR_SUCCESS) return;
    // Zero means dark; any other value, for example 1, means light.
    const BOOL dark = lightTheme == 0 ? TRUE : FALSE;
    setWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof(dark));
}

ScopedWindowAttributeSetter::ScopedWindowAttributeSetter(SetWindowAttributeFunction replacement)
    : _previous(setWindowAttribute) {
    setWindowAttribute = replacement;
}

ScopedWindowAttributeSetter::~ScopedWindowAttributeSetter() {
    setWindowAttribute = _previous;
}

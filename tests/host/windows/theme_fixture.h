/*
 * Fixture for the title-bar theme tests: while a ThemeRecorder lives, window-attribute requests
 * are handed to Record, which appends them to a static list and reports success. The
 * AppsUseLightTheme value starts absent and is removed again when the recorder is destroyed.
 */
#pragma once

#include <windows.h>

#include <vector>

#include "system_theme.h"

// Records what the title-bar theme asks of DWM (wine ignores the attribute), and keeps the
// prefix's "AppsUseLightTheme" value to what a test sets.
class ThemeRecorder {
  public:
    struct Call {
        HWND window;
        DWORD attribute;
        BOOL value;
        DWORD size;
    };

    ThemeRecorder() : _setter(&ThemeRecorder::Record) {
        calls().clear();
        ClearThemeValue();
    }
    ~ThemeRecorder() { ClearThemeValue(); }

    // One list is shared by all instances and is cleared by each constructor, so every test starts
    // with no calls.
    static std::vector<Call>& calls() {
        static std::vector<Call> recorded;
        return recorded;
    }

    static void SetThemeValue(DWORD type, const void* data, DWORD size) {
        RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme", type, data, size);
    }
    static void SetLightTheme(DWORD value) { SetThemeValue(REG_DWORD, &value, sizeof(value)); }
    static void ClearThemeValue() {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme");
    }

  private:
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

    // Keeps the BOOL only when size equals sizeof(BOOL); otherwise it stores -1 and does not read
    // data.
    static HRESULT WINAPI Record(HWND window, DWORD attribute, LPCVOID data, DWORD size) {
        calls().push_back(
            {window, attribute, size == sizeof(BOOL) ? *static_cast<const BOOL*>(data) : -1, size});
        return S_OK;
    }

    ScopedWindowAttributeSetter _setter;
};

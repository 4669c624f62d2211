#pragma once

#include <windows.h>

// Makes the title bar dark or light as the Windows app theme says ("AppsUseLightTheme");
// leaves it alone when the value cannot be read.
void ApplySystemTheme(HWND window);

// The one DWM call, behind a seam: wine accepts the attribute and does nothing with it, so
// tests record what Windows would be asked to do.
using SetWindowAttributeFunction = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

class ScopedWindowAttributeSetter {
  public:
    explicit ScopedWindowAttributeSetter(SetWindowAttributeFunction replacement);
    ~ScopedWindowAttributeSetter();

    ScopedWindowAttributeSetter(const ScopedWindowAttributeSetter&) = delete;
    ScopedWindowAttributeSetter& operator=(const ScopedWindowAttributeSetter&) = delete;

  private:
    SetWindowAttributeFunction _previous;
};

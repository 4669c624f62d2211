#pragma once

#include <windows.h>

#include <string>

// A top-level window of the host's class: created scaled to its monitor's DPI, with the
// title bar following the Windows app theme and one child window kept filling the client
// area. Every message goes to the virtual HandleMessage.
class Win32Window {
  public:
    struct Point {
        int x;
        int y;
    };
    struct Size {
        int width;
        int height;
    };

    Win32Window();
    virtual ~Win32Window();

    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Origin and size in logical units (96 to the inch).
    bool Create(const std::wstring& title, const Point& origin, const Size& size);
    void Destroy();
    bool Show();
    void AttachContent(HWND content);
    void SetQuitWhenClosed(bool quitWhenClosed);
    RECT ClientRect() const;
    HWND Handle() const { return windowHandle; }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    static constexpr const wchar_t* kWindowClassName = L"DUNAP_HOST_WINDOW";

  protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool OnWindowCreated();
    virtual void OnWindowDestroyed();

  private:
    bool quitWhenClosed = false;
    HWND windowHandle = nullptr;
    HWND childContent = nullptr;
};

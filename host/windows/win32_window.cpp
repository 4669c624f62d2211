/*
 * Implements the base top-level window the host builds on. Create registers the class once and
 * scales the logical position and size by the nearest monitor's DPI. It passes this object through
 * CreateWindowExW, so WindowProc can store it in the window's user data on WM_NCCREATE and route
 * later messages to the virtual HandleMessage. Subclasses hook in through OnWindowCreated and
 * OnWindowDestroyed. A process-wide window count decides when Destroy unregisters the class; the
 * destructor lowers the count first, so the last window destroyed unregisters it.
 */
#include "win32_window.h"

#include <cwchar>

#include "engine/standin_engine.h"
#include "system_theme.h"

namespace {

// Shared by every Win32Window; only the UI thread touches them.
int activeWindowCount = 0;
bool windowClassRegistered = false;

constexpr int kIconResourceId = 101;

int Scale(int value, double factor) {
    // Truncates; for example 1280 at 144 DPI (factor 1.5) gives 1920.
    return static_cast<int>(value * factor);
}

// The title bar and frame scale with the DPI where Windows offers it.
void EnableFrameScaling(HWND window) {
    // Looked up at run time so the program also starts where User32 has no such function; the
    // library reference is returned at once.
    HMODULE user32 = LoadLibraryA("User32.dll");
    if (user32 == nullptr) return;
    using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
    auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
    if (enable) enable(window);
    FreeLibrary(user32);
}

bool IsImmersiveColorSetChange(LPARAM lparam) {
    const auto* area = reinterpret_cast<const wchar_t*>(lparam);
    return area != nullptr && std::wcscmp(area, L"ImmersiveColorSet") == 0;
}

}  // namespace

Win32Window::Win32Window() {
    ++activeWindowCount;
}

Win32Window::~Win32Window() {
    --activeWindowCount;
    Destroy();
}

bool Win32Window::Create(const std::wstring& title, const Point& origin, const Size& size) {
    // A second Create first tears the previous window down.
    Destroy();
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!windowClassRegistered) {
        WNDCLASSW windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = &Win32Window::WindowProc;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResourceId));
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kWindowClassName;
        RegisterClassW(&windowClass);
        windowClassRegistered = true;
    }

    const POINT target{origin.x, origin.y};
    HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
    // 96 DPI is the logical unit; 120 DPI gives a factor of 1.25.
    const double scale = dunap::standin::MonitorDpi(monitor) / 96.0;

    HWND window =
        CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                        Scale(origin.x, scale), Scale(origin.y, scale), Scale(size.width, scale),
                        Scale(size.height, scale), nullptr, nullptr, instance, this);
    if (window == nullptr) return false;
    ApplySystemTheme(window);
    return OnWindowCreated();
}

void Win32Window::Destroy() {
    // Runs while the window still exists, so subclasses free what depends on it first.
    OnWindowDestroyed();
    if (windowHandle) {
        // DestroyWindow sends WM_DESTROY, whose handler clears windowHandle before calling back
        // into Destroy.
        DestroyWindow(windowHandle);
        windowHandle = nullptr;
    }
    if (activeWindowCount == 0 && windowClassRegistered) {
        UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
        windowClassRegistered = false;
    }
}

bool Win32Window::Show() {
    // Nonzero means the window was already visible before this call.
    return ShowWindow(windowHandle, SW_SHOWNORMAL);
}

void Win32Window::AttachContent(HWND content) {
    childContent = content;
    // The view moves from its message-only parent into the client area and is sized to fill it.
    SetParent(content, windowHandle);
    const RECT frame = ClientRect();
    MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
               TRUE);
    SetFocus(content);
}

void Win32Window::SetQuitWhenClosed(bool quit) {
    quitWhenClosed = quit;
}

RECT Win32Window::ClientRect() const {
    RECT frame{};
    GetClientRect(windowHandle, &frame);
    return frame;
}

LRESULT CALLBACK Win32Window::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        // The object passed as the last CreateWindowExW argument.
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        EnableFrameScaling(window);
        self->windowHandle = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // Messages before WM_NCCREATE find no object and get the default handling.
    if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
        return self->HandleMessage(window, message, wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_DESTROY:
            // Cleared first so the nested Destroy does not destroy the window a second time.
            windowHandle = nullptr;
            Destroy();
            if (quitWhenClosed) PostQuitMessage(0);
            return 0;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // lparam holds the window rectangle Windows suggests for the new DPI.
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE: {
            if (childContent) {
                const RECT frame = ClientRect();
                MoveWindow(childContent, frame.left, frame.top, frame.right - frame.left,
                           frame.bottom - frame.top, TRUE);
            }
            return 0;
        }
        case WM_ACTIVATE:
            // Keeps keyboard input going to the content on each activation.
            if (childContent) SetFocus(childContent);
            return 0;
        case WM_DWMCOLORIZATIONCOLORCHANGED:
            ApplySystemTheme(window);
            return 0;
        case WM_SETTINGCHANGE:
            // A live switch between the light and the dark app theme arrives this way.
            if (IsImmersiveColorSetChange(lparam)) {
                ApplySystemTheme(window);
                return 0;
            }
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool Win32Window::OnWindowCreated() {
    return true;
}

void Win32Window::OnWindowDestroyed() {}

/*
 * Creates the engine's view window and ties its painting to the engine. The constructor registers
 * one window class per process, creates the window under the message-only parent, stores the raw
 * engine pointer in the window's user data and only then starts the engine on it. The window
 * procedure reads that pointer back to report each painted frame. The destructor clears the
 * pointer before destroying the window, and releases the engine after the view.
 */
#include "view_controller.h"

namespace dunap::standin {
namespace {
constexpr const wchar_t* kViewWindowClass = L"DunapStandInView";
// The application's dark background, painted until the application draws anything itself.
constexpr COLORREF kBackground = RGB(0x1E, 0x1F, 0x22);
}  // namespace

ViewController::ViewController(int width, int height, std::unique_ptr<Engine> engine)
    : _engine(std::move(engine)) {
    // An absent engine or a zero or negative size leaves the controller with no view; a passed
    // engine is still kept.
    if (!_engine || width <= 0 || height <= 0) return;
    static bool classRegistered = false;
    if (!classRegistered) {
        WNDCLASSW windowClass{};
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = &ViewController::ViewWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.lpszClassName = kViewWindowClass;
        // Stays false when registration fails, so the next controller tries again.
        classRegistered = RegisterClassW(&windowClass) != 0;
    }
    // Parked under the message-only parent until the host adopts it.
    HWND window =
        CreateWindowExW(0, kViewWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                        width, height, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(_engine.get()));
    _view = std::make_unique<View>(window);
    _engine->Run(window);
}

ViewController::~ViewController() {
    if (_view) {
        SetWindowLongPtrW(_view->GetNativeWindow(), GWLP_USERDATA, 0);
        DestroyWindow(_view->GetNativeWindow());
        _view.reset();
    }
    _engine.reset();
}

void ViewController::ForceRedraw() {
    if (_view) InvalidateRect(_view->GetNativeWindow(), nullptr, FALSE);
}

LRESULT CALLBACK ViewController::ViewWindowProc(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        HBRUSH brush = CreateSolidBrush(kBackground);
        FillRect(dc, &paint.rcPaint, brush);
        DeleteObject(brush);
        EndPaint(window, &paint);
        if (auto* engine = reinterpret_cast<Engine*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            engine->OnFramePainted();
        }
        return 0;
    }
    // Nonzero reports the background as erased, so the fill in WM_PAINT is the only painting.
    if (message == WM_ERASEBKGND) return 1;
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace dunap::standin

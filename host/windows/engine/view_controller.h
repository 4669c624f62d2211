#pragma once

#include <windows.h>

#include <memory>

#include "standin_engine.h"

namespace dunap::standin {

// The engine's view: a child window the host puts into its client area.
class View {
  public:
    explicit View(HWND window) : _window(window) {}
    HWND GetNativeWindow() const { return _window; }

  private:
    HWND _window;
};

// Owns the engine and its view. Without an engine there is no view; a view that cannot be
// created leaves the controller without one.
class ViewController {
  public:
    ViewController(int width, int height, std::unique_ptr<Engine> engine);
    ~ViewController();

    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    Engine* engine() const { return _engine.get(); }
    View* view() const { return _view.get(); }
    void ForceRedraw();

  private:
    static LRESULT CALLBACK ViewWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    std::unique_ptr<Engine> _engine;
    std::unique_ptr<View> _view;
};

}  // namespace dunap::standin

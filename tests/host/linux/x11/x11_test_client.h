#pragma once

#include <xcb/xcb.h>

#include <QHash>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

// The test's own connection to the test display: injects keys through XTest, holds grabs
// as "another program" would, owns a window to take the focus, and finds and closes the
// host's window.
class X11TestClient {
  public:
    X11TestClient();
    ~X11TestClient();
    X11TestClient(const X11TestClient&) = delete;
    X11TestClient& operator=(const X11TestClient&) = delete;

    bool isConnected() const { return _connection != nullptr; }
    xcb_window_t root() const { return _root; }

    xcb_keycode_t keycode(uint32_t keysym);
    void press(xcb_keycode_t keycode);
    void release(xcb_keycode_t keycode);
    // Presses the modifiers in order, taps the key, releases the modifiers in reverse.
    void tap(const std::vector<uint32_t>& modifierKeysyms, xcb_keycode_t key);
    void sync();

    // False when another client holds the combination.
    bool grabKey(uint16_t modifiers, xcb_keycode_t keycode);
    void ungrabKey(uint16_t modifiers, xcb_keycode_t keycode);

    // A mapped window of this client that has the keyboard focus.
    xcb_window_t createFocusedWindow();
    // Gives the keyboard focus to any window, as a click into it would.
    void focus(xcb_window_t window);
    xcb_window_t focusedWindow();
    // Key presses that reached `window` since the last call, counted for `keycode` only.
    int takeKeyPresses(xcb_window_t window, xcb_keycode_t keycode);

    // The viewable top-level window with this title that belongs to process `pid`; 0 if none.
    xcb_window_t findWindow(const QString& title, qint64 pid, int timeoutMs);
    QRect geometry(xcb_window_t window);
    // What a window manager's close button sends.
    void closeWindow(xcb_window_t window);

    // What the X server shows in `area` of the screen: the pixels a person sees there, read
    // from the server's screen rather than from the toolkit's copy of its windows. Null when
    // the screen cannot be read.
    QImage screenPixels(const QRect& area);

    uint16_t modifierState();
    xcb_keycode_t unusedKeycode();
    void setKeysym(xcb_keycode_t keycode, uint32_t keysym);
    // Every keysym of a key, and a key's whole row of keysyms.
    std::vector<uint32_t> keysyms(xcb_keycode_t keycode);
    void setKeysyms(xcb_keycode_t keycode, const std::vector<uint32_t>& keysyms);

  private:
    xcb_atom_t atom(const char* name);
    void drainEvents();

    xcb_connection_t* _connection = nullptr;
    xcb_window_t _root = 0;
    std::vector<std::pair<xcb_window_t, xcb_keycode_t>> _keyPresses;
};

// Every top-level window mapped on the test display from its construction on, with the size
// it had when it was mapped, as the X server ordered the events (a connection of its own).
class X11MapRecorder {
  public:
    X11MapRecorder();
    ~X11MapRecorder();
    X11MapRecorder(const X11MapRecorder&) = delete;
    X11MapRecorder& operator=(const X11MapRecorder&) = delete;

    bool isConnected() const { return _connection != nullptr; }
    // The sizes the windows of process `pid` had when they were mapped, in order. A window
    // already gone when its owner was asked counts too: only one program runs per test.
    std::vector<QSize> mappedSizes(qint64 pid);

  private:
    void drainEvents();

    xcb_connection_t* _connection = nullptr;
    xcb_atom_t _pidAtom = 0;
    QHash<xcb_window_t, QSize> _sizes;
    std::vector<std::pair<qint64, QSize>> _mapped;
};

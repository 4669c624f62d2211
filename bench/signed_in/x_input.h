#pragma once

#include <xcb/xcb.h>

#include <QPoint>
#include <QString>

struct _XCBKeySymbols;

// What a user does with the keyboard and the mouse, sent to an X display through XTest as if
// from the real devices: the program cannot tell it from a person.
class XInput {
  public:
    explicit XInput(const QString& display);
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;
    // False when the display cannot be reached or has no XTest.
    bool ok() const { return _ok; }

    // In the display's (root window's) coordinates.
    void click(QPoint at);
    // Notches of the wheel where the pointer is: up goes to older messages in a feed.
    void wheel(QPoint at, int notches, bool up);
    // Printable ASCII only (what is typed here: user names, passwords, captcha answers).
    bool type(const QString& text);
    void key(uint32_t keysym);
    // Waits until the server has handled everything sent so far.
    void sync();

  private:
    void button(uint8_t number);
    void press(uint8_t type, uint8_t detail);

    xcb_connection_t* _connection = nullptr;
    _XCBKeySymbols* _symbols = nullptr;
    xcb_window_t _root = 0;
    bool _ok = false;
};

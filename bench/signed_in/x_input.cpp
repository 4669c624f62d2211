/*
 * Sends synthetic pointer and key events to an X display through XTest over one xcb connection
 * opened by the constructor. The constructor sets the ok flag only once the connection, the XTest
 * version query and the key symbol table have all succeeded, and the other methods rely on callers
 * checking it. Clicks and wheel notches first move the pointer on the root window, then press and
 * release a button; keys are looked up in the symbol table and wrapped in Shift when needed. Each
 * sending method flushes, and sync waits for a round trip.
 */
#include "x_input.h"

#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace {

constexpr uint32_t kInputShiftKeysym = 0xffe1;  // Shift_L

}  // namespace

XInput::XInput(const QString& display) {
    _connection = xcb_connect(display.toLatin1().constData(), nullptr);
    // The handle is kept even when it has an error, so the destructor still disconnects it; _ok
    // stays false.
    if (xcb_connection_has_error(_connection)) return;
    _root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
    xcb_test_get_version_reply_t* version =
        xcb_test_get_version_reply(_connection, xcb_test_get_version(_connection, 2, 2), nullptr);
    // Without XTest no symbol table is made, so ok() reports false.
    if (!version) return;
    std::free(version);
    _symbols = xcb_key_symbols_alloc(_connection);
    _ok = _symbols != nullptr;
}

XInput::~XInput() {
    if (_symbols) xcb_key_symbols_free(_symbols);
    if (_connection) xcb_disconnect(_connection);
}

void XInput::press(uint8_t type, uint8_t detail) {
    xcb_test_fake_input(_connection, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void XInput::button(uint8_t number) {
    press(XCB_BUTTON_PRESS, number);
    press(XCB_BUTTON_RELEASE, number);
}

void XInput::click(QPoint at) {
    xcb_test_fake_input(_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, _root, int16_t(at.x()),
                        int16_t(at.y()), 0);
    button(1);
    xcb_flush(_connection);
}

void XInput::wheel(QPoint at, int notches, bool up) {
    xcb_test_fake_input(_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, _root, int16_t(at.x()),
                        int16_t(at.y()), 0);
    // Buttons 4 and 5 are the wheel's up and down notches, each sent as a press and a release.
    for (int i = 0; i < notches; ++i) button(up ? 4 : 5);
    xcb_flush(_connection);
}

void XInput::key(uint32_t keysym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(_symbols, keysym);
    if (!codes) return;
    const xcb_keycode_t code = codes[0];
    std::free(codes);
    if (code == XCB_NO_SYMBOL) return;
    // A keysym on the second level of its key (capitals, most punctuation) needs Shift.
    const bool shifted = xcb_key_symbols_get_keysym(_symbols, code, 0) != keysym;
    xcb_keycode_t* shift =
        shifted ? xcb_key_symbols_get_keycode(_symbols, kInputShiftKeysym) : nullptr;
    if (shift) press(XCB_KEY_PRESS, shift[0]);
    press(XCB_KEY_PRESS, code);
    press(XCB_KEY_RELEASE, code);
    if (shift) {
        press(XCB_KEY_RELEASE, shift[0]);
        std::free(shift);
    }
    xcb_flush(_connection);
}

bool XInput::type(const QString& text) {
    for (const QChar c : text) {
        // Printable Latin-1 characters are their own keysyms.
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
        key(c.unicode());
    }
    return true;
}

void XInput::sync() {
    // The server answers a request only after handling every earlier one, so this reply means all
    // input sent so far has been handled.
    free(xcb_get_input_focus_reply(_connection, xcb_get_input_focus(_connection), nullptr));
}

#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "dunap/host/hotkey_backend.h"

typedef struct xcb_connection_t xcb_connection_t;
typedef struct _XCBKeySymbols xcb_key_symbols_t;

namespace dunap::host {

// Global hotkeys through passive key grabs on the X root window, on the application's own X
// connection. Each combination is grabbed as is and with NumLock and CapsLock, so the lock
// keys do not matter; a held combination reports one press (X repeats held keys). After a
// keyboard mapping change every registration is grabbed again. Without an X display (no
// display, or a Wayland session) every registration answers false.
class X11HotkeyBackend : public QObject, public HotkeyBackend, public QAbstractNativeEventFilter {
    Q_OBJECT
  public:
    using PressHandler = std::function<void(int32_t id)>;

    X11HotkeyBackend();
    // Ungrabs everything that is still registered.
    ~X11HotkeyBackend() override;

    bool isAvailable() const { return _connection != nullptr; }
    bool IsAvailable() const override { return isAvailable(); }
    void setPressHandler(PressHandler handler) { _onPress = std::move(handler); }

    bool RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) override;
    bool UnregisterHotKey(int32_t id) override;
    bool HasKey(uint32_t virtualKey) const override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  private:
    struct Registration {
        uint32_t modifiers = 0;  // Windows bits without MOD_NOREPEAT
        uint32_t virtualKey = 0;
        uint16_t xModifiers = 0;  // X modifier mask
        std::vector<uint8_t> keycodes;
    };

    bool grab(const Registration& registration);
    void ungrab(const Registration& registration);
    std::vector<uint16_t> lockVariants() const;
    std::vector<uint8_t> keycodesFor(uint32_t virtualKey) const;
    void reloadKeyboard();
    void scheduleRegrab();
    void regrabAll();
    void handleKey(bool pressed, uint8_t keycode, uint16_t state, uint32_t time);

    xcb_connection_t* _connection = nullptr;
    uint32_t _root = 0;
    xcb_key_symbols_t* _symbols = nullptr;
    uint16_t _numLockMask = 0;
    uint8_t _xkbFirstEvent = 0;
    bool _regrabQueued = false;
    std::map<int32_t, Registration> _registrations;
    std::set<int32_t> _held;
    std::map<uint8_t, uint32_t> _lastReleaseTime;
    PressHandler _onPress;
};

}  // namespace dunap::host

/*
 * Turns Windows-style hotkey registrations (modifier bits plus a virtual key) into passive key
 * grabs on the X root window, and reports matching presses through the press handler. Registering
 * maps the key to keycodes through the current key-symbol table, then grabs each keycode under
 * every lock-key variant of the modifier mask. The native event filter handles key events on the
 * root window. It also watches core mapping and XKB keyboard changes, which queue a single re-grab
 * that reloads the tables and grabs every registration again. `_held` and `_lastReleaseTime`
 * together collapse auto-repeat into one press.
 */
#include "x11_hotkey_backend.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <algorithm>
#include <cstdlib>

#include "virtual_key_keysyms.h"

namespace dunap::host {

namespace {

// Only Shift, Control, Mod1 and Mod4 count when a key event is matched. Lock bits such as CapsLock
// and the NumLock modifier are masked off, so an event caught by a lock-variant grab still equals
// the registration's xModifiers.
constexpr uint16_t relevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Maps Windows modifier bits to the X core mask, with Alt going to Mod1 and Win to Mod4. For
// example, Control+Alt gives XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1. Other bits, ModNoRepeat among
// them, are dropped.
uint16_t xModifiersFor(uint32_t windowsModifiers) {
    uint16_t mask = 0;
    if (windowsModifiers & ModAlt) mask |= XCB_MOD_MASK_1;
    if (windowsModifiers & ModControl) mask |= XCB_MOD_MASK_CONTROL;
    if (windowsModifiers & ModShift) mask |= XCB_MOD_MASK_SHIFT;
    if (windowsModifiers & ModWin) mask |= XCB_MOD_MASK_4;
    return mask;
}

// A session counts as Wayland when WAYLAND_DISPLAY is set or XDG_SESSION_TYPE is "wayland"; the
// backend then stays unavailable even on the xcb platform.
bool waylandSession() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

}  // namespace

X11HotkeyBackend::X11HotkeyBackend() {
    // The backend stays unavailable (null `_connection`) unless Qt runs on xcb outside Wayland and
    // exposes its X connection. It uses Qt's connection rather than opening one of its own.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || waylandSession()) return;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    _connection = x11->connection();
    const xcb_setup_t* setup = xcb_get_setup(_connection);
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup);
    // A setup that lists no screen leaves the backend unavailable, with the connection pointer
    // cleared again.
    if (!screen.rem) {
        _connection = nullptr;
        return;
    }
    // All grabs and key matching use the first screen's root window.
    _root = screen.data->root;
    // Keyboard changes come as XKB events to a client that uses XKB (Qt does), as core
    // mapping events otherwise; both lead to a re-grab.
    if (const auto* xkb = xcb_get_extension_data(_connection, &xcb_xkb_id); xkb && xkb->present)
        _xkbFirstEvent = xkb->first_event;
    // The key-symbol table and the NumLock mask must exist before the first RegisterHotKey maps a
    // key.
    reloadKeyboard();
    // The filter is installed last, so events only reach a backend whose root, tables and XKB
    // event code are set.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11HotkeyBackend::~X11HotkeyBackend() {
    // An unavailable backend installed no filter and holds no grabs, so there is nothing to undo.
    if (!_connection) return;
    QCoreApplication::instance()->removeNativeEventFilter(this);
    for (const auto& [id, registration] : _registrations) ungrab(registration);
    _registrations.clear();
    // Sends the buffered ungrab requests, since no later request on this backend will push them
    // out.
    xcb_flush(_connection);
    if (_symbols) xcb_key_symbols_free(_symbols);
}

// A request refused as a duplicate leaves any old registration of this id intact. A request that
// passes the check but then fails to grab leaves the id unregistered, because the old grab is
// already released.
bool X11HotkeyBackend::RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) {
    if (!_connection) return false;
    // ModNoRepeat is stripped because handleKey collapses repeats whatever the flag; the duplicate
    // check and the X mask use only the chord.
    const uint32_t chord = modifiers & ~static_cast<uint32_t>(ModNoRepeat);
    for (const auto& [otherId, other] : _registrations) {
        // Windows refuses a combination that another hotkey holds, even one of ours.
        if (otherId != id && other.modifiers == chord && other.virtualKey == virtualKey)
            return false;
    }
    UnregisterHotKey(id);
    Registration registration;
    registration.modifiers = chord;
    registration.virtualKey = virtualKey;
    registration.xModifiers = xModifiersFor(chord);
    registration.keycodes = keycodesFor(virtualKey);
    // Fails when the key has no keycode on the current layout, or when any single grab is refused.
    if (registration.keycodes.empty() || !grab(registration)) return false;
    _registrations[id] = std::move(registration);
    return true;
}

bool X11HotkeyBackend::HasKey(uint32_t virtualKey) const {
    // Answers true when the backend is unavailable; otherwise true only if the key maps to at
    // least one keycode right now.
    return !_connection || !keycodesFor(virtualKey).empty();
}

bool X11HotkeyBackend::UnregisterHotKey(int32_t id) {
    auto found = _registrations.find(id);
    if (found == _registrations.end()) return false;
    ungrab(found->second);
    xcb_flush(_connection);
    _registrations.erase(found);
    // Clearing `_held` keeps a later registration under the same id from taking a leftover press
    // for a repeat.
    _held.erase(id);
    return true;
}

// Lists the lock bits each grab is repeated with: none and CapsLock, plus NumLock and
// NumLock|CapsLock when a NumLock modifier is known. With NumLock on Mod2 this is {0, Lock, Mod2,
// Mod2|Lock}, four grabs per keycode; without one it is two.
std::vector<uint16_t> X11HotkeyBackend::lockVariants() const {
    std::vector<uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
    if (_numLockMask) {
        variants.push_back(_numLockMask);
        variants.push_back(_numLockMask | XCB_MOD_MASK_LOCK);
    }
    return variants;
}

bool X11HotkeyBackend::grab(const Registration& registration) {
    // All grab requests are sent first and checked afterwards, so the round trips of the checks
    // overlap.
    std::vector<xcb_void_cookie_t> cookies;
    for (uint8_t keycode : registration.keycodes) {
        for (uint16_t lock : lockVariants()) {
            cookies.push_back(xcb_grab_key_checked(_connection, 0, _root,
                                                   registration.xModifiers | lock, keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    bool ok = true;
    // Checked one by one so that a refused grab (BadAccess: another client holds it) reaches
    // us instead of the toolkit's error log.
    for (const auto& cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(_connection, cookie)) {
            ok = false;
            free(error);
        }
    }
    // A partial grab is undone whole, so a registration never keeps only some of its lock
    // variants.
    if (!ok) {
        ungrab(registration);
        xcb_flush(_connection);
    }
    return ok;
}

void X11HotkeyBackend::ungrab(const Registration& registration) {
    for (uint8_t keycode : registration.keycodes) {
        for (uint16_t lock : lockVariants())
            xcb_ungrab_key(_connection, keycode, _root, registration.xModifiers | lock);
    }
}

// Collects, without duplicates, every keycode that yields any keysym the virtual key maps to. Each
// list from xcb_key_symbols_get_keycode ends with XCB_NO_SYMBOL and is freed here.
std::vector<uint8_t> X11HotkeyBackend::keycodesFor(uint32_t virtualKey) const {
    std::vector<uint8_t> keycodes;
    // The result is empty when the table failed to load, which makes registration fail.
    if (!_symbols) return keycodes;
    for (uint32_t keysym : keysymsForVirtualKey(virtualKey)) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(_symbols, keysym);
        if (!codes) continue;
        for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code) {
            if (std::find(keycodes.begin(), keycodes.end(), *code) == keycodes.end())
                keycodes.push_back(*code);
        }
        free(codes);
    }
    // A layout of another script (Persian, Russian) puts no Latin symbol on any key: the
    // binding names the key by its place, as the recorder read it.
    if (keycodes.empty()) {
        const uint32_t code = usKeycodeForVirtualKey(virtualKey);
        const xcb_setup_t* setup = xcb_get_setup(_connection);
        // The key-position keycode is used only when it is nonzero and within the server's keycode
        // range, which also keeps it inside uint8_t.
        if (code && code >= setup->min_keycode && code <= setup->max_keycode)
            keycodes.push_back(static_cast<uint8_t>(code));
    }
    return keycodes;
}

// Rebuilds the key-symbol table and finds which of the eight modifiers carries a NumLock key. The
// modifier map holds keycodes_per_modifier keycodes for Shift, Lock, Control and Mod1 to Mod5 in
// turn, with zero marking empty slots. A NumLock keycode in row 4 gives 1 << 4, which is Mod2.
void X11HotkeyBackend::reloadKeyboard() {
    if (_symbols) xcb_key_symbols_free(_symbols);
    _symbols = xcb_key_symbols_alloc(_connection);
    // Reset before any early return, so a failed reload leaves no stale NumLock mask and
    // lockVariants falls back to two variants.
    _numLockMask = 0;
    xcb_get_modifier_mapping_reply_t* mapping =
        xcb_get_modifier_mapping_reply(_connection, xcb_get_modifier_mapping(_connection), nullptr);
    if (!mapping || !_symbols) {
        free(mapping);
        return;
    }
    xcb_keycode_t* numLockCodes = xcb_key_symbols_get_keycode(_symbols, XK_Num_Lock);
    const xcb_keycode_t* modifierCodes = xcb_get_modifier_mapping_keycodes(mapping);
    const int perModifier = mapping->keycodes_per_modifier;
    // The search stops at the first modifier found; if the keyboard has no NumLock keysym, the
    // mask stays zero.
    for (int modifier = 0; modifier < 8 && numLockCodes && !_numLockMask; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t code = modifierCodes[modifier * perModifier + i];
            for (xcb_keycode_t* n = numLockCodes; code && *n != XCB_NO_SYMBOL; ++n) {
                if (*n == code) _numLockMask = static_cast<uint16_t>(1u << modifier);
            }
        }
    }
    free(numLockCodes);
    free(mapping);
}

void X11HotkeyBackend::scheduleRegrab() {
    // A layout switch sends several events in a row; one re-grab after them is enough.
    if (_regrabQueued) return;
    // The queued call runs on a later turn of the Qt event loop; until then, further change events
    // only find the flag already set.
    _regrabQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { regrabAll(); }, Qt::QueuedConnection);
}

void X11HotkeyBackend::regrabAll() {
    // Cleared first, so a change event handled after this call queues a fresh re-grab.
    _regrabQueued = false;
    // Old grabs go with the old keycodes and lock masks.
    for (const auto& [id, registration] : _registrations) ungrab(registration);
    reloadKeyboard();
    for (auto& [id, registration] : _registrations) {
        registration.keycodes = keycodesFor(registration.virtualKey);
        // A combination that another client took meanwhile stays registered but silent.
        if (!registration.keycodes.empty()) grab(registration);
    }
    // Held state is dropped because it refers to the keycodes of the old layout.
    _held.clear();
    xcb_flush(_connection);
}

// Returns false in every case, so Qt still processes each event it passes through here.
bool X11HotkeyBackend::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit of response_type marks an event that another client sent with SendEvent; only
    // key events generated by the server are used.
    const uint8_t type = event->response_type & ~0x80;
    const bool sent = event->response_type & 0x80;
    if ((type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) && !sent) {
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        // Only key events reported on the root window, where the grabs are made, are matched
        // against registrations.
        if (key->event != _root) return false;
        handleKey(type == XCB_KEY_PRESS, key->detail, key->state, key->time);
        return false;
    }
    if (type == XCB_MAPPING_NOTIFY) {
        auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
        if (mapping->request == XCB_MAPPING_KEYBOARD || mapping->request == XCB_MAPPING_MODIFIER)
            scheduleRegrab();
        return false;
    }
    // `_xkbFirstEvent` is zero without XKB, which turns this branch off; every XKB event arrives
    // under the extension's first event code.
    if (_xkbFirstEvent && type == _xkbFirstEvent) {
        // The XKB event kind sits in the second byte of every XKB event.
        const uint8_t xkbType = reinterpret_cast<const uint8_t*>(event)[1];
        if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY)
            scheduleRegrab();
    }
    return false;
}

// A press goes to the first registration whose keycodes and exact modifiers match. A release
// clears the held state of every registration on that keycode.
void X11HotkeyBackend::handleKey(bool pressed, uint8_t keycode, uint16_t state, uint32_t time) {
    const uint16_t modifiers = state & relevantModifiers;
    for (const auto& [id, registration] : _registrations) {
        if (std::find(registration.keycodes.begin(), registration.keycodes.end(), keycode) ==
            registration.keycodes.end())
            continue;
        if (!pressed) {
            // The modifiers may already be up when the key is released.
            if (_held.erase(id)) _lastReleaseTime[keycode] = time;
            continue;
        }
        // The match is exact, so Control+Shift+K does not fire a Control+K hotkey.
        if (registration.xModifiers != modifiers) continue;
        // X repeats a held key as a press (detectable auto-repeat) or as a release and a
        // press with the same time stamp; either is one press.
        const auto lastRelease = _lastReleaseTime.find(keycode);
        const bool repeat = _held.count(id) ||
                            (lastRelease != _lastReleaseTime.end() && lastRelease->second == time);
        // The id is marked held even on a repeat, so every press until the real release counts as
        // a repeat.
        _held.insert(id);
        if (!repeat && _onPress) _onPress(id);
        return;
    }
}

}  // namespace dunap::host

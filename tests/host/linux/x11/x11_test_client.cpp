/*
 * Gives the tests their own X connections to the test display, apart from the toolkit's.
 * X11TestClient sends requests and often ends them with sync(), a round trip, so the server has
 * acted before the call returns. It injects keys through XTest, grabs keys, owns a focus window,
 * reads screen pixels and edits the keyboard map. It counts key presses that reach its window, and
 * finds, measures and closes other clients' windows through their properties. X11MapRecorder
 * listens to the root window from its construction on and logs every mapped top-level window with
 * its owner's pid and the size it had when mapped.
 */
#include "x11_test_client.h"

#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <cstdlib>
#include <cstring>

X11TestClient::X11TestClient() {
    const QByteArray display = qgetenv("DUNAP_X11_DISPLAY");
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    // xcb_connect always returns a connection object, even on failure, so it is freed here.
    // _connection stays null, which isConnected() reports.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    _connection = c;
    // Only the first screen of the display is used, so every request works in its root's
    // coordinates.
    _root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

X11TestClient::~X11TestClient() {
    if (_connection) xcb_disconnect(_connection);
}

QImage X11TestClient::screenPixels(const QRect& area) {
    // The server is asked for the root's pixels in Z pixmap format with every plane (~0u). A
    // 100×50 area needs at least 100·50·4 = 20000 bytes in the reply. A missing reply or any depth
    // other than 24 leaves the image null.
    if (!_connection || area.isEmpty()) return {};
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        _connection,
        xcb_get_image(_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, _root, int16_t(area.x()),
                      int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u),
        nullptr);
    QImage image;
    // A 24-bit screen sends 32 bits a pixel, blue first: what QImage calls RGB32.
    if (reply && reply->depth == 24 &&
        xcb_get_image_data_length(reply) >= area.width() * area.height() * 4)
        image = QImage(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4,
                       QImage::Format_RGB32)
                    .copy();
    std::free(reply);
    return image;
}

xcb_keycode_t X11TestClient::keycode(uint32_t keysym) {
    // The keysym table is built anew on each call, so it reflects any change made through
    // setKeysym. It returns the first keycode for the keysym, or 0 when no key carries it.
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(_connection);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    free(codes);
    xcb_key_symbols_free(symbols);
    return code;
}

void X11TestClient::press(xcb_keycode_t keycode) {
    // The XTest press goes to whatever holds the focus or a grab. The round trip after it makes
    // sure the server has handled the event before the next step.
    xcb_test_fake_input(_connection, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, _root, 0, 0, 0);
    sync();
}

void X11TestClient::release(xcb_keycode_t keycode) {
    xcb_test_fake_input(_connection, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, _root, 0, 0, 0);
    sync();
}

void X11TestClient::tap(const std::vector<uint32_t>& modifierKeysyms, xcb_keycode_t key) {
    std::vector<xcb_keycode_t> modifiers;
    // All modifier keycodes are found before any key goes down, so no table lookup falls between
    // the presses.
    for (uint32_t keysym : modifierKeysyms) modifiers.push_back(keycode(keysym));
    for (xcb_keycode_t m : modifiers) press(m);
    press(key);
    release(key);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) release(*it);
}

void X11TestClient::sync() {
    // The server answers requests in order, so once this reply comes back every earlier request on
    // this connection has been handled. Events they caused are also queued by then.
    free(xcb_get_input_focus_reply(_connection, xcb_get_input_focus(_connection), nullptr));
}

bool X11TestClient::grabKey(uint16_t modifiers, xcb_keycode_t keycode) {
    // The checked variant together with xcb_request_check waits for the server's answer. A grab
    // that conflicts with another client's comes back as an error at once, not later as an
    // asynchronous event.
    auto cookie = xcb_grab_key_checked(_connection, 0, _root, modifiers, keycode,
                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (xcb_generic_error_t* error = xcb_request_check(_connection, cookie)) {
        free(error);
        return false;
    }
    return true;
}

void X11TestClient::ungrabKey(uint16_t modifiers, xcb_keycode_t keycode) {
    xcb_ungrab_key(_connection, keycode, _root, modifiers);
    sync();
}

xcb_window_t X11TestClient::createFocusedWindow() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data;
    const xcb_window_t window = xcb_generate_id(_connection);
    const uint32_t values[] = {XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    // The window listens for key presses and releases, which drainEvents records. Its fixed spot
    // at 1400,100 with size 300×200 is in root coordinates.
    xcb_create_window(_connection, XCB_COPY_FROM_PARENT, window, _root, 1400, 100, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                      values);
    xcb_map_window(_connection, window);
    // The window must be mapped before it can take the focus, so the map is confirmed with a round
    // trip before the focus request is sent.
    sync();
    // With POINTER_ROOT as the revert mode, focus falls back to the pointer's root if this window
    // goes away.
    xcb_set_input_focus(_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
    return window;
}

void X11TestClient::focus(xcb_window_t window) {
    xcb_set_input_focus(_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
}

xcb_window_t X11TestClient::focusedWindow() {
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(_connection, xcb_get_input_focus(_connection), nullptr);
    const xcb_window_t focus = reply ? reply->focus : 0;
    free(reply);
    return focus;
}

void X11TestClient::drainEvents() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(_connection)) {
        // Masking 0x80 clears the flag of events sent by clients, so synthetic key presses count
        // too. Only key presses are kept; everything else is discarded.
        if ((event->response_type & ~0x80) == XCB_KEY_PRESS) {
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
            _keyPresses.emplace_back(key->event, key->detail);
        }
        free(event);
    }
}

int X11TestClient::takeKeyPresses(xcb_window_t window, xcb_keycode_t keycode) {
    // The round trip first pulls in every key event the server sent before now. Otherwise presses
    // just injected could still be in transit.
    sync();
    drainEvents();
    int n = 0;
    for (const auto& [w, k] : _keyPresses) {
        if (w == window && k == keycode) ++n;
    }
    // The whole log is cleared, including presses for other windows and keycodes, so each call
    // counts only what arrived since the last one.
    _keyPresses.clear();
    return n;
}

xcb_atom_t X11TestClient::atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        _connection,
        xcb_intern_atom(_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : 0;
    free(reply);
    return a;
}

xcb_window_t X11TestClient::findWindow(const QString& title, qint64 pid, int timeoutMs) {
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    QElapsedTimer timer;
    timer.start();
    // do/while makes at least one pass through the tree even with a zero timeout. The root's
    // direct children are polled every 20 ms until the timeout passes.
    do {
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(_connection, xcb_query_tree(_connection, _root), nullptr);
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                const xcb_window_t w = children[i];
                xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                    _connection, xcb_get_window_attributes(_connection, w), nullptr);
                const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                free(attributes);
                if (!viewable) continue;
                xcb_get_property_reply_t* p = xcb_get_property_reply(
                    _connection,
                    xcb_get_property(_connection, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
                // _NET_WM_PID must be exactly one 32-bit CARDINAL equal to pid. A window without
                // it, or with another type or length, is skipped.
                const bool pidMatches = p && xcb_get_property_value_length(p) == 4 &&
                                        *static_cast<uint32_t*>(xcb_get_property_value(p)) == pid;
                free(p);
                if (!pidMatches) continue;
                // WM_NAME is read up to 256 32-bit units, that is 1024 bytes, of any type, and is
                // decoded as UTF-8 for an exact comparison with title.
                xcb_get_property_reply_t* name =
                    xcb_get_property_reply(_connection,
                                           xcb_get_property(_connection, 0, w, XCB_ATOM_WM_NAME,
                                                            XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                           nullptr);
                const QString text =
                    name ? QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name)),
                                             xcb_get_property_value_length(name))
                         : QString();
                free(name);
                if (text == title) {
                    free(tree);
                    return w;
                }
            }
            free(tree);
        }
        QThread::msleep(20);
    } while (timer.elapsed() < timeoutMs);
    return 0;
}

QRect X11TestClient::geometry(xcb_window_t window) {
    xcb_get_geometry_reply_t* g =
        xcb_get_geometry_reply(_connection, xcb_get_geometry(_connection, window), nullptr);
    // The window's origin, translated to root coordinates, gives the position, since get_geometry
    // is relative to the parent. The size comes from get_geometry. If either reply is missing, the
    // result is an empty QRect.
    xcb_translate_coordinates_reply_t* t = xcb_translate_coordinates_reply(
        _connection, xcb_translate_coordinates(_connection, window, _root, 0, 0), nullptr);
    QRect r;
    if (g && t) r = QRect(t->dst_x, t->dst_y, g->width, g->height);
    free(g);
    free(t);
    return r;
}

void X11TestClient::closeWindow(xcb_window_t window) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    // A WM_PROTOCOLS client message whose first word is WM_DELETE_WINDOW. The window's owner
    // decides whether to close.
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // An empty event mask sends the message to the client that created the window, not to
    // listeners of any mask.
    xcb_send_event(_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    sync();
}

uint16_t X11TestClient::modifierState() {
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(_connection, xcb_query_pointer(_connection, _root), nullptr);
    // The pointer query's mask holds the current modifier and button bits, or 0 when there is no
    // reply.
    const uint16_t mask = reply ? reply->mask : 0;
    free(reply);
    return mask;
}

xcb_keycode_t X11TestClient::unusedKeycode() {
    const xcb_setup_t* setup = xcb_get_setup(_connection);
    // The whole keycode range is fetched in one request. The X protocol limits keycodes to 8..255,
    // so count (at most 248) fits the uint8_t cast.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        _connection,
        xcb_get_keyboard_mapping(_connection, setup->min_keycode, static_cast<uint8_t>(count)),
        nullptr);
    xcb_keycode_t found = 0;
    if (map) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        // The search scans from the highest keycode down and takes the first one whose every
        // keysym column is 0. The rows are laid out keysyms_per_keycode wide, so keycode min+code
        // starts at syms[code·width]. The result is 0 when every key has a keysym.
        for (int code = count - 1; code >= 0 && !found; --code) {
            bool empty = true;
            for (int i = 0; i < map->keysyms_per_keycode; ++i)
                empty = empty && syms[code * map->keysyms_per_keycode + i] == 0;
            if (empty) found = static_cast<xcb_keycode_t>(setup->min_keycode + code);
        }
    }
    free(map);
    return found;
}

void X11TestClient::setKeysym(xcb_keycode_t keycode, uint32_t keysym) {
    // This sets a one-wide row for one keycode, so the key carries only this keysym. Passing 0
    // leaves it with none.
    xcb_change_keyboard_mapping(_connection, 1, keycode, 1, &keysym);
    sync();
}

std::vector<uint32_t> X11TestClient::keysyms(xcb_keycode_t keycode) {
    std::vector<uint32_t> syms;
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        _connection, xcb_get_keyboard_mapping(_connection, keycode, 1), nullptr);
    if (map) {
        const xcb_keysym_t* row = xcb_get_keyboard_mapping_keysyms(map);
        // The row is as wide as the server's keysyms_per_keycode, including trailing zero columns,
        // so passing it to setKeysyms restores the row.
        syms.assign(row, row + map->keysyms_per_keycode);
    }
    free(map);
    return syms;
}

void X11TestClient::setKeysyms(xcb_keycode_t keycode, const std::vector<uint32_t>& keysyms) {
    // An empty list still has to send a row, so it goes through setKeysym with 0, which clears the
    // key.
    if (keysyms.empty()) return setKeysym(keycode, 0);
    xcb_change_keyboard_mapping(_connection, 1, keycode, static_cast<uint8_t>(keysyms.size()),
                                keysyms.data());
    sync();
}

X11MapRecorder::X11MapRecorder() {
    const QByteArray display = qgetenv("DUNAP_X11_DISPLAY");
    xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    _connection = c;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // SubstructureNotify on the root delivers create, configure and map events for every top-level
    // window, so sizes can be tracked before windows are mapped.
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const char* name = "_NET_WM_PID";
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    _pidAtom = reply ? reply->atom : 0;
    free(reply);
}

X11MapRecorder::~X11MapRecorder() {
    if (_connection) xcb_disconnect(_connection);
}

void X11MapRecorder::drainEvents() {
    // The round trip makes sure all events up to this moment are queued before polling.
    free(xcb_get_input_focus_reply(_connection, xcb_get_input_focus(_connection), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(_connection)) {
        switch (event->response_type & ~0x80) {
            case XCB_CREATE_NOTIFY: {
                auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
                // The last size seen per window, from creation or a later configure, is the size
                // it has when its map event arrives.
                _sizes[e->window] = QSize(e->width, e->height);
                break;
            }
            case XCB_CONFIGURE_NOTIFY: {
                auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(event);
                _sizes[e->window] = QSize(e->width, e->height);
                break;
            }
            case XCB_MAP_NOTIFY: {
                auto* e = reinterpret_cast<xcb_map_notify_event_t*>(event);
                // Override-redirect windows such as menus and tooltips are not logged.
                if (e->override_redirect) break;
                // The owner is set before a toolkit maps its window, and stays.
                xcb_get_property_reply_t* p = xcb_get_property_reply(
                    _connection,
                    xcb_get_property(_connection, 0, e->window, _pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                    nullptr);
                const qint64 pid = p && xcb_get_property_value_length(p) == 4
                                       ? *static_cast<uint32_t*>(xcb_get_property_value(p))
                                       : -1;
                free(p);
                // A window never seen in a create or configure event maps with an empty QSize. A
                // window without a readable pid is logged as -1.
                _mapped.emplace_back(pid, _sizes.value(e->window));
                break;
            }
            default:
                break;
        }
        free(event);
    }
}

std::vector<QSize> X11MapRecorder::mappedSizes(qint64 pid) {
    drainEvents();
    std::vector<QSize> sizes;
    for (const auto& [owner, size] : _mapped) {
        // Entries whose pid could not be read (negative) are returned for every pid.
        if (owner == pid || owner < 0) sizes.push_back(size);
    }
    return sizes;
}

/*
 * Makes the window manager's close button work while a modal dialog is open. The constructor
 * interns the WM_PROTOCOLS and WM_DELETE_WINDOW atoms and installs a native event filter. The
 * filter catches a delete request for the main window only while a modal widget is active. It then
 * queues closeOverModalDialogs, which closes each modal dialog and then the window.
 */
#include "x11_close_request.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <cstdlib>

namespace dunap::host {

namespace {

xcb_atom_t closeRequestAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // std::free on a null reply does nothing, so no check is needed.
    std::free(reply);
    return atom;
}

}  // namespace

X11CloseRequest::X11CloseRequest(QWidget* window) : _window(window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    _protocols = closeRequestAtom(x11->connection(), "WM_PROTOCOLS");
    _deleteWindow = closeRequestAtom(x11->connection(), "WM_DELETE_WINDOW");
    if (_protocols == XCB_ATOM_NONE || _deleteWindow == XCB_ATOM_NONE) {
        // A missing atom leaves the filter uninstalled, so close requests take Qt's usual path.
        _deleteWindow = 0;
        return;
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11CloseRequest::~X11CloseRequest() {
    if (isAvailable() && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11CloseRequest::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !_window || !message) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit of response_type marks events sent by another client, as the window manager's
    // are, so it is masked off.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format != 32 || client->type != _protocols ||
        client->data.data32[0] != _deleteWindow)
        return false;
    if (client->window != _window->internalWinId()) return false;
    // Without a modal dialog the event passes on, and Qt handles the close itself.
    if (!QApplication::activeModalWidget()) return false;
    // Not from inside the filter: closing a dialog may end a nested event loop.
    QMetaObject::invokeMethod(
        _window.data(),
        [window = _window] {
            if (window) closeOverModalDialogs(window);
        },
        Qt::QueuedConnection);
    return true;
}

void X11CloseRequest::closeOverModalDialogs(QWidget* window) {
    while (QWidget* modal = QApplication::activeModalWidget()) {
        const QPointer<QWidget> open = modal;
        if (!modal->close()) return;
        // Stops if the dialog refused to close or is still the active modal, so the loop cannot
        // spin forever.
        if (open && QApplication::activeModalWidget() == open) return;
    }
    window->close();
}

}  // namespace dunap::host

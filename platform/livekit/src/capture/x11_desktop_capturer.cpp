/*
 * Lists X11 screens and top-level windows as desktop sources with PNG thumbnails, and keeps those
 * thumbnails current. getSources runs on the UI thread: it checks the session and the display,
 * reads Qt's screen geometry, and hands the X work to listSources on a global pool thread with its
 * own xcb connection. The listing is kept in _listed. While thumbnails are watched, a timer starts
 * changedThumbnails rounds on the pool through _refreshing, one at a time, and applyRefresh merges
 * their results by id and emits thumbnailChanged. The pool functions share no state with the
 * object and get copies of what they need.
 */
#include "capture/x11_desktop_capturer.h"

#include <xcb/xcb.h>

#include <QBuffer>
#include <QCoroFuture>
#include <QGuiApplication>
#include <QImage>
#include <QMetaMethod>
#include <QPointer>
#include <QPromise>
#include <QScreen>
#include <QThreadPool>
#include <memory>

#include "livekit/errors.h"
#include "media/capture_sources.h"

namespace livekit {

namespace {

// Deleter for xcb replies, which the library allocates with malloc for the caller to free.
struct Free {
    void operator()(void* p) const { free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

struct Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    // screenNumber receives the display's default screen, and its root is found by stepping the
    // setup's screen iterator that many times. On error root stays 0, so ok() is false.
    explicit Connection(const QByteArray& display) {
        int screenNumber = 0;
        c = xcb_connect(display.constData(), &screenNumber);
        if (xcb_connection_has_error(c)) return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
        if (it.rem) root = it.data->root;
    }
    ~Connection() {
        // Disconnects a connection in error state too.
        if (c) xcb_disconnect(c);
    }
    bool ok() const { return c && !xcb_connection_has_error(c) && root; }

    xcb_atom_t atom(const char* name) const {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    QByteArray property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, property, type, 0, 1 << 16), nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE) return {};
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()) * (reply->format / 8));
    }
    // The picture of a drawable's area, or a null image when the server will not give it.
    QImage picture(xcb_drawable_t drawable, int x, int y, int width, int height) const {
        if (width <= 0 || height <= 0) return {};
        // Asks for a Z-pixmap of all planes. The data is read as 32-bit pixels, so depths below 24
        // are refused and the data must cover 4 bytes per pixel: 100x50 needs 20000 bytes.
        Reply<xcb_get_image_reply_t> reply(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(x),
                                              int16_t(y), uint16_t(width), uint16_t(height), ~0u),
                                nullptr));
        if (!reply || reply->depth < 24) return {};
        const int length = xcb_get_image_data_length(reply.get());
        if (length < width * height * 4) return {};
        // copy() detaches the pixels from the reply buffer, which is freed when reply leaves
        // scope.
        return QImage(xcb_get_image_data(reply.get()), width, height, width * 4,
                      QImage::Format_RGB32)
            .copy();
    }
};

QByteArray encodedThumbnail(const QImage& picture, QSize size) {
    // A null picture or an invalid or empty size yields empty bytes, which callers treat as no
    // thumbnail.
    if (picture.isNull() || !size.isValid() || size.isEmpty()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG");
    return bytes;
}

QList<xcb_window_t> topLevelWindows(const Connection& x) {
    QList<xcb_window_t> windows;
    // The property holds 32-bit window ids back to back; each 4-byte step reads one, and a
    // trailing partial id is ignored.
    const QByteArray list = x.property(x.root, x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    for (int i = 0; i + 4 <= list.size(); i += 4)
        windows << *reinterpret_cast<const xcb_window_t*>(list.constData() + i);
    if (!windows.isEmpty()) return windows;
    // No window manager: the mapped children of the root.
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.root), nullptr));
    if (!tree) return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            x.c, xcb_get_window_attributes(x.c, children[i]), nullptr));
        // Only viewable windows that are not override-redirect are kept.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
            !attributes->override_redirect)
            windows << children[i];
    }
    return windows;
}

// A listed source's thumbnail as it looks now; empty when the server will not give it.
QByteArray currentThumbnail(const Connection& x, xcb_window_t window, const QRect& area,
                            QSize size) {
    // Window 0 stands for a screen, whose area is cut from the root window.
    if (!window)
        return encodedThumbnail(x.picture(x.root, area.x(), area.y(), area.width(), area.height()),
                                size);
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, window), nullptr));
    if (!geometry) return {};
    // A window is read whole, from its own origin at its current size.
    return encodedThumbnail(x.picture(window, 0, 0, geometry->width, geometry->height), size);
}

using Listed = X11DesktopCapturer::Listed;

// `work` on a pool thread; the future carries its result back.
template <typename Work>
QFuture<QList<Listed>> onPool(Work work) {
    // The promise is shared with the pool task so it outlives this call; the future finishes when
    // the task calls finish().
    auto promise = std::make_shared<QPromise<QList<Listed>>>();
    QFuture<QList<Listed>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// Runs on a pool thread: only its own connection and the values it was given.
QList<Listed> listSources(const QByteArray& display, const QList<QRect>& screens, bool windows,
                          QSize size) {
    Connection x(display);
    QList<Listed> listed;
    if (!x.ok()) return listed;
    // Screens are numbered from 1 in the given order, and a lone screen is named Entire screen
    // instead.
    int number = 0;
    for (const QRect& g : screens) {
        ++number;
        Listed entry;
        entry.area = g;
        entry.source.type = SourceType::Screen;
        // The id encodes the geometry, e.g. a 1920x1080 screen at 0,0 gives screen:0,0,1920,1080;
        // applyRefresh matches updates by this id.
        entry.source.id = QStringLiteral("screen:%1,%2,%3,%4")
                              .arg(g.x())
                              .arg(g.y())
                              .arg(g.width())
                              .arg(g.height());
        entry.source.name = screens.size() == 1 ? QStringLiteral("Entire screen")
                                                : QStringLiteral("Screen %1").arg(number);
        entry.source.thumbnail = currentThumbnail(x, 0, g, size);
        listed << entry;
    }
    if (!windows) return listed;
    const xcb_atom_t netName = x.atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = x.atom("UTF8_STRING");
    for (xcb_window_t window : topLevelWindows(x)) {
        // UTF-8 _NET_WM_NAME is preferred, and legacy WM_NAME in the local 8-bit encoding is the
        // fallback.
        QString name = QString::fromUtf8(x.property(window, netName, utf8));
        if (name.isEmpty())
            name = QString::fromLocal8Bit(x.property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
        if (name.isEmpty()) continue;  // nothing a person could pick
        Listed entry;
        entry.window = window;
        entry.source.type = SourceType::Window;
        // The id holds the window id in decimal, e.g. window:4194311.
        entry.source.id = QStringLiteral("window:%1").arg(window);
        entry.source.name = name;
        entry.source.thumbnail = currentThumbnail(x, window, {}, size);
        listed << entry;
    }
    return listed;
}

// Runs on a pool thread: the entries whose thumbnail looks different now.
QList<Listed> changedThumbnails(const QByteArray& display, QList<Listed> listed, QSize size) {
    Connection x(display);
    QList<Listed> changed;
    if (!x.ok()) return changed;
    // Works on its own copy of the listing, so only the returned entries carry the new thumbnails.
    for (Listed& entry : listed) {
        QByteArray thumbnail = currentThumbnail(x, entry.window, entry.area, size);
        // A window that went away keeps its last picture.
        if (thumbnail.isEmpty() || thumbnail == entry.source.thumbnail) continue;
        entry.source.thumbnail = std::move(thumbnail);
        changed << entry;
    }
    return changed;
}

}  // namespace

X11DesktopCapturer::X11DesktopCapturer(QObject* parent, int refreshMs) : DesktopCapturer(parent) {
    _refresh.setInterval(refreshMs);
    connect(&_refresh, &QTimer::timeout, this, &X11DesktopCapturer::refresh);
    // The timer is not started here; getSources starts it. applyRefresh runs on this object's
    // thread when a pool round finishes.
    connect(&_refreshing, &QFutureWatcherBase::finished, this, &X11DesktopCapturer::applyRefresh);
}

bool X11DesktopCapturer::watched() const {
    return thumbnailsWatched();
}

QCoro::Task<QList<DesktopSource>> X11DesktopCapturer::getSources(QList<SourceType> types,
                                                                 QSize thumbnailSize) {
    // XWayland's windows are listed, but their pictures would be black: nothing is offered.
    if (isWaylandSession()) throwWaylandShareUnavailable();
    // Without DISPLAY there is no X11 display: no sources, and no error.
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) co_return {};
    // A trial connection on the UI thread turns an unreachable display into an exception rather
    // than an empty list.
    if (!Connection(display).ok())
        throw LiveKitException(
            QStringLiteral("the X11 display %1 cannot be reached").arg(QString::fromUtf8(display)));
    // Qt's screens are read here, on the UI thread; the pictures on the pool.
    QList<QRect> screens;
    if (types.contains(SourceType::Screen)) {
        for (QScreen* screen : QGuiApplication::screens()) {
            // Qt's geometry is in device-independent pixels; scaled to root-window pixels,
            // 1280x720 at ratio 2 becomes 2560x1440.
            const qreal ratio = screen->devicePixelRatio();
            screens << QRect(screen->geometry().topLeft() * ratio,
                             screen->geometry().size() * ratio);
        }
    }
    const bool windows = types.contains(SourceType::Window);
    // Detects the capturer being destroyed while the pool is listing.
    QPointer<X11DesktopCapturer> self = this;
    QFuture<QList<Listed>> listing = onPool([display, screens, windows, thumbnailSize] {
        return listSources(display, screens, windows, thumbnailSize);
    });
    QList<Listed> listed = co_await listing;
    QList<DesktopSource> sources;
    for (const Listed& entry : std::as_const(listed)) sources << entry.source;
    // When the capturer is gone, the sources are still returned but nothing is stored.
    if (!self) co_return sources;
    _listed = std::move(listed);
    _thumbnailSize = thumbnailSize;
    // Refreshing starts only when someone listens and something was listed; refresh stops the
    // timer once nobody watches.
    if (watched() && !_listed.isEmpty()) _refresh.start();
    co_return sources;
}

void X11DesktopCapturer::refresh() {
    // Nobody looks at the thumbnails any more (the dialog closed): stop reading them.
    if (!watched()) {
        _refresh.stop();
        _listed.clear();
        return;
    }
    // The last round is still reading: skip this tick rather than pile rounds up.
    if (_refreshing.isRunning() || _listed.isEmpty()) return;
    const QByteArray display = qgetenv("DISPLAY");
    // The pool gets copies of the listing and the size, since a new listing may replace _listed
    // meanwhile.
    const QList<Listed> listed = _listed;
    const QSize size = _thumbnailSize;
    _refreshing.setFuture(
        onPool([display, listed, size] { return changedThumbnails(display, listed, size); }));
}

void X11DesktopCapturer::applyRefresh() {
    // A round that produced no result counts as no changes.
    const QList<Listed> changed =
        _refreshing.future().resultCount() ? _refreshing.result() : QList<Listed>();
    QList<DesktopSource> reported;
    for (const Listed& update : changed) {
        // Matched by id: a listing may have come in meanwhile.
        for (Listed& entry : _listed) {
            // Only a differing thumbnail is stored and reported, and each update applies to every
            // entry with its id.
            if (entry.source.id != update.source.id ||
                entry.source.thumbnail == update.source.thumbnail)
                continue;
            entry.source.thumbnail = update.source.thumbnail;
            reported << entry.source;
        }
    }
    // Signals go out after the merge, so slots see the updated listing.
    for (const DesktopSource& source : std::as_const(reported)) emit thumbnailChanged(source);
}

}  // namespace livekit

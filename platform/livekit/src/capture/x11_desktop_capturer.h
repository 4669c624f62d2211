#pragma once

#include <QFutureWatcher>
#include <QRect>
#include <QTimer>

#include "livekit/desktop_capturer.h"

namespace livekit {

// Screens (Qt's screens, in device pixels) and top-level windows (the window manager's client
// list, or the root's mapped children without one) of the X11 display, with thumbnails read
// from the X server. Wayland without X11 has no source here: it needs the desktop portal.
// While something listens to thumbnailChanged, the thumbnails of the last listing are read
// again every refreshMs and each one that changed is reported. Reading the pictures from the
// X server, scaling and encoding them run on a pool thread over a connection of their own,
// so the window never waits for them.
class X11DesktopCapturer final : public DesktopCapturer {
    Q_OBJECT
  public:
    explicit X11DesktopCapturer(QObject* parent = nullptr, int refreshMs = 3000);
    QCoro::Task<QList<livekit::DesktopSource>> getSources(QList<livekit::SourceType> types,
                                                          QSize thumbnailSize) override;

    struct Listed {
        DesktopSource source;
        QRect area;          // a screen's, on the root window
        quint32 window = 0;  // a window's id
    };

  private:
    void refresh();
    void applyRefresh();
    bool watched() const;

    QList<Listed> _listed;
    QSize _thumbnailSize;
    QTimer _refresh;
    // The refresh running on the pool, if any (one at a time).
    QFutureWatcher<QList<Listed>> _refreshing;
};

}  // namespace livekit

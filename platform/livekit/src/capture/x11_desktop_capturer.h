#pragma once

#include <QRect>
#include <QTimer>

#include "livekit/desktop_capturer.h"

namespace livekit {

// Screens (Qt's screens, in device pixels) and top-level windows (the window manager's client
// list, or the root's mapped children without one) of the X11 display, with thumbnails read
// from the X server. Wayland without X11 has no source here: it needs the desktop portal.
// While something listens to thumbnailChanged, the thumbnails of the last listing are read
// again every refreshMs and each one that changed is reported.
class X11DesktopCapturer final : public DesktopCapturer {
    Q_OBJECT
  public:
    explicit X11DesktopCapturer(QObject* parent = nullptr, int refreshMs = 3000);
    QCoro::Task<QList<livekit::DesktopSource>> getSources(QList<livekit::SourceType> types,
                                                          QSize thumbnailSize) override;

  private:
    struct Listed {
        DesktopSource source;
        QRect area;             // a screen's, on the root window
        quint32 window = 0;     // a window's id
    };
    void refresh();
    bool watched() const;

    QList<Listed> _listed;
    QSize _thumbnailSize;
    QTimer _refresh;
};

}  // namespace livekit

#pragma once

#include "livekit/desktop_capturer.h"

namespace livekit {

// Screens (Qt's screens, in device pixels) and top-level windows (the window manager's client
// list, or the root's mapped children without one) of the X11 display, with thumbnails read
// from the X server. Wayland without X11 has no source here: it needs the desktop portal.
class X11DesktopCapturer final : public DesktopCapturer {
    Q_OBJECT
  public:
    using DesktopCapturer::DesktopCapturer;
    QCoro::Task<QList<livekit::DesktopSource>> getSources(QList<livekit::SourceType> types,
                                                          QSize thumbnailSize) override;
};

}  // namespace livekit

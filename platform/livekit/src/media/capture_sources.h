#pragma once

#include <QString>

namespace livekit {

// The GStreamer source for a camera: V4L2, the given device node or the first one. Throws
// LiveKitException for an id that is not a V4L2 device node.
QString cameraSource(const QString& deviceId);

// The GStreamer source for a DesktopSource id ("screen:x,y,w,h", "window:<X11 id>", or empty for
// the whole display), captured with ximagesrc. Throws LiveKitException for anything else and on
// a Wayland session without X11, where capture needs the desktop portal, which is not built.
QString screenSource(const QString& sourceId);

}  // namespace livekit

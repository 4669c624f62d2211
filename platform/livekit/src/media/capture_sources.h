#pragma once

#include <QString>

namespace livekit {

// The GStreamer source for a camera: V4L2, the given device node or the first one. Throws
// LiveKitException for an id that is not a V4L2 device node.
QString cameraSource(const QString& deviceId);

// The GStreamer source for a DesktopSource id ("screen:x,y,w,h", "window:<X11 id>", or empty for
// the whole display), captured with ximagesrc. Throws LiveKitException for anything else and on
// a Wayland session (cause unavailable), where capture needs the desktop portal, which is not
// built: through XWayland ximagesrc gives black pictures without an error.
QString screenSource(const QString& sourceId);

// Whether the desktop session is a Wayland one (XWayland's DISPLAY may be set too).
bool isWaylandSession();

// The failure of a screen share on a Wayland session.
[[noreturn]] void throwWaylandShareUnavailable();

}  // namespace livekit

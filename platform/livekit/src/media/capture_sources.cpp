/*
 * Turns camera and screen-share ids into GStreamer source descriptions: V4L2 for cameras and
 * ximagesrc for X11 screens and windows. Each id is matched against a strict pattern before it is
 * put into the description, and anything else throws LiveKitException. Wayland sessions fail
 * before the id is even read.
 */
#include "media/capture_sources.h"

#include <QRegularExpression>

#include "livekit/errors.h"

namespace livekit {

QString cameraSource(const QString& deviceId) {
    // An empty id leaves the device unset, so v4l2src picks its default node.
    if (deviceId.isEmpty()) return QStringLiteral("v4l2src");
    // Only "/dev/videoN" passes, so an id can never add other properties to the parsed
    // description.
    static const QRegularExpression node(QStringLiteral("^/dev/video[0-9]+$"));
    if (!node.match(deviceId).hasMatch())
        throw LiveKitException(QStringLiteral("not a camera device: %1").arg(deviceId));
    return QStringLiteral("v4l2src device=%1").arg(deviceId);
}

bool isWaylandSession() {
    // DISPLAY alone does not count here, since XWayland sets it on Wayland sessions too.
    return qEnvironmentVariable("XDG_SESSION_TYPE")
                   .compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void throwWaylandShareUnavailable() {
    throw LiveKitException(
        QStringLiteral("sharing a Wayland screen needs the desktop portal, which this build does "
                       "not use; share from an X11 session"),
        LiveKitException::Cause::unavailable);
}

QString screenSource(const QString& sourceId) {
    // Checked before DISPLAY, so a Wayland session reports cause unavailable even when XWayland
    // provides a DISPLAY.
    if (isWaylandSession()) throwWaylandShareUnavailable();
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        throw LiveKitException(QStringLiteral("there is no display to share"));
    const QString common = QStringLiteral("ximagesrc use-damage=false show-pointer=true");
    if (sourceId.isEmpty()) return common;
    static const QRegularExpression screen(
        QStringLiteral("^screen:(-?[0-9]+),(-?[0-9]+),([0-9]+),([0-9]+)$"));
    static const QRegularExpression window(QStringLiteral("^window:(0x[0-9a-fA-F]+|[0-9]+)$"));
    if (const auto m = screen.match(sourceId); m.hasMatch()) {
        const int x = m.captured(1).toInt(), y = m.captured(2).toInt();
        const int w = m.captured(3).toInt(), h = m.captured(4).toInt();
        // End coordinates are inclusive: "screen:100,50,640,480" gives startx=100 starty=50
        // endx=739 endy=529. A negative origin or zero size falls through to the window pattern,
        // which cannot match, and so throws.
        if (w > 0 && h > 0 && x >= 0 && y >= 0)
            return common + QStringLiteral(" startx=%1 starty=%2 endx=%3 endy=%4")
                                .arg(x)
                                .arg(y)
                                .arg(x + w - 1)
                                .arg(y + h - 1);
    }
    if (const auto m = window.match(sourceId); m.hasMatch()) {
        bool ok = false;
        // Base 0 reads "0x1a00003" as hex and "27262979" as decimal. An xid of 0 is refused.
        const qulonglong xid = m.captured(1).toULongLong(&ok, 0);
        if (ok && xid > 0) return common + QStringLiteral(" xid=%1").arg(xid);
    }
    throw LiveKitException(QStringLiteral("not a screen or window to share: %1").arg(sourceId));
}

}  // namespace livekit

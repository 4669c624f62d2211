#include "devices/device_list.h"

#include <QSet>

namespace livekit {

namespace {

QString kindOf(const DeviceEntry& entry) {
    const QStringList parts = entry.deviceClass.split(QLatin1Char('/'));
    const bool audio = parts.contains(QLatin1String("Audio"));
    const bool video = parts.contains(QLatin1String("Video"));
    if (audio && parts.contains(QLatin1String("Source"))) return QStringLiteral("audioinput");
    if (audio && parts.contains(QLatin1String("Sink"))) return QStringLiteral("audiooutput");
    if (video && parts.contains(QLatin1String("Source"))) return QStringLiteral("videoinput");
    return QString();
}

}  // namespace

QList<MediaDevice> mediaDevicesFrom(const QList<DeviceEntry>& entries) {
    QList<MediaDevice> devices;
    QSet<QString> seen;
    for (const DeviceEntry& entry : entries) {
        const QString kind = kindOf(entry);
        if (kind.isEmpty() || entry.id.isEmpty()) continue;
        if (kind == QLatin1String("audioinput") &&
            (entry.soundClass == QLatin1String("monitor") || entry.id.endsWith(QLatin1String(".monitor"))))
            continue;
        if (seen.contains(kind + QLatin1Char('\n') + entry.id)) continue;
        seen.insert(kind + QLatin1Char('\n') + entry.id);
        devices.append(MediaDevice{entry.id, entry.label.isEmpty() ? entry.id : entry.label, kind, entry.group});
    }
    return devices;
}

}  // namespace livekit

/*
 * Turns the device monitor's raw entries into listed MediaDevices. Each entry gets a kind from its
 * class. Entries with no kind or id, and monitor inputs not in use, are skipped. One kind and id
 * is kept once. Labels shared within a kind get a suffix.
 */
#include "devices/device_list.h"

#include <QHash>
#include <QSet>

namespace livekit {

namespace {

// Kinds come from the slash-separated class parts: "Audio/Source" gives "audioinput", "Audio/Sink"
// "audiooutput", "Video/Source" "videoinput"; anything else is empty and skipped.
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

QList<MediaDevice> mediaDevicesFrom(const QList<DeviceEntry>& entries, const QSet<QString>& inUse) {
    QList<MediaDevice> devices;
    // Parallel to devices by index, so the suffix pass reads each device's trimmed detail.
    QList<QString> details;
    QSet<QString> seen;
    for (const DeviceEntry& entry : entries) {
        const QString kind = kindOf(entry);
        if (kind.isEmpty() || entry.id.isEmpty()) continue;
        if (kind == QLatin1String("audioinput") && !inUse.contains(entry.id) &&
            (entry.soundClass == QLatin1String("monitor") ||
             entry.id.endsWith(QLatin1String(".monitor"))))
            continue;
        // The key joins kind and id, so one id may be listed as an input and an output.
        if (seen.contains(kind + QLatin1Char('\n') + entry.id)) continue;
        seen.insert(kind + QLatin1Char('\n') + entry.id);
        devices.append(MediaDevice{entry.id, entry.label.isEmpty() ? entry.id : entry.label, kind,
                                   entry.group});
        details.append(entry.detail.trimmed());
    }
    // Two entries the user cannot tell apart: each gets its detail when that tells them apart,
    // else its number among them.
    QHash<QString, QList<qsizetype>> byLabel;
    for (qsizetype i = 0; i < devices.size(); ++i)
        byLabel[devices[i].kind + QLatin1Char('\n') + devices[i].label] << i;
    for (const QList<qsizetype>& same : std::as_const(byLabel)) {
        if (same.size() < 2) continue;
        QSet<QString> distinct;
        for (qsizetype i : same) distinct.insert(details[i]);
        // Details are used only when all differ and none is empty: two "USB Mic" inputs with
        // details "A" and "" become "USB Mic (1)" and "USB Mic (2)", in monitor order.
        const bool detailsTell = distinct.size() == same.size() && !distinct.contains(QString());
        for (qsizetype n = 0; n < same.size(); ++n) {
            MediaDevice& device = devices[same[n]];
            device.label += QStringLiteral(" (%1)").arg(detailsTell ? details[same[n]]
                                                                    : QString::number(n + 1));
        }
    }
    return devices;
}

}  // namespace livekit

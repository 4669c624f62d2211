#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include "livekit/types.h"

namespace livekit {

// One device as GStreamer's device monitor reports it, before it becomes a MediaDevice.
struct DeviceEntry {
    QString deviceClass;  // GStreamer's class: "Audio/Source", "Audio/Sink", "Video/Source"
    QString id;           // what the capture or playback element takes as its device
    QString label;        // the sound server's description
    QString soundClass;   // PulseAudio's device.class: "sound", "monitor", ...
    QString group;        // the card or bus it belongs to, if known
    QString detail;       // what else tells it apart: its profile or product, if known
};

// The devices the application lists: one entry per id, inputs without the monitors of outputs
// (they would record what the speakers play) unless the input is in use (`inUse`: the sound
// server's default source, or the chosen one), in the monitor's order. Devices of one kind that
// share a label get their detail after it, or their number among them.
QList<MediaDevice> mediaDevicesFrom(const QList<DeviceEntry>& entries,
                                    const QSet<QString>& inUse = {});

}  // namespace livekit

/*
 * Shared helpers for the room's source files: a broadcast to listeners that skips expired or
 * disposed ones, and a lookup of the MID of a webrtcbin pad's transceiver.
 */
#pragma once

// What the parts of RtcRoom (rtc_room*.cpp) share besides the class itself.

#include <QString>

#include "room/rtc_room.h"

namespace livekit {

template <typename Emit>
void RtcRoom::notify(Emit emitter) {
    // The loop runs over a copy, so a listener that registers or unregisters from inside its
    // callback does not disturb it.
    const auto listeners = _listeners;
    for (const auto& weak : listeners) {
        if (auto listener = weak.lock(); listener && !listener->isDisposed())
            emitter(listener.get());
    }
}

inline QString midOfPad(GstPad* pad) {
    if (!pad) return QString();
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    gchar* mid = nullptr;
    if (transceiver) g_object_get(transceiver, "mid", &mid, nullptr);
    // Without a transceiver, or before one has a MID, the result is an empty string.
    const QString text = QString::fromUtf8(mid ? mid : "");
    g_free(mid);
    if (transceiver) gst_object_unref(transceiver);
    return text;
}

}  // namespace livekit

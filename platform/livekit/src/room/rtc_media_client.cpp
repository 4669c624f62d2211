/*
 * Builds the real media client with one DeviceChoice shared by the room factory's settings and the
 * GStreamer device list, plus an X11 desktop capturer. rtcMediaClient() installs the DSP noise
 * filter first; rtcMediaObjects() does not.
 */
#include "livekit/rtc_media_client.h"

#include "capture/x11_desktop_capturer.h"
#include "devices/gst_media_devices.h"
#include "media/noise_filter.h"
#include "room/rtc_media_objects.h"
#include "room/rtc_room.h"

namespace livekit {

MediaClient rtcMediaObjects() {
    auto choice = std::make_shared<DeviceChoice>();
    RtcSettings settings;
    settings.devices = choice;
    MediaClient client;
    client.roomFactory = std::make_shared<RtcRoomFactory>(settings);
    client.mediaDevices = std::make_shared<GstMediaDevices>(choice);
    client.desktopCapturer = std::make_shared<X11DesktopCapturer>();
    return client;
}

MediaClient rtcMediaClient() {
    installDspNoiseFilter();
    return rtcMediaObjects();
}

}  // namespace livekit

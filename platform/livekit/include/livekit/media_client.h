#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "livekit/desktop_capturer.h"
#include "livekit/media_devices.h"
#include "livekit/room.h"

namespace livekit {

// What the application needs of a media layer, handed to the voice holder as one value so
// the application scope can pass the real layer and tests a scripted one.
struct MediaClient {
    std::shared_ptr<RoomFactory> roomFactory;
    std::shared_ptr<MediaDevices> mediaDevices;
    std::shared_ptr<DesktopCapturer> desktopCapturer;
    // Starts loading the layer on a worker ahead of its first use (a layer loaded on first use
    // builds GStreamer's plug-in registry then); returns at once. Empty for layers with nothing
    // to load.
    std::function<void()> prepare = nullptr;
};

// A media layer for builds without one: rooms fail to connect with the given reason, no
// device is listed and selecting one fails, and no desktop source is offered.
MediaClient unavailableMediaClient(QString reason);

}  // namespace livekit

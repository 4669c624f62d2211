#pragma once

#include "livekit/media_client.h"

namespace livekit {

// The real media layer: rooms on LiveKit's protocol with GStreamer media, the machine's sound
// and video devices, and screens and windows to share. Made once by the application.
MediaClient rtcMediaClient();

}  // namespace livekit

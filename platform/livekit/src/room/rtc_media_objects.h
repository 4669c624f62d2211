#pragma once

#include "livekit/media_client.h"

namespace livekit {

// The real layer's rooms, devices and desktop capturer, without installing the noise filter.
MediaClient rtcMediaObjects();

}  // namespace livekit

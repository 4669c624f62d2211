#pragma once

// The whole media-room interface.
#include "livekit/desktop_capturer.h"
#include "livekit/errors.h"
#include "livekit/media_client.h"
#include "livekit/media_devices.h"
#include "livekit/noise_filter_processor.h"
#include "livekit/participant.h"
#include "livekit/room.h"
#include "livekit/room_listener.h"
#include "livekit/track.h"
#include "livekit/track_publication.h"
#include "livekit/types.h"

#pragma once

#include <QString>

#include "livekit/media_client.h"
#include "livekit/noise_filter_processor.h"

namespace livekit {

// What the media library (GStreamer, its WebRTC stack, the signalling protocol) hands out
// through its one C entry point, so the program need not load it before a call.
struct MediaLibraryExports {
    int version = 0;
    // The real layer's objects; on the UI thread (they are QObjects living there).
    MediaClient (*makeClient)() = nullptr;
    // The noise filter's factory, or none; may load GStreamer: off the UI thread.
    NoiseFilterProcessor::Factory (*noiseFilter)() = nullptr;
    // Does once what the layer's first use would otherwise do (GStreamer's start and its
    // plug-in registry); blocks: off the UI thread.
    void (*prepare)() = nullptr;
};

inline constexpr int mediaLibraryVersion = 2;
inline constexpr char mediaLibraryEntry[] = "dunap_media_library";
using MediaLibraryEntryFunction = const MediaLibraryExports* (*)();

// A media layer that loads the library at `path` on a worker when it is first used (a join,
// a device list, the screens to share, whether there is a noise filter) and forwards to it.
// A library that is missing or broken makes a layer like unavailableMediaClient(): a join
// fails with the reason, no device or screen is listed, no noise filter is offered.
// Installs the noise filter's resolver. Its `prepare` loads the library (and builds what its
// first use needs) on a worker, so a first join need not wait for it.
MediaClient libraryMediaClient(QString path);

}  // namespace livekit

// The media library's one entry point: the program loads this library when a call, a device
// list or a screen share first needs it.
#include "livekit/media_library.h"
#include "media/gst_support.h"
#include "media/noise_filter.h"
#include "room/rtc_media_objects.h"

extern "C" __attribute__((visibility("default"))) const livekit::MediaLibraryExports*
dunap_media_library() {
    static const livekit::MediaLibraryExports exports{livekit::mediaLibraryVersion,
                                                      &livekit::rtcMediaObjects,
                                                      &livekit::dspNoiseFilterFactory, [] {
                                                          livekit::ensureGStreamer(nullptr);
                                                      }};
    return &exports;
}

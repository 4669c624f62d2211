#pragma once

#include <gst/gst.h>

#include <vector>

#include "livekit/types.h"

namespace livekit {

// What the sending chain measured over one window (about a second).
struct SendWindow {
    double seconds = 0;
    int framesIn = 0;             // pictures offered to the encoder's queue
    int framesDropped = 0;        // lost in that queue because the encoder was still busy
    double encodeSeconds = 0;     // wall time spent inside the encoder
    double encodeCpuSeconds = 0;  // of which its thread ran on a processor
    int expectedFrames = 0;       // what the camera's frame rate gives over the window
};

// A camera's answer to a machine short of processor, keeping the frame rate first: when the
// encoder is busy for most of each frame's time, its queue drops pictures, or pictures come
// late while the encoder waits for a processor, the sent picture steps down in size, and below the
// smallest size the frame rate steps down; with plenty of room again it steps back up, waiting
// longer each time a step up had to be taken back.
class VideoSendAdaptation {
  public:
    VideoSendAdaptation(VideoDimensions full, int maxFramerate);
    // Takes one window's figures; true when the target changed.
    bool update(const SendWindow& window);
    VideoDimensions dimensions() const;
    int framerate() const;
    int level() const { return _level; }
    int levels() const { return int(_steps.size()); }

  private:
    struct Step {
        VideoDimensions size;
        int framerate;
    };
    std::vector<Step> _steps;
    int _level = 0;
    int _overused = 0;
    int _underused = 0;
    int _holdWindows;
    int _windowsSinceUp = -1;  // -1: no step up yet to take back
    bool _settling = false;
};

// Measures the encoder of a sending chain and applies its adaptation: `queue` is the leaky
// queue in front of the encoder, `sizeFilter` the capsfilter that sets the encoded size (behind
// a videoscale), `encoder` the encoder itself. The probes own what they share.
void attachSendAdaptation(GstElement* queue, GstElement* sizeFilter, GstElement* encoder,
                          VideoDimensions full, int maxFramerate);

}  // namespace livekit

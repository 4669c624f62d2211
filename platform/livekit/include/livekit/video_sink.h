#pragma once

#include <QImage>

namespace livekit {

// Receives the decoded (or captured) pictures of a video track, on the UI thread.
class VideoSink {
  public:
    virtual ~VideoSink() = default;
    virtual void onFrame(const QImage& frame) = 0;
};

}  // namespace livekit

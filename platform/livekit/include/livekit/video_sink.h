#pragma once

#include <QImage>
#include <QSize>

namespace livekit {

// Receives the decoded (or captured) pictures of a video track, on the UI thread.
class VideoSink {
  public:
    virtual ~VideoSink() = default;
    virtual void onFrame(const QImage& frame) = 0;
    // Whether its pictures are seen now, and at what size in device pixels (empty: any size),
    // so the server sends no more than is seen. A sink that is no view takes every picture whole.
    virtual bool isShown() const { return true; }
    virtual QSize shownSize() const { return {}; }
};

}  // namespace livekit

#pragma once

#include <gst/gst.h>

#include <QImage>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "livekit/types.h"
#include "media/gst_support.h"

namespace livekit {

// Pictures on their way from a streaming thread to the UI thread. Only the newest picture
// waits, so a slow UI drops frames instead of queueing them.
class FrameRelay : public std::enable_shared_from_this<FrameRelay> {
  public:
    using Target = std::function<void(const QImage&)>;
    explicit FrameRelay(std::shared_ptr<UiPoster> poster) : _poster(std::move(poster)) {}
    void push(QImage frame);        // any thread
    void setTarget(Target target);  // UI thread
    // Whether anyone shows the pictures; a sender's preview branch drops them before its
    // conversion while nobody does.
    void setWanted(bool wanted) { _wanted = wanted; }
    bool wanted() const { return _wanted; }

  private:
    void deliver();
    std::shared_ptr<UiPoster> _poster;
    QMutex _lock;
    QImage _pending;
    bool _scheduled = false;
    std::atomic<bool> _wanted{true};
    Target _target;  // UI thread only
};

// An appsink element that hands each picture (BGRx) to the relay.
GstElement* makeFrameSink(std::shared_ptr<FrameRelay> relay);

// The depayloader, parsers and decoder for received video of an RTP encoding name ("VP8",
// "VP9", "H264"), or none where this GStreamer cannot decode it.
QStringList videoDecodeElements(const QString& encodingName);

// One receiving video m-section: depayload, decode (in the codec its caps name), convert, into
// the relay. A codec without a decoder is dropped, with a warning.
class VideoReceiveChain {
  public:
    VideoReceiveChain(GstElement* pipeline, GstPad* source, std::shared_ptr<FrameRelay> relay);
    const std::shared_ptr<FrameRelay>& relay() const { return _relay; }

  private:
    std::shared_ptr<FrameRelay> _relay;
};

// A camera or screen capture encoded as VP8 on a new sending transceiver of webrtcbin, with a
// preview branch into `preview`. With `adaptToProcessor` (a camera) the sent picture shrinks,
// then its frame rate drops, while the encoder cannot keep up.
class VideoSendChain {
  public:
    VideoSendChain(GstElement* pipeline, GstElement* webrtc, const QString& source,
                   const VideoParameters& params, const QString& streamId,
                   std::shared_ptr<FrameRelay> preview, bool adaptToProcessor = false);
    ~VideoSendChain();
    GstPad* webrtcPad() const { return _webrtcPad; }
    // Dynacast: while nobody receives the video its pictures stop before the encoder, which
    // then costs nothing; the preview goes on. Any thread.
    void setSending(bool sending) { _state->sending = sending; }
    bool isSending() const { return _state->sending; }
    // Pictures the encoder has made so far.
    quint64 framesEncoded() const { return _state->encoded; }

  private:
    struct State {
        std::atomic<bool> sending{true};
        std::atomic<quint64> encoded{0};
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
    void remove();
    GstElement* _pipeline;
    GstElement* _webrtc;
    GstElement* _bin = nullptr;
    GstPad* _webrtcPad = nullptr;
};

}  // namespace livekit

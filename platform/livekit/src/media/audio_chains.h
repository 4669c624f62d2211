#pragma once

#include <gst/gst.h>

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <functional>
#include <memory>

#include "livekit/types.h"

namespace livekit {

// Decoded 48 kHz mono samples of a remote track, called on a GStreamer thread (tests and
// benchmarks listen with it).
using AudioTap = std::function<void(const QString& trackSid, const qint16* samples, int count)>;

// Where the layer takes sound from and plays it to. Empty strings pick the sound server.
struct AudioEndpoints {
    QString microphone;  // a GStreamer bin description, e.g. "audiotestsrc is-live=true freq=440"
    QString speaker;     // a sink element description, e.g. "fakesink sync=true"
    AudioTap tap;
    // Descriptions by device id in place of the sound server's devices (tests).
    QHash<QString, QString> microphones;
    QHash<QString, QString> speakers;
};

// The playback side of a subscriber pipeline: every remote track's chain ends in one mixer,
// whose output passes the echo probe that the microphone's echo canceller listens to.
class AudioPlayback {
  public:
    AudioPlayback(GstElement* pipeline, const AudioEndpoints& endpoints, const QString& probeName);
    ~AudioPlayback();
    GstElement* mixer() const { return _mixer; }
    // Plays to another device from the next buffer on; the mixer and every track keep running.
    void setOutputDevice(const QString& deviceId);

  private:
    struct Swap;
    GstElement* makeSink(const QString& deviceId) const;
    static GstPadProbeReturn onSwapBlocked(GstPad* pad, GstPadProbeInfo*, gpointer swap);

    GstElement* _pipeline;
    AudioEndpoints _endpoints;
    GstElement* _mixer = nullptr;
    GstElement* _feed = nullptr;  // the element before the sink
    GstElement* _sink = nullptr;  // guarded by _sinkLock once playing
    QMutex _sinkLock;
};

// One receiving m-section's decode chain: depayload, decode, gain, into the mixer. The track it
// plays is rebound when the server reuses the section.
class AudioReceiveChain {
  public:
    // Built on the GStreamer thread that announced the pad.
    AudioReceiveChain(GstElement* pipeline, GstPad* source, GstElement* mixer, AudioTap tap);
    ~AudioReceiveChain();
    // A new track starts silent until its holder applies its settings.
    void bind(const QString& trackSid);
    // No sample reaches the tap after this returns, though the pipeline may run on a while.
    void release();
    void setGain(double gain);  // 0..4
    void setEnabled(bool enabled);
    QString boundSid() const;

  private:
    // Shared with the pad probe, which may run on until the pipeline stops.
    struct Binding {
        AudioTap tap;
        QMutex lock;
        QString sid;
    };
    static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo* info, gpointer binding);
    GstElement* _volume = nullptr;  // a reference of our own: the track may outlive the pipeline
    std::shared_ptr<Binding> _binding;
};

// The microphone's capture and encode chain on a publisher pipeline, ending at a new sending
// transceiver of webrtcbin.
class AudioSendChain {
  public:
    AudioSendChain(GstElement* pipeline, GstElement* webrtc, const AudioEndpoints& endpoints,
                   const AudioCaptureOptions& capture, const AudioPublishOptions& publish,
                   const QString& probeName, const QString& streamId);
    ~AudioSendChain();
    void setEnabled(bool enabled);  // disabled sends silence
    bool enabled() const { return _enabled; }
    GstPad* webrtcPad() const { return _webrtcPad; }
    // Captures from another device (or with other processing) on the same sending stream: the
    // encoder, its RTP stream and the transceiver stay, so nothing is published again.
    void replaceCapture(const AudioEndpoints& endpoints, const AudioCaptureOptions& capture,
                        const QString& probeName);
    void remove();

  private:
    void release();
    // The capture part, source to voice processing, added to the bin and linked in order.
    QList<GstElement*> addCapture(const AudioEndpoints& endpoints,
                                  const AudioCaptureOptions& capture, const QString& probeName);
    static QString captureSetup(const AudioEndpoints& endpoints,
                                const AudioCaptureOptions& capture);
    GstElement* _pipeline;  // references of our own, so removal after the connection closed is safe
    GstElement* _webrtc;
    GstElement* _bin = nullptr;
    GstPad* _webrtcPad = nullptr;
    GstElement* _mute = nullptr;
    QList<GstElement*> _capture;  // owned by the bin
    QString _captureSetup;        // what the capture was made from; the same again changes nothing
    bool _enabled = true;
};

}  // namespace livekit

#pragma once

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>

#include "media/gst_support.h"
#include "media/ice_servers.h"

namespace livekit {

// One description exchange with webrtcbin, awaited on the UI thread and completed from
// webrtcbin's own thread (through the poster), by a time limit or by close().
class SdpOperation {
  public:
    // What a coroutine awaits; it may be copied (QCoro copies lvalue awaitables), the state stays
    // shared.
    struct Awaiter {
        std::shared_ptr<SdpOperation> op;
        bool await_ready() const noexcept { return op->_done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { op->_waiter = waiter; }
        // The description that was set, or throws LiveKitException.
        QString await_resume() const;
    };
    void finish(bool ok, const QString& text);
    bool done() const { return _done; }

  private:
    bool _done = false;
    bool _ok = false;
    QString _text;
    std::coroutine_handle<> _waiter;
};

// One WebRTC peer connection: a pipeline around GStreamer's webrtcbin. Calls are made on the UI
// thread and never wait on webrtcbin there: description steps are chained on webrtcbin's own
// thread and awaited; closing stops the pipeline on a worker thread. Events reach the UI thread
// queued. Media chains are added to pipeline() by the owner.
class PeerConnection : public QObject {
    Q_OBJECT
  public:
    // loopbackOnly: gather candidates on 127.0.0.1 only (a media server on this machine).
    // `ice`: the STUN and TURN servers the media server handed out, and its relay policy.
    PeerConnection(const QString& name, bool loopbackOnly, const IceConfiguration& ice = {},
                   QObject* parent = nullptr);
    ~PeerConnection() override;

    GstElement* pipeline() const { return _pipeline; }
    GstElement* webrtc() const { return _webrtc; }
    // Sets the pipeline playing on a media worker (webrtcbin's threads, the ICE agent's
    // sockets: too long for the UI thread); completes with the failure, or an empty text.
    QCoro::Task<QString> start();

    // Each completes with the local description it set (an empty text for the remote answer),
    // or throws LiveKitException; none waits longer than `timeoutMs`. An ICE restart, asked for
    // here or made by the far end's offer, gets new credentials and new connectivity checks.
    QCoro::Task<QString> createOffer(bool iceRestart = false);
    // Sets the remote offer, makes the answer and sets it, one step after the other on
    // webrtcbin's thread, so no other request lands between them.
    QCoro::Task<QString> answerOffer(QString offerSdp);
    QCoro::Task<QString> setRemoteAnswer(QString answerSdp);
    void setTimeoutMs(qint64 ms) { _timeoutMs = ms; }
    // A LiveKit candidate: the JSON of an RTCIceCandidateInit.
    void addIceCandidate(const QString& candidateInitJson);
    QString remoteDescription() const { return _remoteSdp; }
    QString localDescription() const { return _localSdp; }

    // Called on a GStreamer thread for every new receiving pad of webrtcbin; set before start().
    void setPadAddedHandler(std::function<void(GstPad*)> handler);

    // What the far end sends on this connection besides media, counted on GStreamer's threads.
    struct Counters {
        std::atomic<quint64> rtcp{0};     // compound RTCP packets received
        std::atomic<quint64> reports{0};  // of those, with reports on streams we send
    };
    quint64 rtcpReceived() const { return _counters->rtcp.load(std::memory_order_relaxed); }
    quint64 receptionReports() const { return _counters->reports.load(std::memory_order_relaxed); }

    GstWebRTCPeerConnectionState state() const { return _state; }
    GstWebRTCICEConnectionState iceState() const { return _iceState; }
    // Stops at once for the caller: no more events, pending descriptions fail. The pipeline
    // stops on a worker thread; `keep` (chains that must outlive it) goes there after it.
    void close(std::shared_ptr<void> keep = {});
    // Blocks until every pipeline handed to a worker has stopped (process exit, tests).
    static void waitForClosed();

  signals:
    void localCandidate(const QString& candidateInitJson);
    void negotiationNeeded();
    void stateChanged(int state);     // GstWebRTCPeerConnectionState
    void iceStateChanged(int state);  // GstWebRTCICEConnectionState
    void pipelineError(const QString& message);

  public:
    struct Hooks;

  private:
    static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer self);
    static void onNegotiationNeeded(GstElement*, gpointer self);
    static void onPadAdded(GstElement*, GstPad* pad, gpointer self);
    static void onStateNotify(GObject*, GParamSpec*, gpointer self);
    static void onIceStateNotify(GObject*, GParamSpec*, gpointer self);
    static void onBusMessage(GstMessage* message, const std::shared_ptr<Hooks>& hooks);
    struct Step;
    std::shared_ptr<SdpOperation> begin();
    std::shared_ptr<Step> makeStep(const std::shared_ptr<SdpOperation>& op, const QString& what);
    std::shared_ptr<SdpOperation> setRemoteDescription(GstWebRTCSDPType type, const QString& sdp,
                                                       const QString& what, bool thenAnswer);

    GstElement* _pipeline = nullptr;
    GstElement* _webrtc = nullptr;
    std::shared_ptr<UiPoster> _poster;
    std::shared_ptr<Hooks> _hooks;
    std::shared_ptr<Counters> _counters;
    QList<gulong> _handlers;
    GstWebRTCPeerConnectionState _state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    GstWebRTCICEConnectionState _iceState = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    QList<std::weak_ptr<SdpOperation>> _pending;
    qint64 _timeoutMs = 10000;
    QString _remoteSdp;
    QString _localSdp;
    bool _closed = false;
};

}  // namespace livekit

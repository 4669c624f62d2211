#pragma once

#include <gst/gst.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "media/gst_support.h"
#include "media/ice_servers.h"

namespace livekit {

// One WebRTC peer connection: a pipeline around GStreamer's webrtcbin. Calls are made on the UI
// thread; description calls wait briefly for webrtcbin's own thread. Events reach the UI thread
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
    bool start(QString* error);

    // Each returns the local description it set, or throws LiveKitException.
    QString createOffer(bool iceRestart = false);
    QString createAnswer();
    void setRemoteDescription(bool isOffer, const QString& sdp);
    // A LiveKit candidate: the JSON of an RTCIceCandidateInit.
    void addIceCandidate(const QString& candidateInitJson);
    QString remoteDescription() const { return _remoteSdp; }

    // Called on a GStreamer thread for every new receiving pad of webrtcbin.
    void setPadAddedHandler(std::function<void(GstPad*)> handler) { _padAdded = std::move(handler); }

    GstWebRTCPeerConnectionState state() const { return _state; }
    void close();

  signals:
    void localCandidate(const QString& candidateInitJson);
    void negotiationNeeded();
    void stateChanged(int state);  // GstWebRTCPeerConnectionState
    void pipelineError(const QString& message);

  private:
    static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer self);
    static void onNegotiationNeeded(GstElement*, gpointer self);
    static void onPadAdded(GstElement*, GstPad* pad, gpointer self);
    static void onStateNotify(GObject*, GParamSpec*, gpointer self);
    static gboolean onBusMessage(GstBus*, GstMessage* message, gpointer self);
    QString setLocal(GstWebRTCSessionDescription* description);


    GstElement* _pipeline = nullptr;
    GstElement* _webrtc = nullptr;
    std::shared_ptr<UiPoster> _poster;
    std::function<void(GstPad*)> _padAdded;
    GstWebRTCPeerConnectionState _state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    QString _remoteSdp;
    QString _localSdp;
    bool _closed = false;
};

}  // namespace livekit

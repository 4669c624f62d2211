#include "media/peer_connection.h"

#include <gst/sdp/sdp.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "livekit/errors.h"
#include "media/sdp_sections.h"
#include "signal/livekit_log.h"

namespace livekit {

namespace {

// Waits for webrtcbin's answer to one request; its operations run on its own thread.
GstStructure* await(GstPromise* promise, const char* what) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        gst_promise_unref(promise);
        throw LiveKitException(QStringLiteral("WebRTC %1 did not complete").arg(what));
    }
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstStructure* copy = reply ? gst_structure_copy(reply) : nullptr;
    gst_promise_unref(promise);
    if (copy && gst_structure_has_field(copy, "error")) {
        GError* error = nullptr;
        gst_structure_get(copy, "error", G_TYPE_ERROR, &error, nullptr);
        const QString text = QString::fromUtf8(error ? error->message : "unknown error");
        if (error) g_error_free(error);
        gst_structure_free(copy);
        throw LiveKitException(QStringLiteral("WebRTC %1 failed: %2").arg(what, text));
    }
    return copy;
}

QString sdpText(const GstSDPMessage* sdp) {
    gchar* text = gst_sdp_message_as_text(sdp);
    QString s = QString::fromUtf8(text);
    g_free(text);
    return s;
}

}  // namespace

PeerConnection::PeerConnection(const QString& name, bool loopbackOnly, const IceConfiguration& ice, QObject* parent)
    : QObject(parent), _poster(std::make_shared<UiPoster>(this)) {
    _pipeline = gst_pipeline_new(name.toUtf8().constData());
    _webrtc = makeElement("webrtcbin", "webrtc");
    g_object_set(_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 60, nullptr);
    gst_bin_add(GST_BIN(_pipeline), _webrtc);
    if (loopbackOnly) {
        GstObject* ice = nullptr;
        g_object_get(_webrtc, "ice-agent", &ice, nullptr);
        gboolean added = FALSE;
        if (ice) g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
        if (ice) gst_object_unref(ice);
        if (!added) qCWarning(lcLiveKit) << "could not restrict ICE to 127.0.0.1";
    }
    // Before any gathering: webrtcbin hands the servers to each ICE stream it makes.
    const WebRtcIceServers servers = webrtcIceServers(ice.servers);
    if (!servers.stun.isEmpty()) g_object_set(_webrtc, "stun-server", servers.stun.toUtf8().constData(), nullptr);
    for (const QString& turn : servers.turn) {
        gboolean added = FALSE;
        g_signal_emit_by_name(_webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
        if (!added) qCWarning(lcLiveKit) << "webrtcbin refused a TURN server";  // its address holds credentials
    }
    if (ice.relayOnly) g_object_set(_webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    g_signal_connect(_webrtc, "on-ice-candidate", G_CALLBACK(&PeerConnection::onIceCandidate), this);
    g_signal_connect(_webrtc, "on-negotiation-needed", G_CALLBACK(&PeerConnection::onNegotiationNeeded), this);
    g_signal_connect(_webrtc, "pad-added", G_CALLBACK(&PeerConnection::onPadAdded), this);
    g_signal_connect(_webrtc, "notify::connection-state", G_CALLBACK(&PeerConnection::onStateNotify), this);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(_pipeline));
    // A sync handler that drops a message owns it: each one left unreffed would hold its
    // source element, and with it the whole pipeline and webrtcbin's threads, for good.
    gst_bus_set_sync_handler(bus, reinterpret_cast<GstBusSyncHandler>(+[](GstBus* b, GstMessage* m, gpointer self) {
                                 onBusMessage(b, m, self);
                                 gst_message_unref(m);
                                 return GST_BUS_DROP;
                             }),
                             this, nullptr);
    gst_object_unref(bus);
}

PeerConnection::~PeerConnection() { close(); }

bool PeerConnection::start(QString* error) {
    if (gst_element_set_state(_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        if (error) *error = QStringLiteral("the WebRTC pipeline did not start");
        return false;
    }
    return true;
}

void PeerConnection::close() {
    if (_closed) return;
    _closed = true;
    _poster->detach();
    g_signal_handlers_disconnect_by_data(_webrtc, this);
    // Stopped while the handler still frees the messages the state change posts.
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(_pipeline));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(_pipeline);
    _pipeline = nullptr;
    _webrtc = nullptr;
}

QString PeerConnection::setLocal(GstWebRTCSessionDescription* description) {
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(_webrtc, "set-local-description", description, promise);
    GstStructure* reply = await(promise, "local description");
    if (reply) gst_structure_free(reply);
    _localSdp = sdpText(description->sdp);
    gst_webrtc_session_description_free(description);
    return _localSdp;
}

QString PeerConnection::createOffer(bool iceRestart) {
    if (_closed) throw LiveKitException(QStringLiteral("the connection is closed"));
    GstStructure* options = gst_structure_new("options", "ice-restart", G_TYPE_BOOLEAN, iceRestart, nullptr);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(_webrtc, "create-offer", options, promise);
    gst_structure_free(options);
    GstStructure* reply = await(promise, "offer");
    GstWebRTCSessionDescription* offer = nullptr;
    gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_structure_free(reply);
    if (!offer) throw LiveKitException(QStringLiteral("WebRTC made no offer"));
    return setLocal(offer);
}

QString PeerConnection::createAnswer() {
    if (_closed) throw LiveKitException(QStringLiteral("the connection is closed"));
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(_webrtc, "create-answer", nullptr, promise);
    GstStructure* reply = await(promise, "answer");
    GstWebRTCSessionDescription* answer = nullptr;
    gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_structure_free(reply);
    if (!answer) throw LiveKitException(QStringLiteral("WebRTC made no answer"));
    return setLocal(answer);
}

void PeerConnection::setRemoteDescription(bool isOffer, const QString& sdp) {
    if (_closed) throw LiveKitException(QStringLiteral("the connection is closed"));
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray bytes = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()), guint(bytes.size()),
                                     message) != GST_SDP_OK) {
        gst_sdp_message_free(message);
        throw LiveKitException(QStringLiteral("unreadable session description"));
    }
    GstWebRTCSessionDescription* description =
        gst_webrtc_session_description_new(isOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    GstPromise* promise = gst_promise_new();
    g_signal_emit_by_name(_webrtc, "set-remote-description", description, promise);
    gst_webrtc_session_description_free(description);
    GstStructure* reply = await(promise, "remote description");
    if (reply) gst_structure_free(reply);
    _remoteSdp = sdp;
}

void PeerConnection::addIceCandidate(const QString& candidateInitJson) {
    if (_closed) return;
    const QJsonObject init = QJsonDocument::fromJson(candidateInitJson.toUtf8()).object();
    const QString candidate = init.value(QLatin1String("candidate")).toString();
    if (candidate.isEmpty()) return;  // end of candidates
    int index = init.value(QLatin1String("sdpMLineIndex")).toInt(-1);
    const QString mid = init.value(QLatin1String("sdpMid")).toString();
    if (!mid.isEmpty()) {
        const auto sections = parseMediaSections(_remoteSdp.isEmpty() ? _localSdp : _remoteSdp);
        for (int i = 0; i < sections.size(); ++i)
            if (sections[i].mid == mid) index = i;
    }
    if (index < 0) index = 0;  // bundled: every candidate belongs to the first section
    g_signal_emit_by_name(_webrtc, "add-ice-candidate", guint(index), candidate.toUtf8().constData());
}

void PeerConnection::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    QJsonObject init{{"candidate", QString::fromUtf8(candidate)}, {"sdpMLineIndex", int(mline)}};
    const QString json = QString::fromUtf8(QJsonDocument(init).toJson(QJsonDocument::Compact));
    pc->_poster->post([pc, json, mline] {
        const auto sections = parseMediaSections(pc->_localSdp);
        QJsonObject full = QJsonDocument::fromJson(json.toUtf8()).object();
        if (int(mline) < sections.size()) full.insert("sdpMid", sections[int(mline)].mid);
        emit pc->localCandidate(QString::fromUtf8(QJsonDocument(full).toJson(QJsonDocument::Compact)));
    });
}

void PeerConnection::onNegotiationNeeded(GstElement*, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    pc->_poster->post([pc] { emit pc->negotiationNeeded(); });
}

void PeerConnection::onPadAdded(GstElement*, GstPad* pad, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    if (pc->_padAdded) pc->_padAdded(pad);
}

void PeerConnection::onStateNotify(GObject* object, GParamSpec*, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    GstWebRTCPeerConnectionState state;
    g_object_get(object, "connection-state", &state, nullptr);
    pc->_poster->post([pc, state] {
        pc->_state = state;
        emit pc->stateChanged(int(state));
    });
}

gboolean PeerConnection::onBusMessage(GstBus*, GstMessage* message, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const QString text = QStringLiteral("%1: %2").arg(QString::fromUtf8(GST_OBJECT_NAME(message->src)),
                                                          QString::fromUtf8(error ? error->message : "error"));
        qCWarning(lcLiveKit).noquote() << "media pipeline error:" << text << (debug ? debug : "");
        if (error) g_error_free(error);
        g_free(debug);
        pc->_poster->post([pc, text] { emit pc->pipelineError(text); });
    }
    return TRUE;
}

}  // namespace livekit

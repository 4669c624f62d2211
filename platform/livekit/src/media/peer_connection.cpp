#include "media/peer_connection.h"

#include <dlfcn.h>
#include <gst/sdp/sdp.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>

#include "livekit/errors.h"
#include "media/sdp_sections.h"
#include "signal/livekit_log.h"

namespace livekit {

namespace {

// The error a promise was replied with, or an empty text.
QString promiseError(GstPromise* promise, GstPromiseResult result) {
    if (result != GST_PROMISE_RESULT_REPLIED) return QStringLiteral("it was interrupted");
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (!reply || !gst_structure_has_field(reply, "error")) return QString();
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    QString text = QString::fromUtf8(error && error->message ? error->message : "unknown error");
    if (error) g_error_free(error);
    return text;
}

QString sdpText(const GstSDPMessage* sdp) {
    gchar* text = gst_sdp_message_as_text(sdp);
    QString s = QString::fromUtf8(text);
    g_free(text);
    return s;
}

}  // namespace

QString SdpOperation::Awaiter::await_resume() const {
    if (!op->_ok) throw LiveKitException(op->_text);
    return op->_text;
}

void SdpOperation::finish(bool ok, const QString& text) {
    if (_done) return;
    _done = true;
    _ok = ok;
    _text = text;
    if (auto waiter = std::exchange(_waiter, {})) waiter.resume();
}

// What webrtcbin's callbacks reach: kept alive by each connected handler until GLib has ended
// its last call, so a callback still running on a GStreamer thread never meets a freed
// connection. `pc` is only touched in work posted to the UI thread, which the poster drops
// once the connection is gone.
struct PeerConnection::Hooks {
    std::shared_ptr<UiPoster> poster;
    PeerConnection* pc = nullptr;
    std::function<void(GstPad*)> padAdded;
};

namespace {

using HooksPtr = std::shared_ptr<PeerConnection::Hooks>;

HooksPtr& hooksOf(gpointer data) {
    return *static_cast<HooksPtr*>(data);
}

void freeHooks(gpointer data, GClosure*) {
    delete static_cast<HooksPtr*>(data);
}

// Closing pipelines, counted so a caller can wait for them all to stop.
struct Closing {
    QMutex lock;
    QWaitCondition idle;
    int running = 0;
    // At exit no pipeline may still be stopping while GStreamer and Qt go.
    ~Closing() {
        QMutexLocker locker(&lock);
        while (running > 0) idle.wait(&lock);
    }
};
Closing& closing() {
    static Closing c;
    return c;
}
QThreadPool& closers() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;  // never destroyed: waitForClosed() is how callers wait
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

// webrtcbin 1.22 forgets a stream when an RTCP BYE names it (on_rtpbin_bye_ssrc), and crashes
// when that stream's receive pad appears afterwards (on_rtpbin_pad_added finds no transceiver
// for the SSRC). A server that moves a sender to another track says BYE and keeps sending on
// the same SSRC, so incoming BYEs are dropped before rtpbin sees them; the streams end
// through their descriptions and time-outs instead.
//
// What one compound RTCP packet holds: a BYE, and how many reception reports (blocks of a
// sender or receiver report, each about a stream the far end receives from us).
struct RtcpContents {
    bool bye = false;
    int reports = 0;
};

RtcpContents readRtcp(GstBuffer* buffer) {
    RtcpContents contents;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return contents;
    for (gsize at = 0; at + 4 <= map.size;) {
        const guint8 type = map.data[at + 1];
        if (type == 203) contents.bye = true;
        if (type == 200 || type == 201) contents.reports += map.data[at] & 0x1f;
        at += (gsize(map.data[at + 2]) << 8 | map.data[at + 3]) * 4 + 4;
    }
    gst_buffer_unmap(buffer, &map);
    return contents;
}

using CountersPtr = std::shared_ptr<PeerConnection::Counters>;

// Counts what arrives and drops BYEs (see above).
bool keepRtcp(GstBuffer* buffer, PeerConnection::Counters& counters) {
    const RtcpContents contents = readRtcp(buffer);
    counters.rtcp.fetch_add(1, std::memory_order_relaxed);
    if (contents.reports > 0) counters.reports.fetch_add(1, std::memory_order_relaxed);
    return !contents.bye;
}

GstPadProbeReturn onIncomingRtcp(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& counters = **static_cast<CountersPtr*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER)
        return keepRtcp(GST_PAD_PROBE_INFO_BUFFER(info), counters) ? GST_PAD_PROBE_OK
                                                                   : GST_PAD_PROBE_DROP;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
        GST_PAD_PROBE_INFO_DATA(info) = list;
        gst_buffer_list_foreach(
            list,
            [](GstBuffer** buffer, guint, gpointer data) -> gboolean {
                if (!keepRtcp(*buffer, **static_cast<CountersPtr*>(data))) {
                    gst_buffer_unref(*buffer);
                    *buffer = nullptr;  // removed from the list
                }
                return TRUE;
            },
            data);
    }
    return GST_PAD_PROBE_OK;
}

void onRtpBinPadAdded(GstElement*, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SINK) return;
    gchar* name = gst_pad_get_name(pad);
    if (g_str_has_prefix(name, "recv_rtcp_sink_"))
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            &onIncomingRtcp, new CountersPtr(*static_cast<CountersPtr*>(data)),
            [](gpointer d) { delete static_cast<CountersPtr*>(d); });
    g_free(name);
}

// Received video waits this long for what it lost, so a retransmission can be asked for again
// when the first request or its answer was lost too; audio keeps webrtcbin's short buffer (a
// lost sample is concealed). Only video is drawn late by it: its sink does not sync.
constexpr guint kVideoRepairLatencyMs = 150;

// A jitter buffer that asks for retransmissions is one of received video (webrtcbin sets that
// from the transceiver, when it makes the buffer or later).
void tuneRepair(GstElement* jitterBuffer) {
    gboolean retransmits = FALSE;
    g_object_get(jitterBuffer, "do-retransmission", &retransmits, nullptr);
    guint latency = 0;
    g_object_get(jitterBuffer, "latency", &latency, nullptr);
    if (retransmits && latency < kVideoRepairLatencyMs)
        g_object_set(jitterBuffer, "latency", kVideoRepairLatencyMs, nullptr);
}

void onNewJitterBuffer(GstElement*, GstElement* jitterBuffer, guint, guint, gpointer) {
    tuneRepair(jitterBuffer);
    g_signal_connect(jitterBuffer, "notify::do-retransmission",
                     G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) {
                         tuneRepair(GST_ELEMENT(object));
                     }),
                     nullptr);
}

// ICE credentials: 32 ice-chars each, as webrtcbin makes them.
QByteArray iceChars() {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray out(32, Qt::Uninitialized);
    for (char& c : out) c = alphabet[QRandomGenerator::global()->bounded(64)];
    return out;
}

// Every section gets the same new pair (they are bundled); webrtcbin hands it to the ICE agent
// when the description is set.
void giveFreshCredentials(GstSDPMessage* sdp) {
    const QByteArray ufrag = iceChars(), pwd = iceChars();
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
        for (guint j = 0; j < gst_sdp_media_attributes_len(media); ++j) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, j);
            const QByteArray* value = g_strcmp0(attribute->key, "ice-ufrag") == 0 ? &ufrag
                                      : g_strcmp0(attribute->key, "ice-pwd") == 0 ? &pwd
                                                                                  : nullptr;
            if (!value) continue;
            GstSDPAttribute replaced;
            gst_sdp_attribute_set(&replaced, attribute->key, value->constData());
            gst_sdp_media_replace_attribute(media, j, &replaced);
        }
    }
}

// libnice's own restart: new checks against the far end's new candidates, the selected pair
// kept for the media until a new one is chosen. webrtcbin 1.22 has no call for it, and its
// libnice comes without headers on Debian, so the function is looked up in the loaded library.
bool restartNiceAgent(GstElement* webrtc) {
    using Restart = gboolean (*)(GObject*);
    static const Restart restart = [] {
        void* library = dlopen("libnice.so.10", RTLD_NOW | RTLD_NOLOAD);
        return library ? reinterpret_cast<Restart>(dlsym(library, "nice_agent_restart")) : nullptr;
    }();
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    GObject* agent = nullptr;
    if (ice && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent"))
        g_object_get(ice, "agent", &agent, nullptr);
    const bool restarted = restart && agent && restart(agent);
    if (agent) g_object_unref(agent);
    if (ice) gst_object_unref(ice);
    return restarted;
}

QString iceUfrag(const QString& sdp) {
    static const QString key = QStringLiteral("a=ice-ufrag:");
    const int at = sdp.indexOf(key);
    return at < 0 ? QString() : sdp.mid(at + key.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
}

// Received video asks for what it lost (NACK, answered with RTX where the offer has it):
// webrtcbin requests retransmissions only for transceivers that ask for them. Audio stays as it
// was: a lost sample is concealed, and waiting for it would only delay speech. The sections of
// a remote offer have their kind by now; a sending pad's transceiver has none yet and is left
// as it was (webrtcbin 1.22 offers its RTX without an SSRC, so it could not answer anyway).
void onNewTransceiver(GstElement*, GstWebRTCRTPTransceiver* transceiver, gpointer) {
    GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
    g_object_get(transceiver, "kind", &kind, nullptr);
    if (kind == GST_WEBRTC_KIND_VIDEO) g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

}  // namespace

// One chain of description steps on webrtcbin's thread; each promise holds it.
struct PeerConnection::Step {
    GstElement* webrtc = nullptr;  // a reference of our own
    std::shared_ptr<UiPoster> poster;
    PeerConnection* pc = nullptr;    // UI thread only
    std::weak_ptr<SdpOperation> op;  // UI thread only
    QString what;
    bool thenAnswer = false;        // after setting a remote offer, make and set the answer
    bool freshCredentials = false;  // an ICE restart: the description made gets new credentials
    QString local;                  // the description made, on webrtcbin's thread

    ~Step() {
        if (webrtc) gst_object_unref(webrtc);
    }
    void done(bool ok, const QString& text, bool isLocal) {
        poster->post([pc = pc, op = op, ok, text, isLocal] {
            if (ok && isLocal) pc->_localSdp = text;
            if (auto o = op.lock()) o->finish(ok, text);
        });
    }
    void fail(const QString& why) {
        done(false, QStringLiteral("WebRTC %1 failed: %2").arg(what, why), false);
    }

    static GstPromise* promise(const std::shared_ptr<Step>& step, GstPromiseChangeFunc then) {
        return gst_promise_new_with_change_func(
            then, new std::shared_ptr<Step>(step),
            [](gpointer d) { delete static_cast<std::shared_ptr<Step>*>(d); });
    }
    static std::shared_ptr<Step>& of(gpointer data) {
        return *static_cast<std::shared_ptr<Step>*>(data);
    }

    static void onCreated(GstPromise* promise, gpointer data) {
        auto step = of(data);
        const GstPromiseResult result = gst_promise_wait(promise);
        if (const QString error = promiseError(promise, result); !error.isEmpty())
            return step->fail(error);
        const GstStructure* reply = gst_promise_get_reply(promise);
        GstWebRTCSessionDescription* description = nullptr;
        if (reply)
            gst_structure_get(reply, step->thenAnswer ? "answer" : "offer",
                              GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
        if (!description) return step->fail(QStringLiteral("no description was made"));
        if (step->freshCredentials) giveFreshCredentials(description->sdp);
        step->local = sdpText(description->sdp);
        GstPromise* next = Step::promise(step, &Step::onLocalSet);
        g_signal_emit_by_name(step->webrtc, "set-local-description", description, next);
        gst_promise_unref(next);
        gst_webrtc_session_description_free(description);
    }
    static void onLocalSet(GstPromise* promise, gpointer data) {
        auto step = of(data);
        const GstPromiseResult result = gst_promise_wait(promise);
        if (const QString error = promiseError(promise, result); !error.isEmpty())
            return step->fail(error);
        step->done(true, step->local, true);
    }
    static void onRemoteSet(GstPromise* promise, gpointer data) {
        auto step = of(data);
        const GstPromiseResult result = gst_promise_wait(promise);
        if (const QString error = promiseError(promise, result); !error.isEmpty())
            return step->fail(error);
        if (!step->thenAnswer) return step->done(true, QString(), false);
        GstPromise* next = Step::promise(step, &Step::onCreated);
        g_signal_emit_by_name(step->webrtc, "create-answer", nullptr, next);
        gst_promise_unref(next);
    }
};

PeerConnection::PeerConnection(const QString& name, bool loopbackOnly, const IceConfiguration& ice,
                               QObject* parent)
    : QObject(parent),
      _poster(std::make_shared<UiPoster>(this)),
      _hooks(std::make_shared<Hooks>()),
      _counters(std::make_shared<Counters>()) {
    _hooks->poster = _poster;
    _hooks->pc = this;
    _pipeline = gst_pipeline_new(name.toUtf8().constData());
    _webrtc = makeElement("webrtcbin", "webrtc");
    g_object_set(_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 60,
                 nullptr);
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
    if (!servers.stun.isEmpty())
        g_object_set(_webrtc, "stun-server", servers.stun.toUtf8().constData(), nullptr);
    for (const QString& turn : servers.turn) {
        gboolean added = FALSE;
        g_signal_emit_by_name(_webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
        if (!added)
            qCWarning(lcLiveKit)
                << "webrtcbin refused a TURN server";  // its address holds credentials
    }
    if (ice.relayOnly)
        g_object_set(_webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY,
                     nullptr);
    auto hook = [this](const char* signal, GCallback callback) {
        _handlers << g_signal_connect_data(_webrtc, signal, callback, new HooksPtr(_hooks),
                                           &freeHooks, GConnectFlags(0));
    };
    hook("on-ice-candidate", G_CALLBACK(&PeerConnection::onIceCandidate));
    hook("on-negotiation-needed", G_CALLBACK(&PeerConnection::onNegotiationNeeded));
    hook("pad-added", G_CALLBACK(&PeerConnection::onPadAdded));
    hook("notify::connection-state", G_CALLBACK(&PeerConnection::onStateNotify));
    hook("notify::ice-connection-state", G_CALLBACK(&PeerConnection::onIceStateNotify));
    g_signal_connect(_webrtc, "on-new-transceiver", G_CALLBACK(&onNewTransceiver), nullptr);
    if (GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(_webrtc), "rtpbin")) {
        g_signal_connect_data(
            rtpbin, "pad-added", G_CALLBACK(&onRtpBinPadAdded), new CountersPtr(_counters),
            [](gpointer d, GClosure*) { delete static_cast<CountersPtr*>(d); }, GConnectFlags(0));
        // After webrtcbin's own handler, which sets what the transceiver asks for.
        g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(&onNewJitterBuffer), nullptr);
        gst_object_unref(rtpbin);
    } else {
        qCWarning(lcLiveKit) << "webrtcbin has no rtpbin to watch";
    }
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(_pipeline));
    // A sync handler that drops a message owns it: each one left unreffed would hold its
    // source element, and with it the whole pipeline and webrtcbin's threads, for good.
    gst_bus_set_sync_handler(
        bus, reinterpret_cast<GstBusSyncHandler>(+[](GstBus*, GstMessage* m, gpointer data) {
            onBusMessage(m, hooksOf(data));
            gst_message_unref(m);
            return GST_BUS_DROP;
        }),
        new HooksPtr(_hooks), [](gpointer d) { delete static_cast<HooksPtr*>(d); });
    gst_object_unref(bus);
}

PeerConnection::~PeerConnection() {
    close();
}

void PeerConnection::setPadAddedHandler(std::function<void(GstPad*)> handler) {
    _hooks->padAdded = std::move(handler);
}

QCoro::Task<QString> PeerConnection::start() {
    if (_closed) co_return QStringLiteral("the connection is closed");
    // A reference of the worker's own: a close meanwhile hands the pipeline to another worker.
    GstElement* pipeline = GST_ELEMENT(gst_object_ref(_pipeline));
    auto starting = offUiThread<QString>([pipeline] {
        const bool failed =
            gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE;
        gst_object_unref(pipeline);
        return failed ? QStringLiteral("the WebRTC pipeline did not start") : QString();
    });
    const QString error = co_await starting;
    co_return error;
}

void PeerConnection::close(std::shared_ptr<void> keep) {
    if (_closed) return;
    _closed = true;
    _poster->detach();
    for (gulong id : std::as_const(_handlers)) g_signal_handler_disconnect(_webrtc, id);
    _handlers.clear();
    // Whoever awaits a description hears of the close from the event loop, not from inside it,
    // even when this connection is gone by then: no context object.
    for (const auto& weak : std::as_const(_pending))
        QTimer::singleShot(0, [weak] {  // clazy:exclude=connect-3arg-lambda
            if (auto op = weak.lock())
                op->finish(false, QStringLiteral("the connection is closed"));
        });
    _pending.clear();
    GstElement* pipeline = std::exchange(_pipeline, nullptr);
    _webrtc = nullptr;
    {
        QMutexLocker locker(&closing().lock);
        ++closing().running;
    }
    // Stopping webrtcbin can take a while (its threads, the ICE agent's sockets): never on the
    // UI thread. The chains go after the pipeline has stopped, as they expect.
    closers().start([pipeline, keep = std::move(keep)]() mutable {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(pipeline);
        keep.reset();
        QMutexLocker locker(&closing().lock);
        if (--closing().running == 0) closing().idle.wakeAll();
    });
}

void PeerConnection::waitForClosed() {
    waitForMediaWork();
    QMutexLocker locker(&closing().lock);
    while (closing().running > 0) closing().idle.wait(&closing().lock);
}

std::shared_ptr<SdpOperation> PeerConnection::begin() {
    auto op = std::make_shared<SdpOperation>();
    _pending.removeIf([](const std::weak_ptr<SdpOperation>& w) { return w.expired(); });
    _pending << op;
    std::weak_ptr<SdpOperation> weak = op;
    QTimer::singleShot(_timeoutMs, this, [weak] {
        if (auto o = weak.lock())
            o->finish(false, QStringLiteral("WebRTC did not complete in time"));
    });
    return op;
}

std::shared_ptr<PeerConnection::Step> PeerConnection::makeStep(
    const std::shared_ptr<SdpOperation>& op, const QString& what) {
    auto step = std::make_shared<Step>();
    step->webrtc = GST_ELEMENT(gst_object_ref(_webrtc));
    step->poster = _poster;
    step->pc = this;
    step->op = op;
    step->what = what;
    return step;
}

QCoro::Task<QString> PeerConnection::createOffer(bool iceRestart) {
    if (_closed) throw LiveKitException(QStringLiteral("the connection is closed"));
    auto op = begin();
    auto step = makeStep(op, QStringLiteral("offer"));
    // webrtcbin 1.22 ignores the option below and offers the last credentials again, so the far
    // end never restarts its side: the restart is made here.
    if (iceRestart) {
        if (!restartNiceAgent(_webrtc))
            qCWarning(lcLiveKit) << "the ICE agent could not be restarted";
        step->freshCredentials = true;
    }
    GstStructure* options =
        gst_structure_new("options", "ice-restart", G_TYPE_BOOLEAN, iceRestart, nullptr);
    GstPromise* promise = Step::promise(step, &Step::onCreated);
    g_signal_emit_by_name(_webrtc, "create-offer", options, promise);
    gst_promise_unref(promise);
    gst_structure_free(options);
    step.reset();
    // `this` may be gone once the operation completes.
    const QString local = co_await SdpOperation::Awaiter{op};
    co_return local;
}

namespace {

GstWebRTCSessionDescription* parseDescription(GstWebRTCSDPType type, const QString& sdp) {
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray bytes = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()),
                                     guint(bytes.size()), message) != GST_SDP_OK) {
        gst_sdp_message_free(message);
        throw LiveKitException(QStringLiteral("unreadable session description"));
    }
    return gst_webrtc_session_description_new(type, message);
}

}  // namespace

// Sets a remote description on webrtcbin's thread; `thenAnswer`: then make and set the answer.
std::shared_ptr<SdpOperation> PeerConnection::setRemoteDescription(GstWebRTCSDPType type,
                                                                   const QString& sdp,
                                                                   const QString& what,
                                                                   bool thenAnswer) {
    if (_closed) throw LiveKitException(QStringLiteral("the connection is closed"));
    GstWebRTCSessionDescription* description = parseDescription(type, sdp);
    // The far end restarted ICE (new credentials in its offer): so does this side.
    const QString previous = iceUfrag(_remoteSdp), next = iceUfrag(sdp);
    const bool restarted = type == GST_WEBRTC_SDP_TYPE_OFFER && !previous.isEmpty() &&
                           !next.isEmpty() && previous != next;
    if (restarted && !restartNiceAgent(_webrtc))
        qCWarning(lcLiveKit) << "the ICE agent could not be restarted";
    _remoteSdp = sdp;
    auto op = begin();
    auto step = makeStep(op, what);
    step->thenAnswer = thenAnswer;
    step->freshCredentials = restarted;
    GstPromise* promise = Step::promise(step, &Step::onRemoteSet);
    g_signal_emit_by_name(_webrtc, "set-remote-description", description, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);
    return op;
}

QCoro::Task<QString> PeerConnection::answerOffer(QString offerSdp) {
    auto op =
        setRemoteDescription(GST_WEBRTC_SDP_TYPE_OFFER, offerSdp, QStringLiteral("answer"), true);
    const QString local = co_await SdpOperation::Awaiter{op};
    co_return local;
}

QCoro::Task<QString> PeerConnection::setRemoteAnswer(QString answerSdp) {
    auto op = setRemoteDescription(GST_WEBRTC_SDP_TYPE_ANSWER, answerSdp,
                                   QStringLiteral("remote description"), false);
    const QString none = co_await SdpOperation::Awaiter{op};
    co_return none;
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
    g_signal_emit_by_name(_webrtc, "add-ice-candidate", guint(index),
                          candidate.toUtf8().constData());
}

void PeerConnection::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    const HooksPtr& hooks = hooksOf(data);
    QJsonObject init{{"candidate", QString::fromUtf8(candidate)}, {"sdpMLineIndex", int(mline)}};
    const QString json = QString::fromUtf8(QJsonDocument(init).toJson(QJsonDocument::Compact));
    hooks->poster->post([pc = hooks->pc, json, mline] {
        const auto sections = parseMediaSections(pc->_localSdp);
        QJsonObject full = QJsonDocument::fromJson(json.toUtf8()).object();
        if (int(mline) < sections.size()) full.insert("sdpMid", sections[int(mline)].mid);
        emit pc->localCandidate(
            QString::fromUtf8(QJsonDocument(full).toJson(QJsonDocument::Compact)));
    });
}

void PeerConnection::onNegotiationNeeded(GstElement*, gpointer data) {
    const HooksPtr& hooks = hooksOf(data);
    hooks->poster->post([pc = hooks->pc] { emit pc->negotiationNeeded(); });
}

void PeerConnection::onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    const HooksPtr& hooks = hooksOf(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    if (hooks->padAdded) hooks->padAdded(pad);
}

void PeerConnection::onStateNotify(GObject* object, GParamSpec*, gpointer data) {
    const HooksPtr& hooks = hooksOf(data);
    GstWebRTCPeerConnectionState state;
    g_object_get(object, "connection-state", &state, nullptr);
    hooks->poster->post([pc = hooks->pc, state] {
        pc->_state = state;
        emit pc->stateChanged(int(state));
    });
}

void PeerConnection::onIceStateNotify(GObject* object, GParamSpec*, gpointer data) {
    const HooksPtr& hooks = hooksOf(data);
    GstWebRTCICEConnectionState state;
    g_object_get(object, "ice-connection-state", &state, nullptr);
    hooks->poster->post([pc = hooks->pc, state] {
        pc->_iceState = state;
        emit pc->iceStateChanged(int(state));
    });
}

void PeerConnection::onBusMessage(GstMessage* message, const HooksPtr& hooks) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const QString text =
            QStringLiteral("%1: %2").arg(QString::fromUtf8(GST_OBJECT_NAME(message->src)),
                                         QString::fromUtf8(error ? error->message : "error"));
        qCWarning(lcLiveKit).noquote() << "media pipeline error:" << text << (debug ? debug : "");
        if (error) g_error_free(error);
        g_free(debug);
        hooks->poster->post([pc = hooks->pc, text] { emit pc->pipelineError(text); });
    }
}

}  // namespace livekit

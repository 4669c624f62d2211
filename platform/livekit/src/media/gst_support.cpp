#include "media/gst_support.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QThreadPool>
#include <QWaitCondition>
#include <mutex>

#include "livekit/errors.h"

namespace livekit {

bool ensureGStreamer(QString* error) {
    static const QString failure = [] {
        GError* err = nullptr;
        if (!gst_init_check(nullptr, nullptr, &err)) {
            QString text = QString::fromUtf8(err ? err->message : "GStreamer could not start");
            if (err) g_error_free(err);
            return text;
        }
        // Ours come after the system's: a depayloader or decoder Debian lacks (AV1).
        if (QFileInfo(QStringLiteral(DUNAP_GST_PLUGIN_DIR)).isDir())
            gst_registry_scan_path(gst_registry_get(), DUNAP_GST_PLUGIN_DIR);
        for (const char* factory :
             {"webrtcbin", "nicesrc", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay"}) {
            GstElementFactory* f = gst_element_factory_find(factory);
            if (!f) return QStringLiteral("the GStreamer element %1 is not installed").arg(factory);
            gst_object_unref(f);
        }
        return QString();
    }();
    if (error) *error = failure;
    return failure.isEmpty();
}

namespace {

// Media work handed off the UI thread, counted so a caller can wait for it all to end.
struct MediaWork {
    QMutex lock;
    QWaitCondition idle;
    int running = 0;
    // At exit no pipeline may still be worked on while GStreamer and Qt go.
    ~MediaWork() {
        QMutexLocker locker(&lock);
        while (running > 0) idle.wait(&lock);
    }
};
MediaWork& mediaWork() {
    static MediaWork w;
    return w;
}
QThreadPool& mediaWorkers() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;  // never destroyed: waitForMediaWork() is how callers wait
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

}  // namespace

void runMediaWork(std::function<void()> work) {
    {
        QMutexLocker locker(&mediaWork().lock);
        ++mediaWork().running;
    }
    mediaWorkers().start([work = std::move(work)] {
        work();
        QMutexLocker locker(&mediaWork().lock);
        if (--mediaWork().running == 0) mediaWork().idle.wakeAll();
    });
}

void waitForMediaWork() {
    QMutexLocker locker(&mediaWork().lock);
    while (mediaWork().running > 0) mediaWork().idle.wait(&mediaWork().lock);
}

QCoro::Task<QString> gstreamerReady() {
    // A second caller meanwhile waits for the first one's set-up on its own worker.
    auto checking = offUiThread<QString>([] {
        QString error;
        if (!ensureGStreamer(&error)) return error;
        // The plug-ins a call loads on its first elements, loaded here once: dlopen and their
        // set-up are most of a first join's cost on the UI thread otherwise.
        static std::once_flag loaded;
        std::call_once(loaded, [] {
            for (const char* factory :
                 {"webrtcbin",   "nicesrc",      "nicesink",      "dtlssrtpenc", "dtlssrtpdec",
                  "srtpenc",     "srtpdec",      "rtpbin",        "opusenc",     "opusdec",
                  "rtpopuspay",  "rtpopusdepay", "rtpreddec",     "webrtcdsp",   "webrtcechoprobe",
                  "audiomixer",  "audioconvert", "audioresample", "level",       "volume",
                  "pulsesrc",    "pulsesink",    "vp8enc",        "vp8dec",      "rtpvp8pay",
                  "rtpvp8depay", "videoconvert", "videoscale"}) {
                if (GstElement* e = gst_element_factory_make(factory, nullptr)) gst_object_unref(e);
            }
        });
        return error;
    });
    const QString error = co_await checking;
    co_return error;
}

void UiPoster::post(std::function<void()> work) {
    QMutexLocker locker(&_lock);
    if (!_owner) return;
    QMetaObject::invokeMethod(_owner.data(), std::move(work), Qt::QueuedConnection);
}

void UiPoster::detach() {
    QMutexLocker locker(&_lock);
    _owner.clear();
}

GstElement* parseBin(const QString& description) {
    GError* error = nullptr;
    GstElement* bin =
        gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (!bin) {
        const QString text = QString::fromUtf8(error ? error->message : "unknown");
        if (error) g_error_free(error);
        throw LiveKitException(
            QStringLiteral("unusable media element \"%1\": %2").arg(description, text));
    }
    return bin;
}

bool hasFactory(const char* name) {
    GstElementFactory* f = gst_element_factory_find(name);
    if (f) gst_object_unref(f);
    return f != nullptr;
}

void linkMany(const std::initializer_list<GstElement*>& chain) {
    GstElement* previous = nullptr;
    for (GstElement* e : chain) {
        if (previous && !gst_element_link(previous, e))
            throw LiveKitException(QStringLiteral("could not link %1 to %2")
                                       .arg(GST_OBJECT_NAME(previous), GST_OBJECT_NAME(e)));
        previous = e;
    }
}

void removeSendBin(GstElement* pipeline, GstElement* webrtc, GstElement*& bin, GstPad*& webrtcPad) {
    if (!bin) return;
    // webrtcbin holds what reaches a pad it has not negotiated yet (a publish the server never
    // answered), and the bin cannot stop while its thread waits there: the pad goes inactive
    // first, which lets that thread go.
    if (webrtcPad) gst_pad_set_active(webrtcPad, FALSE);
    gst_element_set_state(bin, GST_STATE_NULL);
    if (webrtcPad) {
        gst_element_release_request_pad(webrtc, webrtcPad);
        gst_object_unref(webrtcPad);
        webrtcPad = nullptr;
    }
    if (GST_OBJECT_PARENT(bin) == GST_OBJECT(pipeline)) gst_bin_remove(GST_BIN(pipeline), bin);
    gst_object_unref(bin);
    bin = nullptr;
}

void requestRetransmissions(GObject* transceiver) {
    if (transceiver && g_object_class_find_property(G_OBJECT_GET_CLASS(transceiver), "do-nack"))
        g_object_set(transceiver, "do-nack", TRUE, nullptr);
}

GstElement* makeElement(const char* factory, const char* name) {
    GstElement* e = gst_element_factory_make(factory, name);
    if (!e)
        throw LiveKitException(
            QStringLiteral("the GStreamer element %1 is not installed").arg(factory));
    return e;
}

}  // namespace livekit

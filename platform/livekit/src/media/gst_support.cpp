#include "media/gst_support.h"

#include <QMetaObject>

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
        for (const char* factory : {"webrtcbin", "nicesrc", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay"}) {
            GstElementFactory* f = gst_element_factory_find(factory);
            if (!f) return QStringLiteral("the GStreamer element %1 is not installed").arg(factory);
            gst_object_unref(f);
        }
        return QString();
    }();
    if (error) *error = failure;
    return failure.isEmpty();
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

GstElement* makeElement(const char* factory, const char* name) {
    GstElement* e = gst_element_factory_make(factory, name);
    if (!e) throw LiveKitException(QStringLiteral("the GStreamer element %1 is not installed").arg(factory));
    return e;
}

}  // namespace livekit

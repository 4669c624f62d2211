#pragma once

#include <gst/gst.h>

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>

namespace livekit {

// Initialises GStreamer once per process; false (with a reason) when it or a needed element is
// missing.
bool ensureGStreamer(QString* error = nullptr);
// The same without holding up the UI thread: GStreamer's set-up (its plug-in registry, about
// half a second on a loaded machine) runs on a media worker; completes with the reason it
// cannot start, or an empty text.
QCoro::Task<QString> gstreamerReady();

// Runs work on a media worker thread: building, starting and stopping pipelines takes too
// long for the UI thread. waitForMediaWork() blocks until every piece handed over has ended.
void runMediaWork(std::function<void()> work);
void waitForMediaWork();

// The same with a result to await on the UI thread (a coroutine resumes there). The work must
// not throw: it reports failures in its result.
template <typename T>
QFuture<T> offUiThread(std::function<T()> work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    runMediaWork([promise, work = std::move(work)] {
        if constexpr (std::is_void_v<T>)
            work();
        else
            promise->addResult(work());
        promise->finish();
    });
    return future;
}

// Hands work from GStreamer's threads to the UI thread. GStreamer callbacks hold it by
// shared_ptr; once the owner is gone (or detach() ran) posted work is dropped, so no GStreamer
// thread ever touches a QObject that died.
class UiPoster {
  public:
    explicit UiPoster(QObject* owner) : _owner(owner) {}
    void post(std::function<void()> work);
    void detach();

  private:
    QMutex _lock;
    QPointer<QObject> _owner;
};

struct GstObjectUnref {
    void operator()(gpointer p) const {
        if (p) gst_object_unref(p);
    }
};
using GstElementPtr = std::unique_ptr<GstElement, GstObjectUnref>;

// A bin made from a gst-launch description with ghost pads, or LiveKitException.
GstElement* parseBin(const QString& description);
bool hasFactory(const char* name);
// Links each element to the next, or throws LiveKitException.
void linkMany(const std::initializer_list<GstElement*>& chain);

// Stops a sending chain's bin, gives its webrtcbin pad back and takes the bin out of the
// pipeline; both pointers are null afterwards.
void removeSendBin(GstElement* pipeline, GstElement* webrtc, GstElement*& bin, GstPad*& webrtcPad);

// Makes a webrtcbin transceiver request and answer retransmissions (NACK, RTX where offered).
void requestRetransmissions(GObject* transceiver);

// Makes an element or throws LiveKitException naming the missing plug-in.
GstElement* makeElement(const char* factory, const char* name = nullptr);

}  // namespace livekit

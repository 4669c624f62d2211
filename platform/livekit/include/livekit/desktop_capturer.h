#pragma once

#include <QCoroTask>
#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QSize>

#include "livekit/types.h"

namespace livekit {

class DesktopCapturer : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // The capturable screens and windows of the given types, with thumbnails scaled to fit
    // thumbnailSize. Throws LiveKitException when listing fails.
    virtual QCoro::Task<QList<livekit::DesktopSource>> getSources(QList<livekit::SourceType> types,
                                                                  QSize thumbnailSize) = 0;
    // Whether a share with system audio leaves the call's own playback out of the capture
    // (else everyone would hear their own voices back).
    virtual bool excludesCallAudioFromCapture() const { return false; }

    // Whether anyone listens to thumbnailChanged (a capturer refreshes thumbnails only then):
    // here, or on the capturer that forwards this one's thumbnails.
    bool thumbnailsWatched() const {
        const auto signal = QMetaMethod::fromSignal(&DesktopCapturer::thumbnailChanged);
        return _forwarder ? _forwarder->isSignalConnected(signal) : isSignalConnected(signal);
    }
    // Set by a capturer that stands in for this one and forwards its thumbnails.
    void setForwardedBy(const DesktopCapturer* forwarder) { _forwarder = forwarder; }

  signals:
    // A listed source with a new thumbnail.
    void thumbnailChanged(const livekit::DesktopSource& source);

  private:
    QPointer<const DesktopCapturer> _forwarder;
};

}  // namespace livekit

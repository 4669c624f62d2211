#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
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

  signals:
    // A listed source with a new thumbnail.
    void thumbnailChanged(const livekit::DesktopSource& source);
};

}  // namespace livekit

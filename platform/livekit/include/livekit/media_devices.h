#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <optional>

#include "livekit/types.h"

namespace livekit {

// The machine's audio and video devices. On Linux labels are the sound server's device
// descriptions; monitor sources are never listed as inputs.
class MediaDevices : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Each throws LiveKitException when the devices cannot be listed.
    virtual QCoro::Task<QList<livekit::MediaDevice>> audioInputs() = 0;
    virtual QCoro::Task<QList<livekit::MediaDevice>> audioOutputs() = 0;
    virtual QCoro::Task<QList<livekit::MediaDevice>> videoInputs() = 0;

    // Process-wide choices, used by the next room (and while no room exists).
    virtual QCoro::Task<void> selectAudioInput(livekit::MediaDevice device) = 0;
    virtual QCoro::Task<void> selectAudioOutput(livekit::MediaDevice device) = 0;

    // The id of the desktop's default device of a kind ("audioinput", "audiooutput"), when the
    // sound server names one.
    virtual std::optional<QString> systemDefault(const QString& kind) {
        Q_UNUSED(kind);
        return std::nullopt;
    }

  signals:
    // After every change: the complete current list, every kind.
    void deviceListChanged(const QList<livekit::MediaDevice>& devices);
};

}  // namespace livekit

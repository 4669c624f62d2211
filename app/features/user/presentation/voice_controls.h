#pragma once

#include <QCoroTask>
#include <QObject>

// What the user bar and the voice settings tab use of the voice session: the user's own
// microphone mute, deafen and noise-suppression preference, with their toggles.
class VoiceControls : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    virtual bool isMuted() const = 0;
    virtual bool isDeafened() const = 0;
    virtual bool noiseSuppressionEnabled() const = 0;
    virtual QCoro::Task<void> toggleMute() = 0;
    virtual QCoro::Task<void> toggleDeafen() = 0;
    virtual QCoro::Task<void> toggleNoiseSuppression() = 0;

  signals:
    void changed();
};

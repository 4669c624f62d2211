/*
 * Stands in for the voice session's controls. Each toggle counts the call, flips its flag and
 * emits changed() before completing, so a listener reading the getters already sees the new state.
 */
#pragma once

#include "features/user/presentation/voice_controls.h"

// The voice session's own toggles, recorded; each flips its flag and notifies.
class FakeVoiceControls : public VoiceControls {
  public:
    bool muted = false;
    bool deafened = false;
    bool noiseSuppression = false;
    // Each rises by exactly one per toggle call; setting the flags directly changes nothing here
    // and emits no signal.
    int muteToggles = 0;
    int deafenToggles = 0;
    int noiseSuppressionToggles = 0;

    bool isMuted() const override { return muted; }
    bool isDeafened() const override { return deafened; }
    bool noiseSuppressionEnabled() const override { return noiseSuppression; }
    QCoro::Task<void> toggleMute() override {
        ++muteToggles;
        muted = !muted;
        emit changed();
        co_return;
    }
    QCoro::Task<void> toggleDeafen() override {
        ++deafenToggles;
        deafened = !deafened;
        emit changed();
        co_return;
    }
    QCoro::Task<void> toggleNoiseSuppression() override {
        ++noiseSuppressionToggles;
        noiseSuppression = !noiseSuppression;
        emit changed();
        co_return;
    }
};

#pragma once

#include <QCoroTask>
#include <memory>

#include "livekit/track.h"

namespace dunap::engine {
class BinaryMessenger;
}

// Playback gain of one remote audio track: the effective volume x 1.6, within 0..4.
double remoteAudioGain(double volume);
// Never fails; a failure is one log line.
QCoro::Task<void> setPlatformRemoteAudioTrackVolume(
    std::shared_ptr<livekit::RemoteAudioTrack> track, double volume);
// Asks the host to keep the system from lowering our sound during a call; never fails, the
// answer is not used. Without a messenger the call counts as not implemented.
QCoro::Task<void> optOutPlatformWindowsDucking(dunap::engine::BinaryMessenger* messenger);

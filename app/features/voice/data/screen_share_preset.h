#pragma once

#include <QString>
#include <optional>

#include "livekit/types.h"

// The quality choices of a screen share, in the order the dialog lists them.
enum class ScreenSharePreset { preset480p30, preset720p30, preset1080p30, preset1080p60, source };

namespace ScreenSharePresets {

livekit::VideoParameters toVideoParameters(ScreenSharePreset preset);
livekit::ScreenShareCaptureOptions toCaptureOptions(ScreenSharePreset preset, bool captureAudio,
                                                    std::optional<QString> sourceId);
// "ScreenSharePreset.preset1080p60"
QString toString(ScreenSharePreset preset);

}  // namespace ScreenSharePresets

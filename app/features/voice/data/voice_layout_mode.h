#pragma once

#include <QString>

// The call layouts: every participant as an equal tile, one speaker on the stage, or one
// participant or stream in the spotlight.
enum class VoiceLayoutMode { grid, speaker, spotlight };

inline QString toString(VoiceLayoutMode mode) {
    switch (mode) {
        case VoiceLayoutMode::speaker:
            return QStringLiteral("VoiceLayoutMode.speaker");
        case VoiceLayoutMode::spotlight:
            return QStringLiteral("VoiceLayoutMode.spotlight");
        case VoiceLayoutMode::grid:
            break;
    }
    return QStringLiteral("VoiceLayoutMode.grid");
}

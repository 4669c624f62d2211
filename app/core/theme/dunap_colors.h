#pragma once

#include <QColor>
#include <QString>

#include "core/utils/user_presence_status.h"

// The palette roles every screen takes its own colours from, and the presence colour rule.
class DunapColors {
  public:
    DunapColors() = delete;

    static QColor accent() { return QColor(0x66, 0xE3, 0xCD); }
    static QColor onAccent() { return QColor(0x09, 0x25, 0x1F); }
    static QColor scaffold() { return QColor(0x09, 0x0E, 0x18); }
    static QColor surface() { return QColor(0x10, 0x17, 0x24); }
    static QColor card() { return QColor(0x14, 0x1D, 0x2C); }
    static QColor raised() { return QColor(0x1C, 0x26, 0x38); }
    static QColor drawer() { return QColor(0x0C, 0x12, 0x1E); }
    static QColor textPrimary() { return QColor(0xF8, 0xFA, 0xFC); }
    static QColor textSecondary() { return QColor(0xCB, 0xD5, 0xE1); }
    static QColor textMuted() { return QColor(0x8E, 0x9A, 0xA8); }
    static QColor hairline() { return QColor(0xFF, 0xFF, 0xFF, 0x14); }
    static QColor barrier() { return QColor(0x04, 0x06, 0x0C, 0xB3); }
    static QColor success() { return QColor(0x22, 0xC5, 0x5E); }
    static QColor warning() { return QColor(0xF5, 0x9E, 0x0B); }
    static QColor error() { return QColor(0xEF, 0x44, 0x44); }
    static QColor offline() { return QColor(0x64, 0x74, 0x8B); }

    // The colour of a presence status.
    static QColor getStatusColor(UserPresenceStatus status);
    // A status text is read as a presence status first ("online", "idle", "dnd" or
    // "donotdisturb" in any letter case; anything else is offline).
    static QColor getStatusColor(const QString& status) {
        return getStatusColor(UserPresenceStatus::fromString(status));
    }
};

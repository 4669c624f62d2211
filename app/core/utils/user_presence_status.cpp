/*
 * Converts presence states to and from their text names.
 */
#include "core/utils/user_presence_status.h"

QString UserPresenceStatus::name() const {
    switch (_value) {
        case online:
            return QStringLiteral("online");
        case idle:
            return QStringLiteral("idle");
        case dnd:
            return QStringLiteral("dnd");
        case offline:
            // offline falls through to the shared return below, which also answers for any value
            // outside the enum.
            break;
    }
    return QStringLiteral("offline");
}

UserPresenceStatus UserPresenceStatus::fromString(const QString& text) {
    // Comparison ignores case, so "DND" and "DoNotDisturb" both give dnd.
    const QString lower = text.toLower();
    if (lower == QLatin1String("online")) return online;
    if (lower == QLatin1String("idle")) return idle;
    if (lower == QLatin1String("dnd") || lower == QLatin1String("donotdisturb")) return dnd;
    return offline;
}

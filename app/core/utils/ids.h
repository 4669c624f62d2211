#pragma once

#include <QString>

// The only places ids are compared or normalised. Never re-implement these rules inline.
namespace ids {

// Message ids and the channel of an incoming message against the open chat.
inline bool exact(const QString& a, const QString& b) {
    return a == b;
}

// Signed-in user, active channel, voice channel checks.
inline bool equalsIgnoreCase(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Keys of maps and sets held by id: lower-cased and trimmed.
inline QString normalize(const QString& id) {
    return id.trimmed().toLower();
}

// Presence matching also drops the hyphens.
inline QString presenceKeyOfNormalized(QString normalized) {
    return normalized.remove(QLatin1Char('-'));
}
inline QString presenceKey(const QString& id) {
    return presenceKeyOfNormalized(normalize(id));
}

}  // namespace ids

/*
 * Converts AutoDownloadMode to and from its stored text. images_only is the fallback in both
 * directions, and the reader also accepts "none" and "manual" as disabled.
 */
#include "core/storage/auto_download_mode.h"

QString autoDownloadModeText(AutoDownloadMode mode) {
    switch (mode) {
        case AutoDownloadMode::all:
            return QStringLiteral("all");
        case AutoDownloadMode::disabled:
            return QStringLiteral("disabled");
        case AutoDownloadMode::imagesOnly:
            break;
    }
    return QStringLiteral("images_only");
}

AutoDownloadMode autoDownloadModeFromText(const QString& text) {
    if (text == QLatin1String("all")) return AutoDownloadMode::all;
    if (text == QLatin1String("disabled") || text == QLatin1String("none") ||
        text == QLatin1String("manual"))
        return AutoDownloadMode::disabled;
    // Empty or unknown text, e.g. "video", reads as imagesOnly.
    return AutoDownloadMode::imagesOnly;
}

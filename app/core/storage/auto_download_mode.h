/*
 * The three auto-download modes and their text conversions.
 */
#pragma once

#include <QString>

enum class AutoDownloadMode { all, imagesOnly, disabled };

QString autoDownloadModeText(AutoDownloadMode mode);
AutoDownloadMode autoDownloadModeFromText(const QString& text);

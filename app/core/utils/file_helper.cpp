/*
 * Classifies attachments by the prefix of their MIME type first and, failing that, by their
 * lower-cased extension against one list per kind. Byte counts are shown in powers of 1024.
 */
#include "core/utils/file_helper.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

// The part after the last ".", lower-cased; a name without "." is taken whole.
QString extensionOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Example: "Photo.JPG" gives "jpg", "archive.tar.gz" gives "gz", and "README" gives "readme",
    // which matches no list.
    return (dot < 0 ? fileName : fileName.mid(dot + 1)).toLower();
}

bool isKind(const QString& fileName, const QString& mimeType, QLatin1String prefix,
            const QStringList& extensions) {
    // The match ignores case, so "Image/PNG" counts; an empty or unrelated MIME type falls through
    // to the extension check.
    if (mimeType.startsWith(prefix, Qt::CaseInsensitive)) return true;
    return extensions.contains(extensionOf(fileName));
}

}  // namespace

bool FileHelper::isImage(const QString& fileName, const QString& mimeType) {
    static const QStringList extensions = {"jpg", "jpeg", "png", "gif", "webp", "bmp", "svg"};
    return isKind(fileName, mimeType, QLatin1String("image/"), extensions);
}

bool FileHelper::isVideo(const QString& fileName, const QString& mimeType) {
    static const QStringList extensions = {"mp4", "mkv", "webm", "mov", "avi"};
    return isKind(fileName, mimeType, QLatin1String("video/"), extensions);
}

bool FileHelper::isAudio(const QString& fileName, const QString& mimeType) {
    static const QStringList extensions = {"mp3",  "ogg",  "wav",  "m4a", "aac",
                                           "flac", "opus", "weba", "wma"};
    return isKind(fileName, mimeType, QLatin1String("audio/"), extensions);
}

QString FileHelper::formatBytes(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    constexpr int lastUnit = static_cast<int>(std::size(units)) - 1;
    // Zero and negative counts both read "0 B", so the logarithm below is only ever taken of a
    // positive value.
    if (bytes < 1) return QStringLiteral("0 B");
    const double count = static_cast<double>(bytes);
    // Counts from 1024^5 on stay in TB rather than reading past the table.
    const int index =
        std::min(static_cast<int>(std::floor(std::log(count) / std::log(1024.0))), lastUnit);
    const double value = count / std::pow(1024.0, index);
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[index]);
}

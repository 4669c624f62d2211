#pragma once

#include <QString>
#include <QtGlobal>

// The kind of an attachment from its MIME type or file name, and byte counts as short texts.
class FileHelper {
  public:
    static bool isImage(const QString& fileName, const QString& mimeType);
    static bool isVideo(const QString& fileName, const QString& mimeType);
    static bool isAudio(const QString& fileName, const QString& mimeType);
    // "0 B" below 1; else one decimal and the largest unit up to "TB".
    static QString formatBytes(qint64 bytes);
};

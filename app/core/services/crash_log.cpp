/*
 * Removes the log file, or appends UTF-8 text to it with a flush after each write.
 */
#include "core/services/crash_log.h"

#include <QFile>

void CrashLog::deleteExisting() {
    if (QFile::exists(_path)) QFile::remove(_path);
}

void CrashLog::append(const QString& text) {
    QFile file(_path);
    // A file that cannot be opened drops the text silently.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    file.write(text.toUtf8());
    file.flush();
}

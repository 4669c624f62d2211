/*
 * Reads a local file up to a size limit, either blocking or on a QtConcurrent worker. The bytes
 * are cleared whenever error or tooLarge is set.
 */
#include "core/utils/bounded_file_read.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

BoundedFileRead readFileUpTo(const QString& path, qint64 limit) {
    BoundedFileRead out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = file.errorString();
        return out;
    }
    // With a limit of 100, reading 101 bytes marks the file tooLarge.
    out.bytes = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError) {
        out.error = file.errorString();
        out.bytes.clear();
    } else if (out.bytes.size() > limit) {
        out.tooLarge = true;
        out.bytes.clear();
    }
    return out;
}

QCoro::Task<BoundedFileRead> readFileUpToOffThread(QString path, qint64 limit) {
    // A missing file has size 0 here, so it passes this check and the failed open reports the
    // error.
    if (QFileInfo(path).size() > limit) {
        BoundedFileRead refused;
        refused.tooLarge = true;
        co_return refused;
    }
    co_return co_await QtConcurrent::run(readFileUpTo, path, limit);
}

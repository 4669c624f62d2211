#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

// A local file read whole, up to a limit.
struct BoundedFileRead {
    QByteArray bytes;
    bool tooLarge = false;
    QString error;  // empty when read
};

// Reads at most `limit` bytes of `path` (one more tells that the file grew past it). Blocking;
// safe on any thread.
BoundedFileRead readFileUpTo(const QString& path, qint64 limit);

// The same on a worker thread, after a look at the size that refuses a file already too large
// without opening it, so the window never waits on a large or slow file.
QCoro::Task<BoundedFileRead> readFileUpToOffThread(QString path, qint64 limit);

#pragma once

#include <QByteArray>
#include <QString>

// A file picked in the composer, held in memory until the next send uploads it. Never
// serialised.
struct PendingAttachment {
    QString id;        // microseconds since the epoch at picking, as decimal text
    QString name;      // the picked file's name
    QString mimeType;  // looked up from the name, else "application/octet-stream"
    qint64 size = 0;
    QByteArray bytes;
};

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Release archives made on the spot, so each test shows exactly what the package holds.
struct ArchiveEntry {
    enum Kind { File, Folder, SymbolicLink, HardLink, Fifo };
    QString path;
    Kind kind = File;
    QByteArray data;  // File
    QString link;     // SymbolicLink, HardLink
    int mode = 0644;
};

// Writes a gzip-compressed tar; false when libarchive refused.
bool writeTarGz(const QString& path, const QList<ArchiveEntry>& entries);

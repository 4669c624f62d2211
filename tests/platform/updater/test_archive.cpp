/*
 * Builds gzip-compressed tar archives with libarchive from a list of entry descriptions, so a test
 * can make a package holding exactly the regular files, folders, symbolic links, hard links or
 * fifos it needs. Entries are written in list order, each as a header followed, for regular files
 * only, by its bytes. Any libarchive step that does not report success makes the function return
 * false at once, leaving whatever was written so far on disk.
 */
#include "test_archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <QFile>
#include <memory>

bool writeTarGz(const QString& path, const QList<ArchiveEntry>& entries) {
    // The deleter frees the writer on every return path, including the early false returns after a
    // failed open, header or data write.
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(),
                                                                archive_write_free);
    archive_write_add_filter_gzip(out.get());
    // The pax restricted format is selected before the file is opened, as libarchive needs the
    // filter and format set first.
    archive_write_set_format_pax_restricted(out.get());
    if (archive_write_open_filename(out.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const ArchiveEntry& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.toUtf8().constData());
        archive_entry_set_perm(entry.get(), e.mode);
        switch (e.kind) {
            case ArchiveEntry::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(entry.get(), e.data.size());
                break;
            case ArchiveEntry::Folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case ArchiveEntry::SymbolicLink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.link.toUtf8().constData());
                break;
            case ArchiveEntry::HardLink:
                // A hard link is a regular-file header with a link name; it carries no data, since
                // the data write below runs only for File entries.
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), e.link.toUtf8().constData());
                break;
            case ArchiveEntry::Fifo:
                archive_entry_set_filetype(entry.get(), AE_IFIFO);
                break;
        }
        if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK) return false;
        // An empty file needs only its header with size 0, so the data write is skipped rather
        // than called with zero bytes.
        if (e.kind == ArchiveEntry::File && !e.data.isEmpty() &&
            archive_write_data(out.get(), e.data.constData(), e.data.size()) != e.data.size())
            return false;
    }
    // Closing flushes the last tar blocks and the gzip trailer; a failure here means the archive
    // on disk is incomplete.
    return archive_write_close(out.get()) == ARCHIVE_OK;
}

#include "dunap/updater/package_extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QStringList>
#include <memory>
#include <optional>

#include "dunap/updater/file_tree.h"
#include "dunap/updater/updater.h"

namespace dunap::updater::PackageExtractor {

namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

QString entryText(const char* utf8, const char* local) {
    if (utf8) return QString::fromUtf8(utf8);
    return local ? QString::fromLocal8Bit(local) : QString();
}

// The entry's path as clean segments inside the target, or none when it is absolute or
// climbs out with "..".
std::optional<QStringList> insidePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) return std::nullopt;
    QStringList segments;
    for (const QString& s : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (s == QLatin1String(".")) continue;
        if (s == QLatin1String("..")) return std::nullopt;
        segments << s;
    }
    return segments;
}

// Whether a symbolic link at `linkSegments` pointing at `target` stays inside the root, read
// as text alone. The first filter; the whole chain is resolved once every link is known.
bool linkStaysInside(const QStringList& linkSegments, const QString& target) {
    if (target.isEmpty() || target.startsWith(QLatin1Char('/'))) return false;
    QStringList where = linkSegments.mid(0, linkSegments.size() - 1);
    for (const QString& s : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (s == QLatin1String(".")) continue;
        if (s == QLatin1String("..")) {
            if (where.isEmpty()) return false;
            where.removeLast();
        } else {
            where << s;
        }
    }
    return true;
}

// As many hops as the kernel follows before it gives up on a loop.
constexpr int maxLinkHops = 40;

// Walks `rest` from the real folder `where`, following every link of the package the way the
// kernel would, so a link through another link ("x/up" -> "..", then "x/up/..") is judged by
// where it really leads. The real path below the root, or none when it leaves the root or
// loops.
std::optional<QStringList> resolveInside(QStringList where, const QStringList& rest,
                                         const QHash<QString, QString>& links, int& hops) {
    for (const QString& s : rest) {
        if (s == QLatin1String(".")) continue;
        if (s == QLatin1String("..")) {
            if (where.isEmpty()) return std::nullopt;
            where.removeLast();
            continue;
        }
        where << s;
        const auto link = links.constFind(where.join(QLatin1Char('/')));
        if (link == links.constEnd()) continue;
        if (++hops > maxLinkHops || link->startsWith(QLatin1Char('/'))) return std::nullopt;
        where.removeLast();
        const auto resolved =
            resolveInside(where, link->split(QLatin1Char('/'), Qt::SkipEmptyParts), links, hops);
        if (!resolved) return std::nullopt;
        where = *resolved;
    }
    return where;
}

[[noreturn]] void refuse(const QString& why) {
    throw UpdaterError(QStringLiteral("The update package was refused: ") + why);
}

// `what` followed by libarchive's account of the last failure on `a`.
[[noreturn]] void archiveFailure(const QString& what, archive* a) {
    throw UpdaterError(what + QString::fromUtf8(archive_error_string(a)));
}

void makeLinks(const QString& root, const QHash<QString, QString>& links) {
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        const QStringList segments = it.key().split(QLatin1Char('/'));
        int hops = 0;
        if (!resolveInside({}, segments.mid(0, segments.size() - 1), links, hops) || hops > 0)
            refuse(QStringLiteral("link \"%1\" lies inside another link").arg(it.key()));
        const QStringList target = it.value().split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!resolveInside(segments.mid(0, segments.size() - 1), target, links, hops))
            refuse(QStringLiteral("link \"%1\" leads outside").arg(it.key()));
    }
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        if (!QDir().mkpath(QFileInfo(path).path()) || !QFile::link(it.value(), path))
            throw UpdaterError(
                QStringLiteral("The update could not be unpacked: link \"%1\"").arg(it.key()));
    }
}

constexpr QLatin1StringView damaged("The update package is damaged: ");
constexpr QLatin1StringView notUnpacked("The update could not be unpacked: ");

void extractInto(int fd, const QString& targetDir) {
    std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
    std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
    if (!in || !out) throw UpdaterError(QStringLiteral("The update package could not be opened"));
    archive_read_support_filter_all(in.get());
    archive_read_support_format_tar(in.get());
    archive_read_support_format_gnutar(in.get());
    archive_read_support_format_zip(in.get());
    // No owner, no set-id bits. Entries are checked here and written under the canonical root,
    // so libarchive's own guards (no "..", never through a link) hold as a second line.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    if (::lseek(fd, 0, SEEK_SET) != 0 ||
        archive_read_open_fd(in.get(), fd, 64 * 1024) != ARCHIVE_OK)
        archiveFailure(QStringLiteral("The update package could not be opened: "), in.get());

    // Canonical, so a link higher up in the installation's own path is not taken for one
    // inside the package.
    const QString root = QFileInfo(targetDir).canonicalFilePath();
    QHash<QString, QString> links;  // path below the root -> target, as the package gives them
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) archiveFailure(damaged, in.get());

        const QString name =
            entryText(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
        const auto segments = insidePath(name);
        if (!segments) refuse(QStringLiteral("unsafe path \"%1\"").arg(name));
        if (segments->isEmpty()) continue;  // the archive's own root folder

        const QString hardlink =
            entryText(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry));
        const auto type = archive_entry_filetype(entry);
        if (!hardlink.isEmpty()) {
            const auto linked = insidePath(hardlink);
            if (!linked || linked->isEmpty())
                refuse(QStringLiteral("unsafe link \"%1\"").arg(name));
            archive_entry_copy_hardlink(
                entry, QFile::encodeName(root + QLatin1Char('/') + linked->join(QLatin1Char('/')))
                           .constData());
        } else if (type == AE_IFLNK) {
            const QString target =
                entryText(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
            if (!linkStaysInside(*segments, target))
                refuse(QStringLiteral("link \"%1\" leads outside").arg(name));
            // Made after everything else, so nothing is ever written through a link, and only
            // once every link is known, so a later one cannot change where an earlier leads.
            const QString path = segments->join(QLatin1Char('/'));
            if (links.contains(path)) refuse(QStringLiteral("link \"%1\" given twice").arg(name));
            links.insert(path, target);
            continue;
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            refuse(QStringLiteral("\"%1\" is not a file or a folder").arg(name));
        }

        archive_entry_copy_pathname(
            entry, QFile::encodeName(root + QLatin1Char('/') + segments->join(QLatin1Char('/')))
                       .constData());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
            archiveFailure(notUnpacked, out.get());
        if (archive_entry_size(entry) > 0 && hardlink.isEmpty()) {
            const void* buffer = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int rr = archive_read_data_block(in.get(), &buffer, &size, &offset);
                if (rr == ARCHIVE_EOF) break;
                if (rr < ARCHIVE_WARN) archiveFailure(damaged, in.get());
                if (archive_write_data_block(out.get(), buffer, size, offset) < ARCHIVE_WARN)
                    archiveFailure(notUnpacked, out.get());
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            archiveFailure(notUnpacked, out.get());
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) archiveFailure(notUnpacked, out.get());
    makeLinks(root, links);
}

}  // namespace

void extract(int fd, const QString& targetDir) {
    if (QFileInfo::exists(targetDir) || QFileInfo(targetDir).isSymLink())
        throw UpdaterError(QStringLiteral("The unpack folder already exists"));
    if (!QDir().mkpath(targetDir))
        throw UpdaterError(QStringLiteral("The unpack folder could not be created"));
    try {
        extractInto(fd, targetDir);
    } catch (...) {
        FileTree::removeWithoutFollowing(targetDir);
        throw;
    }
}

void extract(const QString& archivePath, const QString& targetDir) {
    const int fd =
        ::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw UpdaterError(QStringLiteral("The update package could not be opened"));
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    extract(fd, targetDir);
}

}  // namespace dunap::updater::PackageExtractor

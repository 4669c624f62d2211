#include "dunap/updater/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>

namespace dunap::updater::FileTree {

namespace {

// Empties the folder open as `fd` (taken over and closed), entry by entry relative to it, so
// a path component swapped for a link meanwhile is never walked through.
bool emptyFolder(int fd) {
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        if (::unlinkat(fd, name, 0) == 0) continue;
        if (errno != EISDIR && errno != EPERM) {
            ok = ok && errno == ENOENT;
            continue;
        }
        const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0 || !emptyFolder(child) || ::unlinkat(fd, name, AT_REMOVEDIR) != 0) ok = false;
    }
    ::closedir(folder);
    return ok;
}

}  // namespace

bool removeWithoutFollowing(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode)) return ::unlink(native.constData()) == 0;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Replaced by a link since the look: the link goes, not its target.
    if (fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? ::unlink(native.constData()) == 0 : false;
    if (!emptyFolder(fd)) return false;
    return ::rmdir(native.constData()) == 0;
}

}  // namespace dunap::updater::FileTree

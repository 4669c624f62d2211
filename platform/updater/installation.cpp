/*
 * Keeps an installation of version folders under a root with a `current` link. locate accepts a
 * program only when `current` resolves to its folder; install unpacks into a hidden partial
 * folder, checks the program, renames the folder into place, then swaps `current` through a
 * temporary link; removeStale clears other versions, leftovers and packages.
 */
#include "dunap/updater/installation.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dunap/updater/file_tree.h"
#include "dunap/updater/package_extractor.h"
#include "dunap/updater/updater.h"

namespace dunap::updater {

namespace {

constexpr QLatin1StringView versionPrefix("app-");
constexpr QLatin1StringView partialSuffix(".partial");

QString systemError() {
    // Reads errno, so it must run straight after the failing call, before any cleanup can change
    // errno.
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

Installation::Installation(QString root, QString programName)
    : _root(QDir(root).absolutePath()), _programName(std::move(programName)) {}

std::optional<Installation> Installation::locate(const QString& programPath) {
    const QFileInfo program(programPath);
    // Empty when the program file does not exist; the resolved folder has every link taken out.
    const QString programDir = program.canonicalPath();
    if (programDir.isEmpty()) return std::nullopt;
    // E.g. /opt/x/app-1.2.0/prog gives the root /opt/x, which counts only when /opt/x/current is a
    // link resolving to /opt/x/app-1.2.0.
    const QString root = QFileInfo(programDir).absolutePath();
    const QFileInfo link(root + QStringLiteral("/current"));
    if (!link.isSymLink() || link.canonicalFilePath() != programDir) return std::nullopt;
    return Installation(root, program.fileName());
}

QString Installation::currentLink() const {
    return _root + QStringLiteral("/current");
}

QString Installation::currentDir() const {
    return QFileInfo(currentLink()).canonicalFilePath();
}

QString Installation::packagesDir() const {
    return _root + QStringLiteral("/packages");
}

QString Installation::versionDir(const QString& version) const {
    return _root + QLatin1Char('/') + versionPrefix + version;
}

QString Installation::programPath() const {
    return currentLink() + QLatin1Char('/') + _programName;
}

void Installation::install(const QString& archivePath, const QString& version) const {
    const int fd =
        ::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw UpdaterError(QStringLiteral("The update package could not be opened"));
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    install(fd, version);
}

void Installation::install(int fd, const QString& version) const {
    const QString target = versionDir(version);
    const QString current = currentDir();
    // Installing the version already current does nothing, so the removal of the target below
    // never deletes the running folder.
    if (!current.isEmpty() && current == QFileInfo(target).canonicalFilePath()) return;

    // E.g. version 1.3.0 unpacks into <root>/.app-1.3.0.partial, a name removeStale treats as a
    // leftover.
    const QString partial = _root + QStringLiteral("/.") + versionPrefix + version + partialSuffix;
    // A leftover of an interrupted attempt goes first, since extract refuses an existing folder.
    FileTree::removeWithoutFollowing(partial);
    PackageExtractor::extract(fd, partial);

    const QFileInfo program(partial + QLatin1Char('/') + _programName);
    // The program must be a real executable file, not a link, before the version can become
    // current.
    if (!program.isFile() || program.isSymLink() || !program.isExecutable()) {
        FileTree::removeWithoutFollowing(partial);
        throw UpdaterError(QStringLiteral("The update package does not contain the program ") +
                           _programName);
    }
    // A folder (or link) of this version left by an earlier, unfinished attempt is not in use.
    FileTree::removeWithoutFollowing(target);
    if (std::rename(QFile::encodeName(partial).constData(),
                    QFile::encodeName(target).constData()) != 0) {
        const QString why = systemError();
        FileTree::removeWithoutFollowing(partial);
        throw UpdaterError(QStringLiteral("The update could not be installed: ") + why);
    }
    // `current` changes only once the version folder is complete, so any earlier failure leaves
    // the running version in place.
    _switchCurrent(versionPrefix + version);
}

void Installation::_switchCurrent(const QString& folderName) const {
    // A stale temporary link from a failed switch is unlinked first, since symlink fails on an
    // existing name.
    const QByteArray temp = QFile::encodeName(_root + QStringLiteral("/.current.new"));
    ::unlink(temp.constData());
    // A relative link keeps working when the whole installation is moved.
    if (::symlink(QFile::encodeName(folderName).constData(), temp.constData()) != 0)
        throw UpdaterError(QStringLiteral("The update could not be installed: ") + systemError());
    // Renaming over the existing link replaces it in one step, where creating the link at
    // `current` directly would fail on the existing name.
    if (std::rename(temp.constData(), QFile::encodeName(currentLink()).constData()) != 0) {
        const QString why = systemError();
        ::unlink(temp.constData());
        throw UpdaterError(QStringLiteral("The update could not be installed: ") + why);
    }
}

void Installation::removeStale(const QString& keepDir) const {
    const QString current = currentDir();
    const QString keep = QFileInfo(keepDir).canonicalFilePath();
    const QDir root(_root);
    const auto entries =
        root.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        const bool version = name.startsWith(versionPrefix);
        const bool leftover =
            name.startsWith(QLatin1Char('.') + versionPrefix) && name.endsWith(partialSuffix);
        if (!version && !leftover) continue;
        const QString path = entry.absoluteFilePath();
        if (path == current || path == keep || entry.canonicalFilePath() == current ||
            entry.canonicalFilePath() == keep)
            continue;
        FileTree::removeWithoutFollowing(path);
    }
    FileTree::removeWithoutFollowing(packagesDir());
}

}  // namespace dunap::updater

#pragma once

#include <QString>
#include <optional>

namespace dunap::updater {

// An installed copy of the program on Linux:
//
//   <root>/current -> app-<version>     the link the launcher starts through
//   <root>/app-<version>/<program>      one folder per installed version, with its data folder
//   <root>/packages/                    downloaded release archives
//
// Updating unpacks into a new version folder and swaps `current` in one rename, so a start
// sees either the old or the new version, never a mix. The running version's folder stays
// until the next start has cleaned it up.
class Installation {
  public:
    Installation(QString root, QString programName);

    // The installation the program at `programPath` runs from, or none (a build folder).
    static std::optional<Installation> locate(const QString& programPath);

    const QString& root() const { return _root; }
    const QString& programName() const { return _programName; }
    QString currentLink() const;
    // The version folder `current` points to (canonical), or empty.
    QString currentDir() const;
    QString packagesDir() const;
    QString versionDir(const QString& version) const;
    // The program as a restart starts it: through the `current` link.
    QString programPath() const;

    // Unpacks the verified archive into the version's folder and points `current` at it.
    // Does nothing more than that when `current` already points there. Throws UpdaterError;
    // on failure `current` is unchanged. Blocking; safe on a worker thread.
    void install(const QString& archivePath, const QString& version) const;
    // The same from the archive open as `fd` (the descriptor its check read).
    void install(int fd, const QString& version) const;

    // Removes version folders other than the current one and `keepDir`, leftovers of
    // interrupted installs and downloaded packages. Nothing is removed through a link.
    void removeStale(const QString& keepDir) const;

  private:
    void _switchCurrent(const QString& folderName) const;

    QString _root;
    QString _programName;
};

}  // namespace dunap::updater

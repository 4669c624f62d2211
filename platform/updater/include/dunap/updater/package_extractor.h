#pragma once

#include <QString>

namespace dunap::updater::PackageExtractor {

// Unpacks a release archive (tar, optionally compressed, or zip) into `targetDir`, which
// must not exist yet. Refuses the whole package (throws UpdaterError, and removes what it
// had written) when an entry has an absolute path or "..", is a link that leads outside the
// target, or is anything but a file, a folder or a link. Blocking; safe on a worker thread.
void extract(const QString& archivePath, const QString& targetDir);
// The same from the archive open as `fd` (read from its start; not closed), so a package
// checked through that descriptor is the one unpacked.
void extract(int fd, const QString& targetDir);

}  // namespace dunap::updater::PackageExtractor

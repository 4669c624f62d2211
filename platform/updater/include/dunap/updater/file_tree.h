#pragma once

#include <QString>

namespace dunap::updater::FileTree {

// Removes `path` and, when it is a real folder, everything below it, without ever following
// a symbolic link: a link (at `path` or anywhere below) is removed itself, never what it
// points to. True when nothing is left at `path` (also when nothing was there).
bool removeWithoutFollowing(const QString& path);

}  // namespace dunap::updater::FileTree

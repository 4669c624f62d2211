/*
 * Builds asset paths from a root folder. The root is a test override when one is set, otherwise
 * the folder of the binary holding this code, found through dladdr on Linux, otherwise the working
 * directory.
 */
#include "core/utils/assets.h"

#include <QDir>
#include <QFileInfo>

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace {
QString& overrideDir() {
    static QString dir;
    return dir;
}

QString libraryDir() {
#if defined(__linux__)
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&libraryDir), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
#endif
    return QDir::currentPath();
}
}  // namespace

namespace Assets {

QString rootDir() {
    if (!overrideDir().isEmpty()) return overrideDir();
    // Computed on the first call only; after that, only the override can change the result.
    static const QString dir = libraryDir();
    return dir;
}

void setRootDirForTesting(const QString& dir) {
    overrideDir() = dir;
}

QString path(const QString& relative) {
    return rootDir() + QLatin1Char('/') + relative;
}

}  // namespace Assets

/*
 * Resolves the platform's writable per-application data folder and creates it when absent. An
 * empty result means there is no location or mkpath failed.
 */
#include "core/utils/app_paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace AppPaths {

QString dataDir() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty()) return {};
    if (!QDir(dir).exists()) {
        if (!QDir().mkpath(dir)) return {};
        QFile::setPermissions(
            dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return dir;
}

}  // namespace AppPaths

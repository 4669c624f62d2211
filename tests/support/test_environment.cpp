#include "support/test_environment.h"

#include <QDir>
#include <cstdlib>

namespace {
QTemporaryDir*& dir() {
    static QTemporaryDir* d = nullptr;
    return d;
}
}  // namespace

namespace TestEnvironment {

void isolate() {
    if (dir()) return;
    dir() = new QTemporaryDir();
    const QString r = dir()->path();
    const auto set = [&](const char* name, const QString& sub) {
        QDir().mkpath(r + sub);
        qputenv(name, (r + sub).toLocal8Bit());
    };
    set("HOME", QStringLiteral("/home"));
    set("XDG_DATA_HOME", QStringLiteral("/home/.local/share"));
    set("XDG_CONFIG_HOME", QStringLiteral("/home/.config"));
    set("XDG_CACHE_HOME", QStringLiteral("/home/.cache"));
    set("XDG_RUNTIME_DIR", QStringLiteral("/run"));
    QFile::setPermissions(r + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("DUNAP_SECRET_STORE", "memory");
}

QString root() {
    return dir() ? dir()->path() : QString();
}

}  // namespace TestEnvironment

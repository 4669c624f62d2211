/*
 * Builds a throwaway profile for the test process. isolate() creates one temporary folder per
 * process, held through a function-local static pointer. It exports the variables from
 * profileUnder() into the environment, and registers removal of the folder at exit. root() reports
 * that folder's path, or an empty string before isolate().
 */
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

QList<QPair<QByteArray, QString>> profileUnder(const QString& root) {
    QList<QPair<QByteArray, QString>> variables;
    const auto folder = [&](const char* name, const QString& sub) {
        QDir().mkpath(root + sub);
        variables.append({QByteArray(name), root + sub});
    };
    folder("HOME", QStringLiteral("/home"));
    folder("XDG_DATA_HOME", QStringLiteral("/home/.local/share"));
    folder("XDG_CONFIG_HOME", QStringLiteral("/home/.config"));
    folder("XDG_CACHE_HOME", QStringLiteral("/home/.cache"));
    folder("XDG_RUNTIME_DIR", QStringLiteral("/run"));
    // Owner-only access, as the XDG base directory rules require of XDG_RUNTIME_DIR.
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    variables.append({QByteArrayLiteral("DUNAP_SECRET_STORE"), QStringLiteral("memory")});
    return variables;
}

void isolate() {
    // A second call keeps the first profile and its environment.
    if (dir()) return;
    dir() = new QTemporaryDir();
    // Removed when the test program ends, so runs leave no profiles behind.
    std::atexit([] {
        delete dir();
        dir() = nullptr;
    });
    for (const auto& [name, value] : profileUnder(dir()->path()))
        qputenv(name.constData(), value.toLocal8Bit());
}

QString root() {
    return dir() ? dir()->path() : QString();
}

}  // namespace TestEnvironment

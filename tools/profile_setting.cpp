// Run-command helper: writes one text setting into a profile's settings store, so a local run
// can point the client at the demo back-end without touching the user's own profile.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "core/storage/settings_store.h"
#include "core/utils/errors.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: profile_setting <settings.sqlite3> <key> <value>\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(QFileInfo(path).absolutePath());
    try {
        auto store = SettingsStore::open(path);
        return store->setString(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3])) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "profile_setting: %s\n", e.what());
        return 1;
    }
}

#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QWidget>
#include <vector>

#include "core/utils/app_paths.h"
#include "dunap/app_entry.h"

// Plays the host: owns the window, hands the entry point the arguments and records what the
// application asks of it.
class StartupHarness {
  public:
    QWidget window;
    QList<int> exitCodes;

    StartupHarness() {
        // The names the entry point sets itself, so the data folder is known beforehand.
        QCoreApplication::setOrganizationName(QString());
        QCoreApplication::setApplicationName(QStringLiteral("dunap"));
    }

    void start(const QStringList& args) {
        _utf8.clear();
        _argv.clear();
        for (const QString& a : args) _utf8.push_back(a.toUtf8());
        for (const QByteArray& a : _utf8) _argv.push_back(a.constData());
        DunapHostContext context{};
        context.argc = static_cast<int>(_argv.size());
        context.argv = _argv.data();
        context.window = &window;
        context.host = this;
        context.requestExit = [](void* host, int code) {
            static_cast<StartupHarness*>(host)->exitCodes << code;
        };
        dunap_app_main(&context);
    }

    static QString dataDir() { return AppPaths::dataDir(); }
    static QString crashLogPath() { return dataDir() + QStringLiteral("/dunap_crash.log"); }

    static QString crashLog() {
        QFile file(crashLogPath());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll());
    }

    static void writeCrashLog(const QByteArray& text) {
        QFile file(crashLogPath());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text);
    }

    static const QString& cleanLog() {
        static const QString text = QStringLiteral(
            "Step 1: start main\n"
            "Step 2: StorageService initialized\n"
            "Step 3: AppLocalizations initialized\n"
            "Step 4: Services initialized\n"
            "Step 5: APIs initialized\n"
            "Step 6: runApp executed\n");
        return text;
    }

  private:
    std::vector<QByteArray> _utf8;
    std::vector<const char*> _argv;
};

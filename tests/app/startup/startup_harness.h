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

    static constexpr int stepCount = 6;

    // The length of the step lines that open `log`: "Step N: " and a text, N from 1 to
    // stepCount, each once and in order with nothing between; -1 when the log does not open so.
    static qsizetype stepsLength(const QString& log) {
        qsizetype pos = 0;
        for (int n = 1; n <= stepCount; ++n) {
            const QString head = QStringLiteral("Step %1: ").arg(n);
            if (!QStringView(log).mid(pos).startsWith(head)) return -1;
            const qsizetype end = log.indexOf(QLatin1Char('\n'), pos);
            if (end < 0 || end == pos + head.size()) return -1;
            pos = end + 1;
        }
        return pos;
    }
    // A start-up that went through: the step lines and nothing else.
    static bool isCleanLog(const QString& log) { return stepsLength(log) == log.size(); }

  private:
    std::vector<QByteArray> _utf8;
    std::vector<const char*> _argv;
};

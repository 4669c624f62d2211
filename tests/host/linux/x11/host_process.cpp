#include "host_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "support/test_environment.h"

HostProcess::HostProcess(QString program, QStringList arguments)
    : _program(std::move(program)), _arguments(std::move(arguments)) {
    _environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : TestEnvironment::profileUnder(_profile.path()))
        _environment.insert(QString::fromLatin1(name), value);
    _environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DUNAP_X11_DISPLAY"));
    _environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Nothing leaves this machine: the update feed points at a closed loopback port.
    _environment.insert(QStringLiteral("DUNAP_UPDATE_URL"),
                        _closedPort.url(QStringLiteral("/feed")));
    _environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    _environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
    // No session bus: an address where nothing listens, so D-Bus gives up at once instead of
    // forking a child to launch a bus (a child forked from the sanitized program can hang on a
    // sanitizer lock that another thread held at the fork, and a bus it started would stay).
    _environment.insert(
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        QStringLiteral("unix:path=") + _profile.path() + QStringLiteral("/run/bus"));
    // Qt keeps no frame pointers: only the slow unwinder gives the stacks through it that
    // tests/lsan.supp's line for Qt D-Bus's thread at exit matches.
    const QString sanitizer = _environment.value(QStringLiteral("ASAN_OPTIONS"));
    if (!sanitizer.isEmpty())
        _environment.insert(QStringLiteral("ASAN_OPTIONS"),
                            sanitizer + QStringLiteral(":fast_unwind_on_malloc=0"));
}

HostProcess::~HostProcess() {
    if (_process.state() == QProcess::NotRunning) return;
    _process.terminate();
    if (!_process.waitForFinished(2000)) {
        _process.kill();
        _process.waitForFinished(2000);
    }
}

bool HostProcess::start() {
    _process.setProcessEnvironment(_environment);
    if (!_workingDirectory.isEmpty()) _process.setWorkingDirectory(_workingDirectory);
    _process.start(_program, _arguments);
    return _process.waitForStarted(5000);
}

void HostProcess::read() {
    _stdout += QString::fromUtf8(_process.readAllStandardOutput());
    _stderr += QString::fromUtf8(_process.readAllStandardError());
}

QStringList HostProcess::lines() {
    read();
    return _stdout.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int HostProcess::count(const QString& line) {
    return static_cast<int>(lines().count(line));
}

bool HostProcess::waitForLine(const QString& line, int timeoutMs, int times) {
    QElapsedTimer timer;
    timer.start();
    while (count(line) < times) {
        if (timer.elapsed() > timeoutMs) return false;
        if (_process.state() == QProcess::NotRunning) {
            read();
            return count(line) >= times;
        }
        _process.waitForReadyRead(20);
    }
    return true;
}

bool HostProcess::waitForExit(int timeoutMs) {
    const bool done =
        _process.state() == QProcess::NotRunning || _process.waitForFinished(timeoutMs);
    read();
    return done;
}

QString HostProcess::errorOutput() {
    read();
    return _stderr;
}

QString HostProcess::transcript() {
    read();
    return QStringLiteral("--- stdout\n") + _stdout + QStringLiteral("--- stderr\n") + _stderr;
}

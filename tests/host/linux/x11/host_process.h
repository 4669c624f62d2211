#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include "support/closed_port.h"

// One run of a host program with a profile of its own (HOME and the XDG folders in a fresh
// temporary folder, the in-memory secret store, no session bus) on the test display. Collects
// the lines it prints; stopped by its process id when the test is done with it.
class HostProcess {
  public:
    explicit HostProcess(QString program, QStringList arguments = {});
    ~HostProcess();

    QProcessEnvironment& environment() { return _environment; }
    QString profileRoot() const { return _profile.path(); }
    QString dataHome() const { return _profile.path() + QStringLiteral("/home/.local/share"); }
    void setWorkingDirectory(const QString& dir) { _workingDirectory = dir; }

    bool start();
    // Waits until the program has printed `line` (a whole line) `times` times.
    bool waitForLine(const QString& line, int timeoutMs = 30000, int times = 1);
    int count(const QString& line);
    QStringList lines();
    bool waitForExit(int timeoutMs = 30000);
    int exitCode() const { return _process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return _process.exitStatus(); }
    qint64 pid() const { return _process.processId(); }
    QString errorOutput();
    // Everything printed so far, for failure messages.
    QString transcript();

  private:
    void read();

    QString _program;
    QStringList _arguments;
    QString _workingDirectory;
    QTemporaryDir _profile;
    ClosedLoopbackPort _closedPort;
    QProcessEnvironment _environment;
    QProcess _process;
    QString _stdout;
    QString _stderr;
};

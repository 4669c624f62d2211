#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>

// The longest the UI thread went without turning its event loop while the monitor lived: a
// picture decoded or a body read on the UI thread shows here as one long gap.
class StallMonitor : public QObject {
  public:
    explicit StallMonitor(std::chrono::milliseconds tick = std::chrono::milliseconds(5)) {
        _clock.start();
        _timer.setTimerType(Qt::PreciseTimer);
        connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.elapsed();
            _longest = std::max(_longest, now - _last);
            _last = now;
        });
        _timer.start(tick);
    }
    qint64 longestMs() const { return std::max(_longest, _clock.elapsed() - _last); }

  private:
    QElapsedTimer _clock;
    QTimer _timer;
    qint64 _last = 0;
    qint64 _longest = 0;
};

// The process's peak resident memory since the last reset, from the kernel's own count.
namespace PeakMemory {
inline qint64 statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}
// Starts a new peak from the current resident size; false when the kernel does not allow it.
inline bool reset() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}
inline qint64 residentKb() {
    return statusKb("VmRSS:");
}
inline qint64 peakKb() {
    return statusKb("VmHWM:");
}

// Runs `work` and yields how far the peak rose above the resident size before it, in MiB.
template <typename Work>
qint64 riseMiB(Work&& work) {
    reset();
    const qint64 before = residentKb();
    work();
    return (peakKb() - before) / 1024;
}
}  // namespace PeakMemory

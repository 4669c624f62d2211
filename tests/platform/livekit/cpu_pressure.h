#pragma once

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <atomic>
#include <thread>
#include <vector>

// A machine short of processor, for this process: every thread of it (and each one it starts
// later, which inherit the mask) on one CPU, shared with `spinners` threads that never rest.
// Other processes started meanwhile can be put on cpu() as well (taskset -c).
class CpuPressure {
  public:
    explicit CpuPressure(int spinners) {
        sched_getaffinity(0, sizeof(_before), &_before);
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &_before)) _cpu = i;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(_cpu, &one);
        pinAll(one);
        for (int i = 0; i < spinners; ++i)
            _spinners.emplace_back([this] {
                while (!_stop.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~CpuPressure() {
        _stop = true;
        for (auto& t : _spinners) t.join();
        pinAll(_before);
    }
    CpuPressure(const CpuPressure&) = delete;
    CpuPressure& operator=(const CpuPressure&) = delete;
    int cpu() const { return _cpu; }

  private:
    static void pinAll(const cpu_set_t& set) {
        for (const QString& task :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            sched_setaffinity(pid_t(task.toInt()), sizeof(set), &set);
    }
    cpu_set_t _before{};
    int _cpu = 0;
    std::atomic<bool> _stop{false};
    std::vector<std::thread> _spinners;
};

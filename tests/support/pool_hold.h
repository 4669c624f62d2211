#pragma once

#include <QSemaphore>
#include <QThreadPool>
#include <memory>

// Holds every thread of a pool until released, so work started on it meanwhile waits in its
// queue: a test then does what must come first, however the machine schedules the threads.
// The semaphores belong to the holders too: one woken late, after this object is gone, still
// finds them (on a test's stack it would wait on freed memory for ever, and the pool's wait at
// the program's end with it).
class PoolHold {
  public:
    explicit PoolHold(QThreadPool* pool = QThreadPool::globalInstance())
        : _count(pool->maxThreadCount()) {
        for (int i = 0; i < _count; ++i)
            pool->start([gate = _gate] {
                gate->held.release();
                gate->open.acquire();
                gate->done.release();
            });
        _gate->held.acquire(_count);
    }
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;
    ~PoolHold() { release(); }

    void release() {
        if (std::exchange(_released, true)) return;
        _gate->open.release(_count);
    }
    // Released, and every holder has given its thread back (a limit only against a hang).
    bool releaseAndWait(int timeoutMs = 300000) {
        release();
        return _gate->done.tryAcquire(_count, timeoutMs);
    }

  private:
    struct Gate {
        QSemaphore held, open, done;
    };
    std::shared_ptr<Gate> _gate = std::make_shared<Gate>();
    int _count;
    bool _released = false;
};

#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// Runs `refresh` once at the next event-loop turn however often it is requested meanwhile:
// holders notify on every change (each speaking change), a screen rebuilds once per turn.
class CoalescedRefresh {
  public:
    CoalescedRefresh(QObject* owner, std::function<void()> refresh)
        : _owner(owner), _refresh(std::move(refresh)) {}
    void request() {
        if (_queued) return;
        _queued = true;
        QTimer::singleShot(0, _owner, [this] {
            _queued = false;
            _refresh();
        });
    }

  private:
    QObject* _owner;
    std::function<void()> _refresh;
    bool _queued = false;
};

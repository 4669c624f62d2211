#pragma once

#include <QColor>
#include <QObject>
#include <QTimer>
#include <functional>

namespace ShellPaint {
// The colour `t` of the way from `a` to `b` (0..1), for animated colour changes.
inline QColor blend(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}
}  // namespace ShellPaint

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

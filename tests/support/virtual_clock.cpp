/*
 * Drives every timer made through singleShot() from test code. Pending callbacks sit in a multimap
 * keyed by due time, so equal due times fire in the order they were scheduled. A heap flag shared
 * with each returned VirtualTimer tells whether the entry is still pending. The clock clears the
 * flag when it fires or cancels the entry. The handle deletes the flag when it is destroyed.
 */
#include "support/virtual_clock.h"

#include <QEventLoop>

class VirtualTimer : public Clock::Timer {
  public:
    VirtualTimer(VirtualClock* clock, quint64 id, bool* alive)
        : _clock(clock), _id(id), _alive(alive) {}
    ~VirtualTimer() override {
        // Destroying a still-pending handle removes its entry, so a dropped handle also cancels
        // its callback.
        if (*_alive) _clock->cancel(_id);
        delete _alive;
    }
    bool isActive() const override { return *_alive; }

  private:
    VirtualClock* _clock;
    quint64 _id;
    bool* _alive;
};

VirtualClock::VirtualClock()
    : _now(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {
    Clock::setSystemForTesting(this);
}

VirtualClock::~VirtualClock() {
    // Timers that outlive the clock (in a frame resumed later) must not reach back into it.
    for (auto& entry : _timers) *entry.second.second.alive = false;
    Clock::setSystemForTesting(nullptr);
}

std::unique_ptr<Clock::Timer> VirtualClock::singleShot(Duration delay,
                                                       std::function<void()> callback) {
    const quint64 id = _nextId++;
    bool* alive = new bool(true);
    _timers.emplace(_now + delay, std::make_pair(id, Entry{std::move(callback), alive}));
    return std::make_unique<VirtualTimer>(this, id, alive);
}

void VirtualClock::cancel(quint64 id) {
    // Linear search: ids are not indexed, only due times.
    for (auto it = _timers.begin(); it != _timers.end(); ++it) {
        if (it->second.first == id) {
            *it->second.second.alive = false;
            _timers.erase(it);
            return;
        }
    }
}

void VirtualClock::advance(Duration by) {
    const auto until = _now + by;
    // Work already queued runs before any timer fires.
    QCoreApplication::processEvents();
    while (!_timers.empty() && _timers.begin()->first <= until) {
        auto node = _timers.extract(_timers.begin());
        // The callback sees now() equal to its own due time. Its flag is already cleared, so
        // isActive() is false inside it. A timer it schedules that falls due within `until` fires
        // in this same advance(). Example: at T, a 500 ms timer under advance(1s) runs at T+500ms,
        // then now() is T+1s.
        _now = node.key();
        *node.mapped().second.alive = false;
        node.mapped().second.callback();
        // Several passes let queued follow-ups of the callback run, including ones they queue
        // themselves.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    _now = until;
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

qint64 VirtualClock::nextDueInMs() const {
    if (_timers.empty()) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(_timers.begin()->first - _now)
        .count();
}

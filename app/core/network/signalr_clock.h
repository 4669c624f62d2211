#pragma once

#include <signalr/clock.h>

#include "core/utils/clock.h"

// The hub client's clock backed by the application's, so the hub's keep-alive, server
// timeout and reconnect schedule run on the same (in tests: virtual) time as everything else.
class SignalRClock final : public signalr::Clock {
  public:
    explicit SignalRClock(::Clock& clock) : _clock(clock) {}

    qint64 nowMs() const override;
    std::unique_ptr<signalr::ClockTimer> createTimer() override;

  private:
    ::Clock& _clock;
};

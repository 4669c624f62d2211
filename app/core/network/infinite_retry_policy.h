#pragma once

#include "core/network/hub_connection.h"

// Reconnect after 0, 1, 2, 5, 10, 15 and 30 seconds, then every 30 seconds; never gives up.
class InfiniteRetryPolicy : public HubRetryPolicy {
  public:
    std::optional<int> nextRetryDelayInMilliseconds(const HubRetryContext& context) const override {
        static constexpr int delays[] = {0, 1000, 2000, 5000, 10000, 15000, 30000};
        const int n = context.previousRetryCount;
        return n >= 0 && n < 7 ? delays[n] : 30000;
    }
};

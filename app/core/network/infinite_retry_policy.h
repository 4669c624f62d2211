#pragma once

#include <functional>

#include "core/network/hub_connection.h"

// Reconnect after 0, 1, 2, 5, 10, 15 and 30 seconds, then every 30 seconds; never gives up.
// An attempt the hub refused for its token is reported, so the session can be renewed (or
// found ended) instead of being refused again every 30 seconds.
class InfiniteRetryPolicy : public HubRetryPolicy {
  public:
    InfiniteRetryPolicy() = default;
    explicit InfiniteRetryPolicy(std::function<void()> onTokenRefused)
        : _onTokenRefused(std::move(onTokenRefused)) {}

    std::optional<int> nextRetryDelayInMilliseconds(const HubRetryContext& context) const override {
        static constexpr int delays[] = {0, 1000, 2000, 5000, 10000, 15000, 30000};
        if (context.status == 401 && _onTokenRefused) _onTokenRefused();
        const int n = context.previousRetryCount;
        return n >= 0 && n < 7 ? delays[n] : 30000;
    }

  private:
    std::function<void()> _onTokenRefused;
};

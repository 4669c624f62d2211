#pragma once

#include <QtGlobal>
#include <optional>

#include "signalr/hub_exception.h"

namespace signalr {

struct RetryContext {
    // Attempts already made since the connection was lost.
    qint64 previousRetryCount = 0;
    // Time spent reconnecting so far.
    qint64 elapsedMilliseconds = 0;
    // Why the connection was lost, or why the previous attempt failed.
    HubException retryReason{QString()};
};

// Decides the automatic reconnect schedule. No delay means: give up and close.
class RetryPolicy {
  public:
    virtual ~RetryPolicy() = default;
    virtual std::optional<qint64> nextRetryDelayInMilliseconds(
        const RetryContext& retryContext) = 0;
};

}  // namespace signalr

/*
 * Disposal marks the listener disposed and blocks its Qt signals; it completes at once.
 */
#include "livekit/room_listener.h"

namespace livekit {

QCoro::Task<void> RoomListener::dispose() {
    _disposed = true;
    blockSignals(true);
    co_return;
}

}  // namespace livekit

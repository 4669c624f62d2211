/*
 * Holds the process-wide messenger pointer, null until setMessenger stores one; it never deletes
 * it.
 */
#include "core/services/host_messenger.h"

namespace {
dunap::engine::BinaryMessenger* current = nullptr;
}

namespace HostMessenger {
dunap::engine::BinaryMessenger* messenger() {
    return current;
}
void setMessenger(dunap::engine::BinaryMessenger* messenger) {
    current = messenger;
}
}  // namespace HostMessenger

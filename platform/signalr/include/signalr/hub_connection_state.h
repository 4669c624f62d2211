/*
 * Connection states of a hub connection, with their printable names.
 */
#pragma once

#include <QString>

namespace signalr {

enum class HubConnectionState { Disconnected, Connecting, Connected, Disconnecting, Reconnecting };

QString stateName(HubConnectionState state);

}  // namespace signalr

/*
 * Defines the lcSignalR logging category, which logs Info and above by default, and maps each
 * HubConnectionState value to a readable name.
 */
#include "signalr/hub_connection_state.h"

#include "signalr_log.h"

Q_LOGGING_CATEGORY(lcSignalR, "signalr", QtInfoMsg)

namespace signalr {

QString stateName(HubConnectionState state) {
    switch (state) {
        case HubConnectionState::Disconnected:
            return QStringLiteral("Disconnected");
        case HubConnectionState::Connecting:
            return QStringLiteral("Connecting");
        case HubConnectionState::Connected:
            return QStringLiteral("Connected");
        case HubConnectionState::Disconnecting:
            return QStringLiteral("Disconnecting");
        case HubConnectionState::Reconnecting:
            return QStringLiteral("Reconnecting");
    }
    // Reached only for a value outside the listed enumerators, which yields an empty string.
    return QString();
}

}  // namespace signalr

#include "features/direct_messages/screens/dm_presence.h"

#include "core/network/signalr_service.h"
#include "features/user/state/user_provider.h"

DmPresence DmPresence::of(const UserProvider& users, const SignalRService& signalR,
                          const QString& userId) {
    DmPresence presence;
    presence.online = users.isUserOnline(userId) || signalR.isUserOnline(userId);
    presence.status = users.getUserStatus(userId);
    if (presence.status == QLatin1String("offline"))
        presence.status = signalR.getUserStatus(userId);
    return presence;
}

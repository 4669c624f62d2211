#pragma once

#include <QString>
#include <optional>

#include "core/utils/ids.h"
#include "features/server/data/server_detail_dto.h"

// The rights the server dialogs and menus gate their entries on.
namespace ServerRights {

// Owner by record, or by the signed-in user's id against the server's owner (ignoring case).
inline bool isOwner(const ServerDetailDto& d, const std::optional<QString>& userId) {
    return d.permissions.isOwner ||
           (userId && !userId->isEmpty() && ids::equalsIgnoreCase(*userId, d.server.ownerId));
}

inline bool canInvite(const ServerDetailDto& d, const std::optional<QString>& userId = {}) {
    return isOwner(d, userId) || d.permissions.canInviteMembers || d.permissions.canManageServer;
}

// The back-end decides for real; creating channels counts as managing them here.
inline bool canManageChannels(const ServerDetailDto& d) {
    return d.permissions.isOwner || d.permissions.canManageServer || d.permissions.canCreateChannel;
}

inline bool canKick(const ServerDetailDto& d) {
    return d.permissions.isOwner || d.permissions.canKickMembers || d.permissions.canManageServer;
}

}  // namespace ServerRights

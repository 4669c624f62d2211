/*
 * Picks the avatar file id for the account tab by walking four sources in a fixed order, returning
 * the first of the first three that is set and non-empty, and otherwise the avatar id of the
 * selected server's member whose user id matches the session user's.
 */
#include "features/settings/screens/account_avatar.h"

#include "core/utils/ids.h"

namespace {
// An empty id counts as absent, so the next source is tried; only a set, non-empty id stops the
// search.
bool present(const std::optional<QString>& id) {
    return id && !id->isEmpty();
}
}  // namespace

std::optional<QString> accountAvatarFileId(const std::optional<UserProfileDto>& profile,
                                           const std::optional<AuthUserDto>& user,
                                           const std::optional<QString>& stored,
                                           const ServerDetailDto* selectedServer) {
    if (profile && present(profile->avatarFileId)) return profile->avatarFileId;
    if (user && present(user->avatarFileId())) return user->avatarFileId();
    if (present(stored)) return stored;
    if (!selectedServer) return std::nullopt;
    const QString me = user ? user->id() : QString();
    // The first matching member wins, and its avatar id is returned as it is, even when unset or
    // empty.
    for (const ServerMemberDto& member : selectedServer->members)
        if (ids::equalsIgnoreCase(member.userId, me)) return member.avatarFileId;
    return std::nullopt;
}

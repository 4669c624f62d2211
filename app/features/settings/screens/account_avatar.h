#pragma once

#include <QString>
#include <optional>

#include "features/auth/data/auth_user_dto.h"
#include "features/server/data/server_detail_dto.h"
#include "features/user/data/user_profile_dto.h"

// The avatar file id the account tab shows: the profile's, else the session user's, else the
// stored one, else the one of the user's own member entry in the selected server (user ids
// compared ignoring case), which may be none.
std::optional<QString> accountAvatarFileId(const std::optional<UserProfileDto>& profile,
                                           const std::optional<AuthUserDto>& user,
                                           const std::optional<QString>& stored,
                                           const ServerDetailDto* selectedServer);

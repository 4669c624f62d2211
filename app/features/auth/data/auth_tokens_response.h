#pragma once

#include <QJsonObject>
#include <QString>

#include "features/auth/data/auth_user_dto.h"

// The reply of every call that signs in.
struct AuthTokensResponse {
    QString accessToken;
    QString refreshToken;
    AuthUserDto user;

    // Throws when "user" is present and not an object; a missing user reads as an empty one.
    static AuthTokensResponse fromJson(const QJsonObject& json);
};

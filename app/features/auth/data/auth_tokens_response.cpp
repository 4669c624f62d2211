/*
 * Builds the tokens and user from a sign-in reply object. An absent or null "user" becomes an
 * empty object, so AuthUserDto::fromJson runs on it all the same.
 */
#include "features/auth/data/auth_tokens_response.h"

#include "core/utils/errors.h"
#include "core/utils/json_text.h"

AuthTokensResponse AuthTokensResponse::fromJson(const QJsonObject& json) {
    const QJsonValue user = json.value(QLatin1String("user"));
    if (!user.isUndefined() && !user.isNull() && !user.isObject())
        throw AppException(QStringLiteral("Invalid sign-in response"));
    return {jsonText(json.value(QLatin1String("accessToken"))),
            jsonText(json.value(QLatin1String("refreshToken"))),
            AuthUserDto::fromJson(user.toObject())};
}

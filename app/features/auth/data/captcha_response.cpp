/*
 * Parses the captcha reply into its id and image. "expiresInSeconds" is only type-checked and
 * never stored; an absent or null value passes.
 */
#include "features/auth/data/captcha_response.h"

#include "core/utils/errors.h"
#include "core/utils/json_text.h"

CaptchaResponse CaptchaResponse::fromJson(const QJsonObject& json) {
    const QJsonValue expires = json.value(QLatin1String("expiresInSeconds"));
    if (!expires.isUndefined() && !expires.isNull() && !expires.isDouble())
        throw AppException(QStringLiteral("Invalid captcha response"));
    return {jsonText(json.value(QLatin1String("captchaId"))),
            jsonText(json.value(QLatin1String("captchaImage")))};
}

/*
 * Reads the reset-code reply: the message as text and devCode as optional text.
 */
#include "features/auth/data/forgot_password_response.h"

#include "core/utils/json_text.h"

ForgotPasswordResponse ForgotPasswordResponse::fromJson(const QJsonObject& json) {
    return {jsonText(json.value(QLatin1String("message"))),
            optionalJsonText(json.value(QLatin1String("devCode")))};
}

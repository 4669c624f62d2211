/*
 * Reads the send-code reply the same way: a text message and an optional devCode.
 */
#include "features/auth/data/send_otp_response.h"

#include "core/utils/json_text.h"

SendOtpResponse SendOtpResponse::fromJson(const QJsonObject& json) {
    return {jsonText(json.value(QLatin1String("message"))),
            optionalJsonText(json.value(QLatin1String("devCode")))};
}

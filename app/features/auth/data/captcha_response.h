#pragma once

#include <QJsonObject>
#include <QString>

// The reply of the captcha call.
struct CaptchaResponse {
    QString captchaId;
    QString captchaImage;  // base64, optionally behind a data-URL prefix

    // Throws when "expiresInSeconds" is present and not a number.
    static CaptchaResponse fromJson(const QJsonObject& json);
};

#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The reply of the send-code call.
struct SendOtpResponse {
    QString message;
    std::optional<QString> devCode;  // the code itself, from a back-end in development mode

    static SendOtpResponse fromJson(const QJsonObject& json);
};

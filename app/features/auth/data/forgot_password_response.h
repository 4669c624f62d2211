#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The reply of the reset-code call.
struct ForgotPasswordResponse {
    QString message;
    std::optional<QString> devCode;  // the code itself, from a back-end in development mode

    static ForgotPasswordResponse fromJson(const QJsonObject& json);
};

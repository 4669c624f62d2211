#pragma once

#include <QJsonObject>
#include <QString>

// A shareable invite link of a server; its address ends in `code`.
struct ServerInviteLinkDto {
    QString id;
    QString code;
    bool isPermanent = false;
    int usesCount = 0;
    bool isRevoked = false;
    bool isValid = true;

    // Throws when "usesCount" holds something other than a number.
    static ServerInviteLinkDto fromJson(const QJsonObject& json);
};

#pragma once

#include <QJsonObject>
#include <QString>

// A pending invitation of the signed-in user to a server.
struct ServerInvitationDto {
    QString id;
    QString serverId;
    QString serverName;
    QString inviterUsername;

    static ServerInvitationDto fromJson(const QJsonObject& json);
};

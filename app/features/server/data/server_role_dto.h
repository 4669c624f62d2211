#pragma once

#include <QJsonObject>
#include <QString>

#include "core/utils/ordered_json.h"

// A role of a server. A role sent without a colour gets the neutral grey.
struct ServerRoleDto {
    static inline const QString defaultColor = QStringLiteral("#94a3b8");

    QString id;
    QString serverId;
    QString name;
    QString color = defaultColor;
    int position = 0;
    qint64 permissions = 0;  // the back-end's permission bits, unchanged
    bool isDefault = false;
    int memberCount = 0;

    // Throws when "position", "permissions" or "memberCount" holds something other than a number.
    static ServerRoleDto fromJson(const QJsonObject& json);
    OrderedJson toJson() const;
    bool operator==(const ServerRoleDto&) const = default;
};

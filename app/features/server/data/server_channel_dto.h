#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/utils/ordered_json.h"
#include "features/server/data/server_channel_type.h"

// Who may see and write in a channel. Public channels are open to every member; a private one
// only to its reader roles, and only its writer roles may post (or speak).
struct ChannelAccess {
    bool isPublic = true;
    QStringList readerRoleIds;
    QStringList writerRoleIds;
    bool operator==(const ChannelAccess&) const = default;
};

// One channel of a server. Deleted channels stay listed; `canWrite` says whether the signed-in
// user may post in it.
struct ServerChannelDto {
    QString id;
    QString serverId;
    std::optional<QString> categoryId;
    QString name;
    std::optional<QString> topic;
    ServerChannelType type;
    int position = 0;
    bool isNsfw = false;
    int slowModeInterval = 0;
    std::optional<int> userLimit;
    std::optional<int> bitrate;
    bool isDeleted = false;
    bool canWrite = true;
    QDateTime createdAt;
    // Present when the reply carried the channel's permissions ("isPublic" and the role lists).
    std::optional<ChannelAccess> access;

    // Throws when "type", "position", "slowModeInterval", "userLimit" or "bitrate" holds
    // something other than a number.
    static ServerChannelDto fromJson(const QJsonObject& json);
    OrderedJson toJson() const;
    bool operator==(const ServerChannelDto&) const = default;
};

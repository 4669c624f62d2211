/*
 * The summary fields of one server: what the user's server list shows, and the "server" part of
 * every detail record, compared field by field.
 */
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "core/utils/ordered_json.h"

// One server of the user's list.
struct ServerSummaryDto {
    QString id;
    QString name;
    std::optional<QString> description;
    std::optional<QString> iconUrl;
    std::optional<QString> bannerUrl;
    QString ownerId;
    std::optional<QString> vanityUrl;
    std::optional<QString> defaultChannelId;
    QDateTime createdAt;
    QDateTime updatedAt;

    static ServerSummaryDto fromJson(const QJsonObject& json);
    OrderedJson toJson() const;
    bool operator==(const ServerSummaryDto&) const = default;
};

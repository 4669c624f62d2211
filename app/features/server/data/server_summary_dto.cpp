/*
 * Reads and writes a server's summary with camelCase keys only. ServerDetailDto::fromJson hands it
 * either the nested "server" object or the whole reply. Both dates are written through
 * IsoDateTime::format, which is the same form the detail record stores.
 */
#include "features/server/data/server_summary_dto.h"

#include "core/utils/iso_date_time.h"
#include "core/utils/json_fields.h"

using namespace JsonFields;

ServerSummaryDto ServerSummaryDto::fromJson(const QJsonObject& json) {
    ServerSummaryDto s;
    s.id = string(json, {"id"});
    s.name = string(json, {"name"});
    s.description = optionalString(json, {"description"});
    s.iconUrl = optionalString(json, {"iconUrl"});
    s.bannerUrl = optionalString(json, {"bannerUrl"});
    s.ownerId = string(json, {"ownerId"});
    s.vanityUrl = optionalString(json, {"vanityUrl"});
    s.defaultChannelId = optionalString(json, {"defaultChannelId"});
    s.createdAt = dateTime(json, {"createdAt"});
    s.updatedAt = dateTime(json, {"updatedAt"});
    return s;
}

OrderedJson ServerSummaryDto::toJson() const {
    return OrderedJson::object({
        {"id", id},
        {"name", name},
        {"description", description},
        {"iconUrl", iconUrl},
        {"bannerUrl", bannerUrl},
        {"ownerId", ownerId},
        {"vanityUrl", vanityUrl},
        {"defaultChannelId", defaultChannelId},
        {"createdAt", IsoDateTime::format(createdAt)},
        {"updatedAt", IsoDateTime::format(updatedAt)},
    });
}

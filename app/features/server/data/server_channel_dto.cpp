#include "features/server/data/server_channel_dto.h"

#include "core/utils/iso_date_time.h"
#include "core/utils/json_fields.h"

using namespace JsonFields;

ServerChannelDto ServerChannelDto::fromJson(const QJsonObject& json) {
    ServerChannelDto c;
    c.id = string(json, {"id"});
    c.serverId = string(json, {"serverId"});
    c.categoryId = optionalString(json, {"categoryId"});
    c.name = string(json, {"name"});
    c.topic = optionalString(json, {"topic"});
    c.type = ServerChannelType::fromValue(integer64(json, {"type"}, ServerChannelType::text.value));
    c.position = integer(json, {"position"});
    c.isNsfw = flag(json, {"isNsfw"});
    c.slowModeInterval = integer(json, {"slowModeInterval"});
    c.userLimit = optionalInteger(json, {"userLimit"});
    c.bitrate = optionalInteger(json, {"bitrate"});
    c.isDeleted = flag(json, {"isDeleted"});
    c.canWrite = flagUnlessFalse(json, {"canWrite"});
    c.createdAt = dateTime(json, {"createdAt"});
    return c;
}

OrderedJson ServerChannelDto::toJson() const {
    return OrderedJson::object({
        {"id", id},
        {"serverId", serverId},
        {"categoryId", categoryId},
        {"name", name},
        {"topic", topic},
        {"type", type.value},
        {"position", position},
        {"isNsfw", isNsfw},
        {"slowModeInterval", slowModeInterval},
        {"userLimit", userLimit},
        {"bitrate", bitrate},
        {"isDeleted", isDeleted},
        {"canWrite", canWrite},
        {"createdAt", IsoDateTime::format(createdAt)},
    });
}

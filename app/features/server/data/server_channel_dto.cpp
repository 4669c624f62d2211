/*
 * Converts one channel between a reply object and the ordered JSON that is stored. fromJson fills
 * every field from fixed camelCase keys and adds the permission block only when the reply carries
 * one. toJson writes the same keys back, so reading its output rebuilds an equal record.
 */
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
    // When "type" is absent the default passed here is text's wire value; any number then goes
    // through fromValue, so 2 reads as voice, 4 as category, and 3 or 7 as text.
    c.type = ServerChannelType::fromValue(integer64(json, {"type"}, ServerChannelType::text.value));
    c.position = integer(json, {"position"});
    c.isNsfw = flag(json, {"isNsfw"});
    c.slowModeInterval = integer(json, {"slowModeInterval"});
    c.userLimit = optionalInteger(json, {"userLimit"});
    c.bitrate = optionalInteger(json, {"bitrate"});
    c.isDeleted = flag(json, {"isDeleted"});
    // Read with flagUnlessFalse, unlike the other flags, in line with the struct's default of
    // true.
    c.canWrite = flagUnlessFalse(json, {"canWrite"});
    c.createdAt = dateTime(json, {"createdAt"});
    // The role lists are read only when "isPublic" holds a real boolean; otherwise access stays
    // empty. Entries that are not strings are dropped, so ["a", 5, "b"] gives the readers a and b.
    if (const QJsonValue isPublic = pick(json, {"isPublic"}); isPublic.isBool()) {
        ChannelAccess access;
        access.isPublic = isPublic.toBool();
        for (const QJsonArray roleIds = array(json, {"readerRoleIds"});
             const QJsonValue& v : roleIds)
            if (v.isString()) access.readerRoleIds << v.toString();
        for (const QJsonArray roleIds = array(json, {"writerRoleIds"});
             const QJsonValue& v : roleIds)
            if (v.isString()) access.writerRoleIds << v.toString();
        c.access = access;
    }
    return c;
}

OrderedJson ServerChannelDto::toJson() const {
    OrderedJson json = OrderedJson::object({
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
    // The three permission keys are appended only when access is present, which keeps a channel
    // read without them free of them after a round trip.
    if (access) {
        OrderedJson readers = OrderedJson::array();
        for (const QString& id : access->readerRoleIds) readers.append(id);
        OrderedJson writers = OrderedJson::array();
        for (const QString& id : access->writerRoleIds) writers.append(id);
        json.set(QStringLiteral("isPublic"), access->isPublic);
        json.set(QStringLiteral("readerRoleIds"), readers);
        json.set(QStringLiteral("writerRoleIds"), writers);
    }
    return json;
}

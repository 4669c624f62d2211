/*
 * Builds the full server record from a reply and writes it back for storage. Each list is read
 * through readList, and sameStoredForm compares two records over exactly the parts toJson writes.
 */
#include "features/server/data/server_detail_dto.h"

#include "core/utils/json_fields.h"

using namespace JsonFields;

namespace {

// Entries that are not objects are skipped without error; each remaining entry goes through the
// record type's own fromJson, in reply order.
template <typename Record>
QList<Record> readList(const QJsonObject& json, Keys keys) {
    QList<Record> list;
    const QJsonArray items = array(json, keys);
    list.reserve(items.size());
    for (const QJsonValue& item : items) {
        if (item.isObject()) list.append(Record::fromJson(item.toObject()));
    }
    return list;
}

template <typename Record>
OrderedJson writeRecordList(const QList<Record>& list) {
    OrderedJson out = OrderedJson::array();
    for (const Record& r : list) out.append(r.toJson());
    return out;
}

}  // namespace

ServerDetailDto ServerDetailDto::fromJson(const QJsonObject& json) {
    ServerDetailDto d;
    // A "server" value that is not an object, or a missing one, falls back to reading the summary
    // from the top-level object itself.
    const QJsonValue nested = json.value(QLatin1String("server"));
    d.server = ServerSummaryDto::fromJson(nested.isObject() ? nested.toObject() : json);
    d.channels = readList<ServerChannelDto>(json, {"channels", "Channels"});
    d.members = readList<ServerMemberDto>(json, {"members", "Members"});
    d.roles = readList<ServerRoleDto>(json, {"roles", "Roles"});
    // With no permissions object the reader gets an empty one, so every right keeps its false
    // default.
    d.permissions = ServerPermissionsDto::fromJson(
        optionalObject(json, {"permissions", "Permissions"}).value_or(QJsonObject()));
    d.voiceStates = readList<VoiceStateDto>(json, {"voiceStates", "voice_states", "VoiceStates"});
    return d;
}

OrderedJson ServerDetailDto::toJson() const {
    return OrderedJson::object({
        {"server", server.toJson()},
        {"channels", writeRecordList(channels)},
        {"members", writeRecordList(members)},
        {"roles", writeRecordList(roles)},
        {"permissions", permissions.toJson()},
    });
}

// The && chain stops at the first mismatch, so the lists are compared only once the summary and
// permissions match.
bool ServerDetailDto::sameStoredForm(const ServerDetailDto& other) const {
    return server == other.server && permissions == other.permissions &&
           channels == other.channels && roles == other.roles && members == other.members;
}

#pragma once

#include <QJsonObject>
#include <QList>
#include <memory>

#include "core/utils/ordered_json.h"
#include "features/server/data/server_channel_dto.h"
#include "features/server/data/server_member_dto.h"
#include "features/server/data/server_permissions_dto.h"
#include "features/server/data/server_role_dto.h"
#include "features/server/data/server_summary_dto.h"
#include "features/server/data/voice_state_dto.h"

// One server with everything the client shows of it. The detail owns its four lists; the
// server holder edits them in place, and shares one detail by pointer with the screens.
struct ServerDetailDto {
    ServerSummaryDto server;
    QList<ServerChannelDto> channels;
    QList<ServerMemberDto> members;
    QList<ServerRoleDto> roles;
    ServerPermissionsDto permissions;
    QList<VoiceStateDto> voiceStates;

    // Reads a reply with the summary nested under "server" or flat at the top; the lists and
    // the permissions always come from the top level. Throws when a list key holds no list,
    // "permissions" holds no object, or a nested record cannot be read.
    static ServerDetailDto fromJson(const QJsonObject& json);
    // Voice states are left out: they are live data, not cached.
    OrderedJson toJson() const;
    // Whether both hold what toJson writes alike: everything but the voice states is equal,
    // dates as instants.
    bool sameStoredForm(const ServerDetailDto& other) const;
};

using ServerDetailPtr = std::shared_ptr<ServerDetailDto>;

/*
 * Reads one user's presence in a voice channel from camelCase, PascalCase or snake_case keys. The
 * strings and the date come through string, optionalString and dateTime. The five state flags and
 * isServerMuted come through anyFlag. There is no toJson, because voice states are never stored.
 */
#include "features/server/data/voice_state_dto.h"

#include "core/utils/json_fields.h"

using namespace JsonFields;

VoiceStateDto VoiceStateDto::fromJson(const QJsonObject& json) {
    VoiceStateDto v;
    v.userId = string(json, {"userId", "UserId", "user_id"});
    v.username = string(json, {"username", "Username", "user_name"});
    v.nickname = optionalString(json, {"nickname", "Nickname"});
    v.avatarFileId = optionalString(json, {"avatarFileId", "AvatarFileId", "avatar_file_id"});
    v.serverId = string(json, {"serverId", "ServerId", "server_id"});
    v.channelId = string(json, {"channelId", "ChannelId", "channel_id"});
    v.isMuted = anyFlag(json, {"isMuted", "IsMuted"});
    v.isDeafened = anyFlag(json, {"isDeafened", "IsDeafened"});
    v.isSpeaking = anyFlag(json, {"isSpeaking", "IsSpeaking"});
    v.isCameraEnabled = anyFlag(json, {"isCameraEnabled", "IsCameraEnabled"});
    v.isScreenSharing = anyFlag(json, {"isScreenSharing", "IsScreenSharing"});
    v.joinedAt = dateTime(json, {"joinedAt", "JoinedAt", "joined_at"});
    v.isServerMuted = anyFlag(json, {"isServerMuted", "IsServerMuted"});
    return v;
}

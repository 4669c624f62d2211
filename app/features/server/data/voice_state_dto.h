#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// One user's presence in a voice channel. Never written back; changed copies are built with
// every field given.
struct VoiceStateDto {
    QString userId;
    QString username;
    std::optional<QString> nickname;
    std::optional<QString> avatarFileId;
    QString serverId;
    QString channelId;
    bool isMuted = false;
    bool isDeafened = false;
    bool isSpeaking = false;
    bool isCameraEnabled = false;
    bool isScreenSharing = false;
    QDateTime joinedAt;
    bool isServerMuted = false;

    // A flag is set when either its camelCase or its PascalCase key holds the literal true.
    static VoiceStateDto fromJson(const QJsonObject& json);
};

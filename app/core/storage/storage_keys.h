/*
 * Names every key the storage service uses: the two token keys name entries in the secret store,
 * and the rest name rows of the settings store's kv table.
 */
#pragma once

#include <QString>

namespace StorageKeys {
inline const QString baseUrl = QStringLiteral("dunap.base_url");
// Read from the secret store at start only when the signed-out mark is absent or false.
inline const QString accessToken = QStringLiteral("dunap.access_token");
inline const QString refreshToken = QStringLiteral("dunap.refresh_token");
inline const QString userId = QStringLiteral("dunap.user_id");
inline const QString username = QStringLiteral("dunap.username");
inline const QString avatarFileId = QStringLiteral("dunap.avatar_file_id");
inline const QString locale = QStringLiteral("dunap.locale");
inline const QString lastSelectedServerId = QStringLiteral("dunap.last_selected_server_id");
// The server id is appended as given, so each server gets its own row.
inline const QString lastSelectedChannelPrefix = QStringLiteral("dunap.last_selected_channel_");
// Holds a JSON object from normalised user id to that user's count map as JSON text; a sibling row
// under this key plus ".owner" is the older single-owner form, adopted at start.
inline const QString unreadChannelCounts = QStringLiteral("dunap.unread_channel_counts");
inline const QString unreadDmCounts = QStringLiteral("dunap.unread_dm_counts");
// Per-user like the counts, but each entry is a sorted array of normalised ids.
inline const QString mutedServers = QStringLiteral("dunap.muted_servers");
inline const QString mutedChannels = QStringLiteral("dunap.muted_channels");
inline const QString autoDownloadMode = QStringLiteral("dunap.auto_download_mode");
inline const QString windowsKeybinds = QStringLiteral("dunap.windows_keybinds.v1");
inline const QString noiseSuppression = QStringLiteral("dunap.voice.noise-suppression.v1");
// Read as an optional, so absent stays distinct from false; noise suppression defaults to false
// and auto gain to true.
inline const QString echoCancellation = QStringLiteral("dunap.voice.echo_cancellation.v1");
inline const QString autoGainControl = QStringLiteral("dunap.voice.auto_gain_control.v1");
// Clamped to 0 to 2 on both read and write; absent reads as 1.0.
inline const QString outputVolume = QStringLiteral("dunap.voice.output_volume.v1");
// Setting an empty id removes the row.
inline const QString audioInputDeviceId = QStringLiteral("dunap.voice.audio_input_device_id.v1");
inline const QString audioOutputDeviceId = QStringLiteral("dunap.voice.audio_output_device_id.v1");
// Set when the tokens the keychain may still hold must not be used (it could not be read, or
// could not be trusted to forget them); cleared by the next sign-in stored in the keychain.
inline const QString signedOut = QStringLiteral("dunap.signed_out");
inline const QString cachePrefix = QStringLiteral("dunap.cache.");
}  // namespace StorageKeys

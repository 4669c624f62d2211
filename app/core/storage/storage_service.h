#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonValue>
#include <QSet>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "core/storage/auto_download_mode.h"

class SecretStore;
class SettingsStore;
class LocalCacheService;

// The one persistent key-value store of the application. Getters read the in-memory copy;
// setters write through and yield the store's success flag.
class StorageService {
  public:
    struct Options {
        QString databasePath;                  // empty: "settings.sqlite3" in the app data folder
        std::shared_ptr<SecretStore> secrets;  // null: the OS keychain
    };

    static QCoro::Task<std::unique_ptr<StorageService>> init();
    static QCoro::Task<std::unique_ptr<StorageService>> init(Options options);
    ~StorageService();

    LocalCacheService& cache();
    SettingsStore& settings() { return *_store; }

    std::optional<QString> getAccessToken() const;
    QCoro::Task<bool> setAccessToken(QString value);
    std::optional<QString> getRefreshToken() const;
    QCoro::Task<bool> setRefreshToken(QString value);
    // Both tokens of a renewed session, or neither: on failure the previous pair stays.
    QCoro::Task<bool> setTokens(QString accessToken, QString refreshToken);
    std::optional<QString> getUserId() const;
    QCoro::Task<bool> setUserId(const QString& value);
    std::optional<QString> getUsername() const;
    QCoro::Task<bool> setUsername(const QString& value);
    std::optional<QString> getAvatarFileId() const;
    QCoro::Task<bool> setAvatarFileId(const std::optional<QString>& value);  // none removes
    QString getLocale() const;                                               // "fa" when absent
    QCoro::Task<bool> setLocale(const QString& languageCode);
    std::optional<QString> getLastSelectedServerId() const;
    QCoro::Task<bool> setLastSelectedServerId(const QString& serverId);
    std::optional<QString> getLastSelectedChannelId(const QString& serverId) const;
    QCoro::Task<bool> setLastSelectedChannelId(const QString& serverId, const QString& channelId);
    std::optional<QString> getWindowsKeybindsJson() const;
    QCoro::Task<bool> setWindowsKeybindsJson(const QString& json);
    std::optional<QString> getCustomBaseUrl() const;

    // Unread counts and muted ids are per account: each key keeps one entry per user id, so
    // a user reads and writes only his own; signed out they read as empty and are not written.
    QHash<QString, int> getChannelUnreads() const;
    QCoro::Task<bool> setChannelUnreads(const QHash<QString, int>& counts);
    QHash<QString, int> getDmUnreads() const;
    QCoro::Task<bool> setDmUnreads(const QHash<QString, int>& counts);

    QSet<QString> getMutedServers() const;
    QCoro::Task<bool> setMutedServers(const QSet<QString>& ids);
    QSet<QString> getMutedChannels() const;
    QCoro::Task<bool> setMutedChannels(const QSet<QString>& ids);

    AutoDownloadMode getAutoDownloadMode() const;
    QCoro::Task<bool> setAutoDownloadMode(AutoDownloadMode mode);

    bool getNoiseSuppression() const;
    QCoro::Task<bool> setNoiseSuppression(bool enabled);
    std::optional<bool> getEchoCancellation() const;
    QCoro::Task<bool> setEchoCancellation(bool enabled);
    bool getAutoGainControl() const;
    QCoro::Task<bool> setAutoGainControl(bool enabled);
    double getVoiceOutputVolume() const;
    QCoro::Task<bool> setVoiceOutputVolume(double volume);
    std::optional<QString> getAudioInputDeviceId() const;
    QCoro::Task<bool> setAudioInputDeviceId(const QString& id);  // "" removes
    std::optional<QString> getAudioOutputDeviceId() const;
    QCoro::Task<bool> setAudioOutputDeviceId(const QString& id);  // "" removes

    // Opens a session: the tokens first, then the user keys in one transaction. On any failure
    // the previous tokens are put back and it throws, so the store holds the old session or
    // the new one, never half of each.
    QCoro::Task<void> storeSession(QString accessToken, QString refreshToken, QString userId,
                                   QString username, std::optional<QString> avatarFileId);

    // Ends the session at once: marks the store signed out, drops the tokens from memory,
    // removes the user keys and empties the local cache; the keychain forgets its copies in
    // the background. Throws when the store could not take the change (the tokens are gone
    // from memory all the same).
    QCoro::Task<void> clearAuth();

  private:
    StorageService(std::unique_ptr<SettingsStore> store, std::shared_ptr<SecretStore> secrets);
    // Writes the mark that keeps the next start signed out; a store that does not take it is
    // logged once and the mark stays owed (written again with the next token).
    bool _markSignedOut();
    // Writes one token; a keychain that fails moves the run's tokens to memory first.
    QCoro::Task<void> _writeSecret(QString key, QString value);
    // Both tokens, the access token first; throws when one cannot be written.
    QCoro::Task<void> _writeTokens(QString accessToken, QString refreshToken);
    QCoro::Task<void> _restoreTokens(std::optional<QString> access, std::optional<QString> refresh);
    // The normalised user id of the open session ("" when none is stored); none signed out.
    std::optional<QString> _sessionOwner() const;
    QJsonValue _ownEntry(const QString& key) const;
    bool _writeOwned(const QString& key, const QJsonValue& entry);
    void _adoptSingleOwnerValues();

    std::unique_ptr<SettingsStore> _store;
    std::shared_ptr<SecretStore> _secrets;
    bool _secretsInMemory = false;  // the keychain failed: this run keeps its tokens in memory
    bool _signedOutMarkPending = false;
    std::unique_ptr<LocalCacheService> _cache;
    std::optional<QString> _accessToken;
    std::optional<QString> _refreshToken;
};

#include "core/storage/storage_service.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/storage/keychain_secret_store.h"
#include "core/storage/local_cache_service.h"
#include "core/storage/memory_secret_store.h"
#include "core/storage/settings_store.h"
#include "core/storage/storage_keys.h"
#include "core/utils/app_paths.h"
#include "core/utils/async.h"
#include "core/utils/attempt.h"
#include "core/utils/errors.h"
#include "core/utils/ids.h"

namespace {

// Best effort: asks `secrets` to forget both tokens, whatever it answers.
QCoro::Task<void> forget(std::shared_ptr<SecretStore> secrets, QString key) {
    try {
        co_await secrets->remove(key);
    } catch (...) {
        // The signed-out mark already keeps a copy left here from use.
    }
}

QCoro::Task<void> forgetTokens(std::shared_ptr<SecretStore> secrets) {
    co_await forget(secrets, StorageKeys::accessToken);
    co_await forget(secrets, StorageKeys::refreshToken);
}

constexpr QLatin1StringView keychainLine(
    "StorageService: keychain unavailable, tokens are kept for this run only: ");
constexpr QLatin1StringView unmarkedLine(
    "StorageService: the settings store did not take the sign-out mark");

std::shared_ptr<SecretStore> defaultSecretStore(const QString& dataDir) {
    if (qEnvironmentVariable("DUNAP_SECRET_STORE") == QLatin1String("memory"))
        return std::make_shared<MemorySecretStore>();
    if (!KeychainSecretStore::sessionBusMayAnswer(QProcessEnvironment::systemEnvironment()))
        return std::make_shared<UnreachableKeychain>();
    // The profile folder is part of the name, so two profiles never share tokens.
    return std::make_shared<KeychainSecretStore>(QStringLiteral("Dunap (%1)").arg(dataDir));
}

// The members of a flat JSON object of numbers, in the order they are written. QJsonObject
// sorts its keys, but when two ids meet after normalising, the one written later must win.
// `text` has already been checked to be such an object.
std::optional<QList<std::pair<QString, double>>> membersInOrder(const QByteArray& text) {
    QList<std::pair<QString, double>> members;
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
    };
    skipSpace();
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    ++i;
    skipSpace();
    if (i < text.size() && text[i] == '}') return members;
    while (i < text.size()) {
        skipSpace();
        if (i >= text.size() || text[i] != '"') return std::nullopt;
        qsizetype end = i + 1;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        if (end >= text.size()) return std::nullopt;
        // Let the JSON reader undo the escapes of the key.
        const QJsonDocument key = QJsonDocument::fromJson('[' + text.mid(i, end - i + 1) + ']');
        if (!key.isArray() || !key.array().at(0).isString()) return std::nullopt;
        i = end + 1;
        skipSpace();
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        ++i;
        skipSpace();
        qsizetype numberEnd = i;
        while (numberEnd < text.size() &&
               std::string_view("+-.eE0123456789").find(text[numberEnd]) != std::string_view::npos)
            ++numberEnd;
        bool ok = false;
        const double value = text.mid(i, numberEnd - i).toDouble(&ok);
        if (!ok) return std::nullopt;
        members.append({key.array().at(0).toString(), value});
        i = numberEnd;
        skipSpace();
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '}') return members;
        if (text[i] != ',') return std::nullopt;
        ++i;
    }
    return std::nullopt;
}

// Fractions are truncated; counts beyond the range of int saturate instead of overflowing.
int countFrom(double value) {
    if (std::isnan(value)) return 0;
    const double truncated = std::trunc(value);
    if (truncated >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (truncated <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(truncated);
}

QHash<QString, int> readCounts(const QString& text) {
    if (text.isEmpty()) return {};
    const QByteArray raw = text.toUtf8();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isDouble()) return {};
    }
    const auto members = membersInOrder(raw);
    if (!members) return {};
    QHash<QString, int> counts;
    for (const auto& [id, value] : *members) counts.insert(ids::normalize(id), countFrom(value));
    return counts;
}

QString writeCounts(const QHash<QString, int>& counts) {
    QJsonObject object;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        object.insert(ids::normalize(it.key()), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QSet<QString> readIdSet(const QJsonArray& stored) {
    QSet<QString> ids;
    for (const QJsonValue& id : stored)
        if (id.isString()) ids.insert(ids::normalize(id.toString()));
    return ids;
}

QJsonArray idList(const QSet<QString>& set) {
    QStringList list;
    for (const QString& id : set) list << ids::normalize(id);
    list.removeDuplicates();
    list.sort();
    return QJsonArray::fromStringList(list);
}

// Several accounts share a profile: each per-user key (unread counts, muted ids) holds a JSON
// object from the owner's user id, normalised, to what the key holds for that owner: the
// count map's JSON text, or the list of muted ids.
QStringList perUserKeys() {
    return {StorageKeys::unreadChannelCounts, StorageKeys::unreadDmCounts,
            StorageKeys::mutedServers, StorageKeys::mutedChannels};
}

// The entries by owner; none when the key holds a value of one owner, as earlier versions
// stored it (a flat count map, a string list).
std::optional<QJsonObject> ownerEntries(const SettingsStore& store, const QString& key) {
    if (!store.contains(key)) return QJsonObject();
    const auto text = store.getString(key);
    if (!text) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject entries = doc.object();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (!it.value().isString() && !it.value().isArray()) return std::nullopt;
    return entries;
}

// Earlier versions kept the owner of a single-owner value beside it under this key.
QString legacyOwnerKey(const QString& key) {
    return key + QStringLiteral(".owner");
}

double clampVolume(double v) {
    return std::clamp(v, 0.0, 2.0);
}

}  // namespace

QCoro::Task<std::unique_ptr<StorageService>> StorageService::init() {
    Options defaults;
    co_return co_await init(std::move(defaults));
}

QCoro::Task<std::unique_ptr<StorageService>> StorageService::init(Options options) {
    QString path = options.databasePath;
    const QString dataDir = AppPaths::dataDir();
    if (path.isEmpty()) {
        if (dataDir.isEmpty()) throw AppException(QStringLiteral("No application data folder"));
        path = dataDir + QStringLiteral("/settings.sqlite3");
    }
    auto secrets = options.secrets ? options.secrets : defaultSecretStore(dataDir);
    std::unique_ptr<StorageService> service(new StorageService(SettingsStore::open(path), secrets));
    service->_adoptSingleOwnerValues();
    bool readFailed = false;
    // After a sign-out the keychain forgot, or could not be read, its tokens are not used,
    // whatever it still holds, until the next sign-in.
    const bool signedOut = service->_store->getBool(StorageKeys::signedOut).value_or(false);
    try {
        if (!signedOut) {
            service->_accessToken = co_await secrets->read(StorageKeys::accessToken);
            service->_refreshToken = co_await secrets->read(StorageKeys::refreshToken);
        }
    } catch (...) {
        readFailed = true;
        qDebug().noquote() << keychainLine + currentExceptionText();
        service->_secrets = std::make_shared<MemorySecretStore>();
        service->_secretsInMemory = true;
        service->_accessToken.reset();
        service->_refreshToken.reset();
    }
    // This run starts signed out; a later start must not sign back in with what the
    // keychain may still hold: the mark says so even when the keychain cannot forget. The
    // forgetting is not awaited: a locked keychain must not hold up start-up.
    if (readFailed) {
        service->_markSignedOut();
        startDetached(forgetTokens(secrets));
    }
    co_return service;
}

StorageService::StorageService(std::unique_ptr<SettingsStore> store,
                               std::shared_ptr<SecretStore> secrets)
    : _store(std::move(store)), _secrets(std::move(secrets)) {}

StorageService::~StorageService() = default;

LocalCacheService& StorageService::cache() {
    if (!_cache) _cache = std::make_unique<LocalCacheService>(*_store);
    return *_cache;
}

std::optional<QString> StorageService::getAccessToken() const {
    return _accessToken;
}
std::optional<QString> StorageService::getRefreshToken() const {
    return _refreshToken;
}

bool StorageService::_markSignedOut() {
    if (_store->setBool(StorageKeys::signedOut, true)) {
        _signedOutMarkPending = false;
        return true;
    }
    if (!_signedOutMarkPending) qDebug().noquote() << unmarkedLine;
    _signedOutMarkPending = true;
    return false;
}

QCoro::Task<void> StorageService::_writeSecret(QString key, QString value) {
    // Tokens kept in memory are this run's only: the next start must not use the keychain's.
    if (_secretsInMemory && _signedOutMarkPending) _markSignedOut();
    const auto written = co_await attempt(_secrets->write(key, value));
    if (written) co_return;
    const QString& error = written.error();
    if (_secretsInMemory) throw AppException(error);
    // The keychain stopped answering during the run: from now on both tokens live in memory,
    // and the keychain is asked to forget its copies so no later start finds half a pair.
    qDebug().noquote() << keychainLine + error;
    auto keychain = std::exchange(_secrets, std::make_shared<MemorySecretStore>());
    _secretsInMemory = true;
    _markSignedOut();
    if (_accessToken) co_await _secrets->write(StorageKeys::accessToken, *_accessToken);
    if (_refreshToken) co_await _secrets->write(StorageKeys::refreshToken, *_refreshToken);
    startDetached(forgetTokens(std::move(keychain)));
    co_await _secrets->write(key, value);
}

QCoro::Task<void> StorageService::_writeTokens(QString accessToken, QString refreshToken) {
    co_await _writeSecret(StorageKeys::accessToken, accessToken);
    _accessToken = accessToken;
    co_await _writeSecret(StorageKeys::refreshToken, refreshToken);
    _refreshToken = refreshToken;
}

QCoro::Task<void> StorageService::_restoreTokens(std::optional<QString> access,
                                                 std::optional<QString> refresh) {
    try {
        if (access) {
            co_await _secrets->write(StorageKeys::accessToken, *access);
        } else {
            co_await _secrets->remove(StorageKeys::accessToken);
        }
        if (refresh) {
            co_await _secrets->write(StorageKeys::refreshToken, *refresh);
        } else {
            co_await _secrets->remove(StorageKeys::refreshToken);
        }
    } catch (...) {
        // The keychain keeps what it has; the tokens below are what this run uses.
    }
    _accessToken = access;
    _refreshToken = refresh;
}

QCoro::Task<bool> StorageService::setAccessToken(QString value) {
    const auto written = co_await attempt(_writeSecret(StorageKeys::accessToken, value));
    if (!written) co_return false;
    _accessToken = value;
    co_return true;
}

QCoro::Task<bool> StorageService::setRefreshToken(QString value) {
    const auto written = co_await attempt(_writeSecret(StorageKeys::refreshToken, value));
    if (!written) co_return false;
    _refreshToken = value;
    co_return true;
}

QCoro::Task<bool> StorageService::setTokens(QString accessToken, QString refreshToken) {
    const auto previousAccess = _accessToken;
    const auto previousRefresh = _refreshToken;
    const auto stored = co_await attempt(_writeTokens(accessToken, refreshToken));
    // A pair that cannot be stored puts the previous one back, and the caller is told.
    if (!stored) co_await _restoreTokens(previousAccess, previousRefresh);
    co_return bool(stored);
}

std::optional<QString> StorageService::getUserId() const {
    return _store->getString(StorageKeys::userId);
}
QCoro::Task<bool> StorageService::setUserId(const QString& value) {
    co_return _store->setString(StorageKeys::userId, value);
}
std::optional<QString> StorageService::getUsername() const {
    return _store->getString(StorageKeys::username);
}
QCoro::Task<bool> StorageService::setUsername(const QString& value) {
    co_return _store->setString(StorageKeys::username, value);
}
std::optional<QString> StorageService::getAvatarFileId() const {
    return _store->getString(StorageKeys::avatarFileId);
}
QCoro::Task<bool> StorageService::setAvatarFileId(const std::optional<QString>& value) {
    if (!value) co_return _store->remove(StorageKeys::avatarFileId);
    co_return _store->setString(StorageKeys::avatarFileId, *value);
}

QString StorageService::getLocale() const {
    return _store->getString(StorageKeys::locale).value_or(QStringLiteral("fa"));
}
QCoro::Task<bool> StorageService::setLocale(const QString& languageCode) {
    co_return _store->setString(StorageKeys::locale, languageCode);
}

std::optional<QString> StorageService::getLastSelectedServerId() const {
    return _store->getString(StorageKeys::lastSelectedServerId);
}
QCoro::Task<bool> StorageService::setLastSelectedServerId(const QString& serverId) {
    co_return _store->setString(StorageKeys::lastSelectedServerId, serverId);
}
std::optional<QString> StorageService::getLastSelectedChannelId(const QString& serverId) const {
    return _store->getString(StorageKeys::lastSelectedChannelPrefix + serverId);
}
QCoro::Task<bool> StorageService::setLastSelectedChannelId(const QString& serverId,
                                                           const QString& channelId) {
    co_return _store->setString(StorageKeys::lastSelectedChannelPrefix + serverId, channelId);
}

std::optional<QString> StorageService::getWindowsKeybindsJson() const {
    return _store->getString(StorageKeys::windowsKeybinds);
}
QCoro::Task<bool> StorageService::setWindowsKeybindsJson(const QString& json) {
    co_return _store->setString(StorageKeys::windowsKeybinds, json);
}
std::optional<QString> StorageService::getCustomBaseUrl() const {
    return _store->getString(StorageKeys::baseUrl);
}

std::optional<QString> StorageService::_sessionOwner() const {
    if (!_accessToken) return std::nullopt;  // signed out
    return ids::normalize(getUserId().value_or(QString()));
}

QJsonValue StorageService::_ownEntry(const QString& key) const {
    const auto me = _sessionOwner();
    if (!me) return {};
    return ownerEntries(*_store, key).value_or(QJsonObject()).value(*me);
}

bool StorageService::_writeOwned(const QString& key, const QJsonValue& entry) {
    // Signed out, a late write would replace someone's values with nobody's.
    const auto me = _sessionOwner();
    if (!me) return false;
    // A single-owner value still in place is nobody's (see _adoptSingleOwnerValues).
    QJsonObject entries = ownerEntries(*_store, key).value_or(QJsonObject());
    entries.insert(*me, entry);
    return _store->write(
        {{key, QVariant(QString::fromUtf8(QJsonDocument(entries).toJson(QJsonDocument::Compact)))},
         {legacyOwnerKey(key), std::nullopt}});
}

void StorageService::_adoptSingleOwnerValues() {
    // A value of one owner becomes that owner's entry: the owner stored beside it, else the
    // user signed in at this start. Without either it stays in place, shown to nobody, until
    // the first write replaces it.
    const QString signedIn = ids::normalize(getUserId().value_or(QString()));
    for (const QString& key : perUserKeys()) {
        if (ownerEntries(*_store, key)) {
            if (_store->contains(legacyOwnerKey(key))) _store->remove(legacyOwnerKey(key));
            continue;
        }
        const QString owner =
            ids::normalize(_store->getString(legacyOwnerKey(key)).value_or(signedIn));
        if (owner.isEmpty()) continue;
        QJsonValue entry;
        if (const auto list = _store->getStringList(key))
            entry = QJsonArray::fromStringList(*list);
        else
            entry = _store->getString(key).value_or(QString());
        const QJsonObject entries{{owner, entry}};
        _store->write({{key, QVariant(QString::fromUtf8(
                                 QJsonDocument(entries).toJson(QJsonDocument::Compact)))},
                       {legacyOwnerKey(key), std::nullopt}});
    }
}

QHash<QString, int> StorageService::getChannelUnreads() const {
    return readCounts(_ownEntry(StorageKeys::unreadChannelCounts).toString());
}
QCoro::Task<bool> StorageService::setChannelUnreads(const QHash<QString, int>& counts) {
    co_return _writeOwned(StorageKeys::unreadChannelCounts, writeCounts(counts));
}
QHash<QString, int> StorageService::getDmUnreads() const {
    return readCounts(_ownEntry(StorageKeys::unreadDmCounts).toString());
}
QCoro::Task<bool> StorageService::setDmUnreads(const QHash<QString, int>& counts) {
    co_return _writeOwned(StorageKeys::unreadDmCounts, writeCounts(counts));
}

QSet<QString> StorageService::getMutedServers() const {
    return readIdSet(_ownEntry(StorageKeys::mutedServers).toArray());
}
QCoro::Task<bool> StorageService::setMutedServers(const QSet<QString>& ids) {
    co_return _writeOwned(StorageKeys::mutedServers, idList(ids));
}
QSet<QString> StorageService::getMutedChannels() const {
    return readIdSet(_ownEntry(StorageKeys::mutedChannels).toArray());
}
QCoro::Task<bool> StorageService::setMutedChannels(const QSet<QString>& ids) {
    co_return _writeOwned(StorageKeys::mutedChannels, idList(ids));
}

AutoDownloadMode StorageService::getAutoDownloadMode() const {
    return autoDownloadModeFromText(
        _store->getString(StorageKeys::autoDownloadMode).value_or(QString()));
}
QCoro::Task<bool> StorageService::setAutoDownloadMode(AutoDownloadMode mode) {
    co_return _store->setString(StorageKeys::autoDownloadMode, autoDownloadModeText(mode));
}

bool StorageService::getNoiseSuppression() const {
    return _store->getBool(StorageKeys::noiseSuppression).value_or(false);
}
QCoro::Task<bool> StorageService::setNoiseSuppression(bool enabled) {
    co_return _store->setBool(StorageKeys::noiseSuppression, enabled);
}
std::optional<bool> StorageService::getEchoCancellation() const {
    return _store->getBool(StorageKeys::echoCancellation);
}
QCoro::Task<bool> StorageService::setEchoCancellation(bool enabled) {
    co_return _store->setBool(StorageKeys::echoCancellation, enabled);
}
bool StorageService::getAutoGainControl() const {
    return _store->getBool(StorageKeys::autoGainControl).value_or(true);
}
QCoro::Task<bool> StorageService::setAutoGainControl(bool enabled) {
    co_return _store->setBool(StorageKeys::autoGainControl, enabled);
}
double StorageService::getVoiceOutputVolume() const {
    return clampVolume(_store->getDouble(StorageKeys::outputVolume).value_or(1.0));
}
QCoro::Task<bool> StorageService::setVoiceOutputVolume(double volume) {
    co_return _store->setDouble(StorageKeys::outputVolume, clampVolume(volume));
}
std::optional<QString> StorageService::getAudioInputDeviceId() const {
    return _store->getString(StorageKeys::audioInputDeviceId);
}
QCoro::Task<bool> StorageService::setAudioInputDeviceId(const QString& id) {
    if (id.isEmpty()) co_return _store->remove(StorageKeys::audioInputDeviceId);
    co_return _store->setString(StorageKeys::audioInputDeviceId, id);
}
std::optional<QString> StorageService::getAudioOutputDeviceId() const {
    return _store->getString(StorageKeys::audioOutputDeviceId);
}
QCoro::Task<bool> StorageService::setAudioOutputDeviceId(const QString& id) {
    if (id.isEmpty()) co_return _store->remove(StorageKeys::audioOutputDeviceId);
    co_return _store->setString(StorageKeys::audioOutputDeviceId, id);
}

QCoro::Task<void> StorageService::storeSession(QString accessToken, QString refreshToken,
                                               QString userId, QString username,
                                               std::optional<QString> avatarFileId) {
    const auto previousAccess = _accessToken;
    const auto previousRefresh = _refreshToken;
    bool stored = false;
    try {
        co_await _writeTokens(accessToken, refreshToken);
        QList<std::pair<QString, std::optional<QVariant>>> keys;
        keys.append({StorageKeys::userId, QVariant(userId)});
        keys.append({StorageKeys::username, QVariant(username)});
        keys.append(
            {StorageKeys::avatarFileId,
             avatarFileId ? std::optional<QVariant>(QVariant(*avatarFileId)) : std::nullopt});
        // A session the keychain holds is one the next start may use; one kept in memory is not.
        if (!_secretsInMemory) keys.append({StorageKeys::signedOut, std::nullopt});
        stored = _store->write(keys);
    } catch (...) {
        stored = false;
    }
    if (!stored) {
        co_await _restoreTokens(previousAccess, previousRefresh);
        throw AppException(QStringLiteral("Could not store the session"));
    }
}

QCoro::Task<void> StorageService::clearAuth() {
    // Marked first: whatever the keychain does next, the next start is signed out.
    const bool marked = _markSignedOut();
    // The session ends here, in memory, whatever the keychain answers.
    _accessToken.reset();
    _refreshToken.reset();
    const bool userKeysRemoved = _store->remove(StorageKeys::userId) &&
                                 _store->remove(StorageKeys::username) &&
                                 _store->remove(StorageKeys::avatarFileId);
    co_await cache().clearAll();
    if (marked) {
        // A locked keychain may hold its prompt up for a long time: its copies, which the
        // mark already keeps from use, are forgotten behind the user's back.
        startDetached(forgetTokens(_secrets));
    } else {
        // Without the mark only the keychain's forgetting keeps the next start signed out.
        co_await _secrets->remove(StorageKeys::accessToken);
        co_await _secrets->remove(StorageKeys::refreshToken);
    }
    if (!userKeysRemoved) throw AppException(QStringLiteral("Cannot clear the session"));
}

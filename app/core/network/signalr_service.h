#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/network/hub_connection.h"
#include "core/utils/clock.h"

class StorageService;

// The whole status table of the hub client at one moment, as `presenceStatusesSync` publishes
// it: it shares the client's table (copied only if the client changes it while this is held)
// and makes the id-to-status object only when it is read, once.
class PresenceStatuses {
  public:
    struct Entry {
        QString storedId;
        QString status;
    };
    // By the presence form of the id.
    using Table = QHash<QString, Entry>;

    PresenceStatuses() = default;
    explicit PresenceStatuses(Table table);
    int size() const { return _shared ? int(_shared->table.size()) : 0; }
    // The stored ids to their statuses.
    QJsonObject toJsonObject() const;

  private:
    struct Shared {
        Table table;
        std::optional<QJsonObject> object;
    };
    std::shared_ptr<Shared> _shared;
};
Q_DECLARE_METATYPE(PresenceStatuses)

// The application's one connection to the real-time hub: connection upkeep, event streams,
// invocations with group re-join, and the presence table. Streams are Qt signals emitted after
// the hub handler has returned; `changed()` is the holder's synchronous notification.
class SignalRService : public QObject {
    Q_OBJECT
  public:
    using TokenProvider =
        std::function<QCoro::Task<std::optional<QString>>(std::chrono::seconds validFor)>;

    // Asked to renew the session after the hub refused this access token.
    using TokenRefusedHandler = std::function<QCoro::Task<void>(QString refusedToken)>;

    // Without a factory, connections are built by our SignalR client.
    SignalRService(StorageService* storage, TokenProvider tokenProvider,
                   std::shared_ptr<HubConnectionFactory> factory = nullptr,
                   QObject* parent = nullptr);
    ~SignalRService() override;

    QCoro::Task<void> connect();
    QCoro::Task<void> ensureConnected();
    QCoro::Task<void> disconnect();
    void dispose();
    bool isConnected() const;

    QUrl hubUrl() const;
    void setTokenRefusedHandler(TokenRefusedHandler handler) { _tokenRefused = std::move(handler); }

    // Invocations and group re-join.
    QCoro::Task<void> joinServer(const QString& serverId);
    QCoro::Task<void> joinChannel(const QString& channelId);
    QCoro::Task<void> leaveChannel(const QString& channelId);
    QCoro::Task<std::optional<QJsonObject>> joinVoiceChannel(const QString& channelId);
    QCoro::Task<void> leaveVoiceChannel();
    QCoro::Task<void> joinConversation(const QString& conversationId);
    QCoro::Task<void> leaveConversation(const QString& conversationId);
    QCoro::Task<void> updateVoiceState(bool muted, bool deafened, bool speaking, bool cameraEnabled,
                                       bool screenSharing);
    QCoro::Task<QList<QJsonObject>> getServerVoiceStates(const QString& serverId);
    QCoro::Task<void> disconnectVoiceParticipant(const QString& channelId, const QString& userId);
    QCoro::Task<void> muteVoiceParticipant(const QString& channelId, const QString& userId,
                                           bool mute);

    // Presence.
    QString getUserStatus(const QString& userId) const;
    bool isUserOnline(const QString& userId) const;
    QCoro::Task<void> setMyStatus(const QString& status);
    QString myStatus() const { return _myStatus; }
    // At a sign-in: the status this account set earlier in this run, "online" if none.
    void restoreMyStatus();
    static QString _normalizeId(const QString& id);

    // The remembered groups (none when nothing is remembered).
    std::optional<QString> lastServerId() const { return _lastServerId; }
    std::optional<QString> lastChannelId() const { return _lastChannelId; }
    std::optional<QString> lastVoiceChannelId() const { return _lastVoiceChannelId; }
    std::optional<QString> lastConversationId() const { return _lastConversationId; }

  signals:
    void changed();
    // The hub is connected after a time without it in this session: an automatic reconnect, a
    // new connection after a drop, or a first connection that came only after failed attempts.
    // Not emitted for a first connection that succeeded at once.
    void reconnected();

    void messageReceived(const QJsonObject& message);
    void messageUpdated(const QJsonObject& message);
    void messageDeleted(const QJsonObject& message);
    void dmReceived(const QJsonObject& message);
    void conversationUpdated();
    void serverJoined(const QString& serverId);
    void serverMemberAdded(const QJsonObject& member);
    void serverMemberRemoved(const QJsonObject& ids);
    void serverKicked(const QString& serverId);
    void serverRoleCreated(const QJsonObject& role);
    void serverRoleUpdated(const QJsonObject& role);
    void serverRoleDeleted(const QJsonObject& ids);
    void serverMemberRolesUpdated(const QJsonObject& update);
    void channelCreated(const QJsonObject& channel);
    void channelUpdated(const QJsonObject& channel);
    void channelDeleted(const QJsonObject& ids);
    void voiceStatesSynced(const QJsonObject& sync);
    void voiceStateUpdated(const QJsonObject& state);
    void voiceStateRemoved(const QJsonObject& ids);
    void voiceKicked(const QString& channelId);
    void voiceParticipantMutedByAdmin(const QJsonObject& event);
    void voiceServerMuteToggled(const QJsonObject& event);
    void presenceSync(const QStringList& userIds);
    void presenceStatusesSync(const PresenceStatuses& statuses);
    void userOnline(const QString& userId);
    void userOffline(const QString& userId);
    void userStatusChanged(const QJsonObject& change);
    // The voice channel the user left; empty when none was remembered.
    void localVoiceLeft(const std::optional<QString>& channelId);

  private:
    using EventHandler = std::function<void(const QJsonArray&)>;
    using AsyncEventHandler = HubConnection::AsyncHandler;

    // Connection upkeep.
    QCoro::Task<std::optional<QString>> _getValidAccessToken();
    QCoro::Task<void> _connectOnce(quint64 generation);
    bool _hasAuthSession() const;
    void _scheduleRetry();
    void _cancelRetryTimer();
    QCoro::Task<void> _stopConnection();
    // One renewal at a time, however many attempts were refused meanwhile.
    QCoro::Task<void> _renewRefusedToken(QString token);
    QCoro::Task<void> _abandonConnection(std::shared_ptr<HubConnection> connection);
    void _registerHandlers(HubConnection& connection);
    void _wireCallbacks(const std::shared_ptr<HubConnection>& connection);

    // Invocations.
    bool _canInvoke() const;
    QCoro::Task<QJsonValue> _invoke(const QString& method, const QJsonArray& arguments);
    QCoro::Task<void> _invokeSilently(const QString& method, const QJsonArray& arguments);
    QCoro::Task<void> _resyncSubscriptions();
    QCoro::Task<void> _rejoinStep(QCoro::Task<void> step);

    // Events.
    void _initHandlers();
    void _on(const QString& name, EventHandler handler);
    void _onAsync(const QString& name, AsyncEventHandler handler);
    // Streams deliver after the publishing handler has returned.
    template <typename Fn>
    void _publish(Fn emitter) {
        QMetaObject::invokeMethod(
            this,
            [this, emitter = std::move(emitter)] {
                if (!_disposed) emitter();
            },
            Qt::QueuedConnection);
    }
    void _initPresenceHandlers();
    // A large sync's table is made on a worker; the hub hands over no later event meanwhile.
    QCoro::Task<void> _applyStatusesSync(QJsonArray args);
    void _publishStatuses();
    // Every change of the status table; while a sync is made on a worker, each is also kept to
    // be made again on the table the worker returns, so the sync stays where it came in order.
    template <typename Edit>
    void _editStatuses(Edit edit) {
        edit(_userStatuses);
        if (_statusSyncInFlight) _statusReplay.emplace_back(std::move(edit));
    }

    // Presence helpers. A user is online exactly when their status is neither "offline" nor
    // "invisible".
    std::optional<QString> _myStoredId() const;
    bool _isMe(const QString& storedId) const;
    void _setStatus(const QString& storedId, const QString& status);
    void _setStatus(const QString& key, const QString& storedId, const QString& status);
    void _markOnline(const QString& storedId);

    StorageService* _storage;
    TokenProvider _tokenProvider;
    TokenRefusedHandler _tokenRefused;
    bool _renewing = false;
    std::shared_ptr<HubConnectionFactory> _factory;
    Clock& _clock;

    std::shared_ptr<HubConnection> _connection;
    std::optional<QString> _activeToken;
    bool _isConnecting = false;
    bool _manualDisconnect = false;
    // Bumped by disconnect(): a connect run that began before it is stale and gives up.
    quint64 _connectGeneration = 0;
    quint64 _connectRunGeneration = 0;  // the generation the running connect began in
    bool _connectPending = false;       // a connect arrived while a stale run was going on

    std::unique_ptr<Clock::Timer> _retryTimer;
    int _retryAttempt = 0;
    bool _wasConnected = false;  // this session has been connected once
    bool _missedHub = false;     // an attempt of this session failed before any connection
    bool _disposed = false;

    std::optional<QString> _lastServerId;
    std::optional<QString> _lastChannelId;
    std::optional<QString> _lastVoiceChannelId;
    std::optional<QString> _lastConversationId;

    QString _myStatus = QStringLiteral("online");
    // The own status of each account signed in during this run, by its stored user id.
    QHash<QString, QString> _statusOfAccount;
    void _takeMyStatus(const QString& status);
    using PresenceEntry = PresenceStatuses::Entry;
    // Keyed by the presence form of the id, so a sync of thousands of users stays linear.
    PresenceStatuses::Table _userStatuses;
    bool _statusSyncInFlight = false;
    std::vector<std::function<void(PresenceStatuses::Table&)>> _statusReplay;
    quint64 _presenceEpoch = 0;  // bumped when the table is dropped (a sign-out)
    std::vector<std::pair<QString, EventHandler>> _handlers;
    std::vector<std::pair<QString, AsyncEventHandler>> _asyncHandlers;
};

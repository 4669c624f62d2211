#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "features/server/data/server_channel_dto.h"
#include "features/server/data/server_channel_type.h"
#include "features/server/data/server_detail_dto.h"
#include "features/server/data/server_summary_dto.h"

class ServerApi;
class SignalRService;
class StorageService;

// The server side of the application: the user's server list, the selected server's detail,
// the active channel, unread counts per channel and the muted channels and servers. It keeps
// itself current from the hub. Every change ends with changed().
//
// The selected detail is shared by pointer: screens and dialogs that edit its lists edit the
// holder's own record.
class ServerProvider : public QObject {
    Q_OBJECT
  public:
    // Loads the unread counts and the muted sets from the store, then subscribes to the hub.
    ServerProvider(ServerApi& serverApi, StorageService& storage, SignalRService& signalR,
                   QObject* parent = nullptr);
    ~ServerProvider() override;

    const QList<ServerSummaryDto>& servers() const { return _servers; }
    const ServerDetailPtr& currentServer() const { return _currentServer; }
    const std::optional<QString>& activeChannelId() const { return _activeChannelId; }
    const std::optional<QString>& lastTextChannelId() const { return _lastTextChannelId; }
    bool isLoadingServers() const { return _isLoadingServers; }
    bool isLoadingServer() const { return _isLoadingServer; }
    int selectRequestId() const { return _selectRequestId; }
    const std::optional<QString>& error() const { return _error; }

    // The current server's channel named by activeChannelId, of any kind, deleted or not.
    std::optional<ServerChannelDto> activeChannel() const;
    // The current server's channels of that kind that are not deleted, in list order.
    QList<ServerChannelDto> textChannels() const;
    QList<ServerChannelDto> voiceChannels() const;

    // Loads the list (cache first) and makes sure a server is selected.
    QCoro::Task<void> loadServers();
    // Makes a server current: its cached detail at once, then the fetched one. Only the newest
    // selection applies its reply or its failure.
    QCoro::Task<void> selectServer(QString serverId);
    // Fetches the selected server's detail and voice states again (after a time without the
    // hub); nothing without a selection.
    QCoro::Task<void> reloadSelectedServer();
    void selectChannel(const QString& channelId);
    // Leaves a voice channel's view for a text channel.
    void onVoiceLeft(const std::optional<QString>& channelId);

    // Editing. Failures set error(), notify and yield false.
    QCoro::Task<bool> createServer(QString name, std::optional<QString> description = {});
    QCoro::Task<bool> createChannel(QString name, ServerChannelType type,
                                    std::optional<QString> topic = {});
    QCoro::Task<bool> updateChannel(QString channelId, QString name,
                                    std::optional<QString> topic = {});
    QCoro::Task<bool> setChannelPermissions(QString channelId, bool isPublic,
                                            QStringList readerRoleIds, QStringList writerRoleIds);
    QCoro::Task<bool> deleteChannel(QString serverId, QString channelId);
    QCoro::Task<bool> deleteServer(QString serverId);
    QCoro::Task<bool> leaveServer(QString serverId);
    QCoro::Task<bool> removeMember(QString serverId, QString userId);
    QCoro::Task<bool> updateServer(QString serverId, QString name,
                                   std::optional<QString> description = {},
                                   std::optional<QString> iconUrl = {});

    // A server's detail without selecting it; null when the fetch fails.
    QCoro::Task<ServerDetailPtr> fetchServerDetail(QString serverId);
    // A detail already held, without a request; null when none is.
    ServerDetailPtr getCachedServerDetail(const QString& serverId) const;

    // Unread counts, keyed by the normalised channel id.
    void incrementUnread(const QString& channelId);
    void markChannelRead(const QString& channelId);
    int getUnreadCount(const QString& channelId) const;
    // Only the selected server can have a count other than 0.
    int getServerUnreadCount(const QString& serverId) const;

    bool isChannelMuted(const QString& channelId) const;
    bool isServerMuted(const QString& serverId) const;
    QCoro::Task<void> toggleChannelMute(QString channelId);
    QCoro::Task<void> toggleServerMute(QString serverId);

    // Ends the hub subscriptions and the notifications.
    void dispose();

  signals:
    void changed();

  public slots:
    // A completed sign-out: nothing of the previous user stays in memory.
    void onSignedOut();
    // A completed sign-in: the signed-in user's stored counts and mutes.
    void onSignedIn();

  private:
    void _notify();
    void _readStoredCountsAndMutes();
    std::optional<ServerChannelDto> _findChannel(const std::optional<QString>& id) const;
    QList<ServerChannelDto> _channelsOfType(ServerChannelType type) const;
    // The server to select from `servers`: the stored last one when listed, else the first.
    QString _serverToSelect() const;
    void _selectInitialChannelForServer(const QString& serverId);
    bool _isCurrent(const QString& serverId) const;
    // Sets error() to the failure's text and notifies.
    void _fail(QString error);
    // Awaits a request whose reply carries nothing; false when it failed (error() set) or the
    // holder went away or the session ended meanwhile.
    QCoro::Task<bool> _send(QCoro::Task<void> call);
    // A channel reply for `serverId`: applied when that server is still the current one.
    QCoro::Task<bool> _applyChannelReply(QString serverId, QCoro::Task<ServerChannelDto> call,
                                         std::function<void(const ServerChannelDto&)> apply);
    // A request that removes a server or the user from it, then the server from the holder.
    QCoro::Task<bool> _leftServer(QString serverId, QCoro::Task<void> call);
    // After a server went away: drop it from the list and every cache, and when it was the
    // current one select the first remaining server. Yields that selection (done when none).
    void _dropServer(const QString& serverId);
    void _storeUnreads();

    // A hub event's change of a server's detail; true when the detail named by it was
    // matched (the live handler then notifies), and harmless on a detail that has it already.
    using DetailEvent = std::function<bool(ServerDetailDto&)>;
    // Applies the event to the current server (true when it matched) and keeps it for the
    // selection whose detail request is out, when the event names that server (or none).
    bool _applyDetailEvent(const QString& serverId, DetailEvent event);

    // Hub events.
    void _bindSignalREvents();
    template <typename Arg>
    void _subscribe(void (SignalRService::*signal)(const Arg&),
                    void (ServerProvider::*handler)(const Arg&));
    void _onMessageReceived(const QJsonObject& message);
    void _onServerJoined(const QString& serverId);
    void _onChannelCreated(const QJsonObject& payload);
    void _onChannelUpdated(const QJsonObject& payload);
    void _onChannelDeleted(const QJsonObject& payload);
    void _onMemberAdded(const QJsonObject& payload);
    void _onMemberRemoved(const QJsonObject& payload);
    void _onServerKicked(const QString& serverId);
    void _onMemberRolesUpdated(const QJsonObject& payload);
    void _onRoleCreated(const QJsonObject& payload);
    void _onRoleUpdated(const QJsonObject& payload);
    void _onRoleDeleted(const QJsonObject& payload);
    void _onVoiceStatesSynced(const QJsonObject& payload);
    void _onVoiceStateUpdated(const QJsonObject& payload);
    void _onLocalVoiceLeft(const std::optional<QString>& channelId);
    void _onVoiceStateRemoved(const QJsonObject& payload);
    void _onVoiceKicked(const QString& channelId);
    std::optional<QString> _ownUserId() const;
    // The active channel moves to the first text channel when it was deleted.
    void _afterChannelRemoved(const QString& channelId);

    ServerApi& _serverApi;
    StorageService& _storage;
    SignalRService& _signalR;

    QList<ServerSummaryDto> _servers;
    ServerDetailPtr _currentServer;
    std::optional<QString> _activeChannelId;
    std::optional<QString> _lastTextChannelId;
    bool _isLoadingServers = false;
    bool _isLoadingServer = false;
    int _selectRequestId = 0;
    std::optional<QString> _error;
    QHash<QString, ServerDetailPtr> _detailCache;
    QHash<QString, int> _unreadCounts;
    QSet<QString> _mutedChannelIds;
    QSet<QString> _mutedServerIds;
    QList<QMetaObject::Connection> _subscriptions;
    // The hub events since a detail request started, applied again to its reply when it
    // lands: the back-end may have answered before they happened. Past the limit the events
    // are let go and the reply is fetched once more (or, for an edit, not taken whole).
    static constexpr qsizetype kMaxPendingEvents = 500;
    struct PendingDetail {
        QString serverId;
        QList<DetailEvent> events;
        bool overflowed = false;
        bool dropped = false;  // the server went from the list meanwhile
        // Keeps the event when it names this server (or none).
        void keep(const QString& eventServerId, const DetailEvent& event);
    };
    // The newest selection's.
    std::optional<PendingDetail> _pendingDetail;
    // Those of the other requests whose reply is a whole detail (an edit, a fetch).
    QList<std::shared_ptr<PendingDetail>> _detailWatches;
    std::shared_ptr<PendingDetail> _watchDetail(const QString& serverId);
    void _unwatchDetail(const std::shared_ptr<PendingDetail>& watch);
    // Bumped at sign-out, so replies for the previous user are dropped.
    int _session = 0;
    bool _disposed = false;
};

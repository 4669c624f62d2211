/*
 * Keeps the signed-in user's server list, the selected server's detail and the active channel, and
 * emits changed whenever any of them moves. Data is shown first from the local cache and then
 * refreshed from ServerApi, while the SignalR hub supplies live voice states and channel joins.
 * Before a reply is applied it is checked against a session counter, a selection request counter
 * and the provider's own lifetime, so replies that outlive a sign-out, a newer selection or the
 * provider itself are dropped. Changes queued in a PendingDetail while a detail fetch runs are
 * replayed on the reply in order. Edits report failures into the error field and patch the
 * in-memory detail only while their server is still the current one.
 */
#include "features/server/state/server_provider.h"

#include <QPointer>
#include <QScopeGuard>
#include <algorithm>
#include <utility>

#include "core/network/signalr_service.h"
#include "core/storage/local_cache_service.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/attempt.h"
#include "core/utils/errors.h"
#include "core/utils/ids.h"
#include "features/server/data/server_api.h"

namespace {

// Voice and text channels both pass; the initial-channel search looks for text channels with this
// test before it accepts any type.
bool isOpenable(const ServerChannelDto& c) {
    return !c.isDeleted && !(c.type == ServerChannelType::category);
}

// A refused removal leaves a stale copy that the next fetch replaces; nothing to report.
QCoro::Task<void> removeCachedDetail(LocalCacheService& cache, QString serverId) {
    try {
        co_await cache.removeServerDetail(serverId);
    } catch (...) {
        // A stale copy stays; the next fetch replaces it.
    }
}

// Returns a pointer into the given list, so it stays valid only until that list is changed or
// replaced.
const ServerChannelDto* firstWhere(const QList<ServerChannelDto>& channels, auto predicate) {
    const auto it = std::find_if(channels.begin(), channels.end(), predicate);
    return it == channels.end() ? nullptr : &*it;
}

}  // namespace

ServerProvider::ServerProvider(ServerApi& serverApi, StorageService& storage,
                               SignalRService& signalR, QObject* parent)
    : QObject(parent), _serverApi(serverApi), _storage(storage), _signalR(signalR) {
    // Stored unread counts and mutes are read before the hub events are bound.
    _readStoredCountsAndMutes();
    _bindSignalREvents();
}

void ServerProvider::_readStoredCountsAndMutes() {
    // Clearing first makes a second call, such as the one on sign-in, replace the maps rather than
    // merge into them.
    _unreadCounts.clear();
    _mutedChannelIds.clear();
    _mutedServerIds.clear();
    // Keys go through ids::normalize, the same form the detail cache uses, so lookups do not
    // depend on how the store spelled an id.
    for (auto [id, count] : _storage.getChannelUnreads().asKeyValueRange())
        _unreadCounts.insert(ids::normalize(id), count);
    for (const QSet<QString> muted = _storage.getMutedChannels(); const QString& id : muted)
        _mutedChannelIds.insert(ids::normalize(id));
    for (const QSet<QString> muted = _storage.getMutedServers(); const QString& id : muted)
        _mutedServerIds.insert(ids::normalize(id));
}

ServerProvider::~ServerProvider() {
    dispose();
}

void ServerProvider::_notify() {
    // Nothing is emitted after dispose, which the destructor also calls.
    if (!_disposed) emit changed();
}

// --- getters ---------------------------------------------------------------------------------

std::optional<ServerChannelDto> ServerProvider::_findChannel(
    const std::optional<QString>& id) const {
    // Matches on the exact id and returns a copy; deleted channels are found too, and callers that
    // care check isDeleted themselves.
    if (!_currentServer || !id) return std::nullopt;
    const auto* c = firstWhere(_currentServer->channels,
                               [&](const ServerChannelDto& c) { return ids::exact(c.id, *id); });
    if (!c) return std::nullopt;
    return *c;
}

std::optional<ServerChannelDto> ServerProvider::activeChannel() const {
    return _findChannel(_activeChannelId);
}

QList<ServerChannelDto> ServerProvider::_channelsOfType(ServerChannelType type) const {
    QList<ServerChannelDto> list;
    if (!_currentServer) return list;
    // Deleted channels are left out, so the text and voice lists show only live channels.
    for (const ServerChannelDto& c : _currentServer->channels)
        if (c.type == type && !c.isDeleted) list.append(c);
    return list;
}

QList<ServerChannelDto> ServerProvider::textChannels() const {
    return _channelsOfType(ServerChannelType::text);
}

QList<ServerChannelDto> ServerProvider::voiceChannels() const {
    return _channelsOfType(ServerChannelType::voice);
}

bool ServerProvider::_isCurrent(const QString& serverId) const {
    return _currentServer && ids::exact(_currentServer->server.id, serverId);
}

// --- list and selection ----------------------------------------------------------------------

QString ServerProvider::_serverToSelect() const {
    // Callers call this only when _servers has entries. The stored id wins when it is still in the
    // list, otherwise the first server is chosen; for example, a stored id for a server the user
    // has left falls through to _servers.first().
    const auto stored = _storage.getLastSelectedServerId();
    if (stored) {
        for (const ServerSummaryDto& s : _servers)
            if (ids::exact(s.id, *stored)) return s.id;
    }
    return _servers.first().id;
}

QCoro::Task<void> ServerProvider::loadServers() {
    QPointer<ServerProvider> self(this);
    // The session number is captured so that a reply arriving after a sign-out, which increments
    // _session, is dropped.
    const int session = _session;
    // When memory holds no list yet, the cached list is shown at once so the user sees servers
    // before the network answers.
    if (_servers.isEmpty()) {
        QList<ServerSummaryDto> cached =
            CachedRecords::listFromJson<ServerSummaryDto>(_storage.cache().getServers())
                .value_or(QList<ServerSummaryDto>());
        if (!cached.isEmpty()) {
            _servers = std::move(cached);
            // With no server selected yet, the selection runs detached, so this method does not
            // wait for a detail fetch before it starts its own request.
            if (!_currentServer)
                startDetached(selectServer(_serverToSelect()));
            else
                _notify();
        }
    }
    _isLoadingServers = true;
    _error.reset();
    _notify();

    auto list = co_await attempt(_serverApi.getMine());
    if (!self || session != _session) co_return;
    // On failure the list already shown, cached or earlier, stays; only the error and loading flag
    // change.
    if (!list) {
        _error = list.error();
        _isLoadingServers = false;
        _notify();
        co_return;
    }
    _servers = std::move(list).value();
    // The fresh list is written to the cache in the background; the await below does not wait for
    // it.
    startDetached(_storage.cache().saveServers(CachedRecords::toJson(_servers)));
    _isLoadingServers = false;
    // The first successful load selects a server and finishes only when that selection does; later
    // loads just emit.
    if (!_currentServer && !_servers.isEmpty()) {
        auto selection = selectServer(_serverToSelect());
        co_await std::move(selection);
    } else {
        _notify();
    }
}

QCoro::Task<void> ServerProvider::selectServer(QString serverId) {
    QPointer<ServerProvider> self(this);
    const QString key = ids::normalize(serverId);
    // Every call takes a new request number. A newer selection, a sign-out or dropping the pending
    // server increments _selectRequestId, and superseded() then stops this run at its next check.
    const int request = ++_selectRequestId;
    const auto superseded = [&] {
        return !self || request != _selectRequestId;
    };

    // A fresh PendingDetail with no events starts the queue that is replayed on the fetched detail
    // below.
    _pendingDetail = PendingDetail{serverId, {}, false};

    // Memory is tried before the stored copy; a hit is shown immediately while the fetch below
    // refreshes it.
    ServerDetailPtr found = _detailCache.value(key);
    if (!found)
        found = CachedRecords::fromJson<ServerDetailPtr>(_storage.cache().getServerDetail(serverId))
                    .value_or(nullptr);
    // The loading flag stays set until the fetch finishes or fails, even when a cached copy is
    // already shown.
    _isLoadingServer = true;
    _error.reset();
    if (found) {
        _detailCache.insert(key, found);
        _currentServer = found;
        _selectInitialChannelForServer(serverId);
    }
    _notify();

    ServerDetailPtr detail;
    try {
        co_await _storage.setLastSelectedServerId(serverId);
        if (superseded()) co_return;
        co_await _signalR.joinServer(serverId);
        if (superseded()) co_return;
        // Its own statement: g++ 12 mishandles a conditional's temporary inside co_await.
        QList<ServerMemberDto> known;
        // The members already known are handed to getById.
        if (found) known = found->members;
        auto fetch = _serverApi.getById(serverId, std::move(known));
        detail = co_await std::move(fetch);
    } catch (...) {
        // A superseded run leaves error and loading state alone, because the newer selection owns
        // them.
        if (superseded()) co_return;
        _pendingDetail.reset();
        _isLoadingServer = false;
        _error = currentExceptionText();
        _notify();
        co_return;
    }
    if (superseded()) co_return;

    // The hub's live voice states win over the REST reply's, unless the hub knows none.
    std::optional<QList<VoiceStateDto>> liveStates;
    try {
        const QList<QJsonObject> states = co_await _signalR.getServerVoiceStates(serverId);
        if (superseded()) co_return;
        if (!states.isEmpty()) {
            QList<VoiceStateDto> read;
            for (const QJsonObject& s : states) read.append(VoiceStateDto::fromJson(s));
            liveStates = std::move(read);
        }
    } catch (...) {
        // The REST reply's voice states stand; the hub's next events correct them.
    }
    if (superseded()) co_return;
    // Only a non-empty hub answer replaces the REST voice states; an empty list or a failed call
    // keeps the REST ones.
    if (liveStates) detail->voiceStates = std::move(*liveStates);
    // What the hub changed while the reply was on its way, in order.
    const PendingDetail pending =
        std::exchange(_pendingDetail, std::nullopt).value_or(PendingDetail{});
    for (const DetailEvent& event : pending.events) event(*detail);

    _detailCache.insert(key, detail);
    startDetached(
        _storage.cache().saveServerDetail(detail->server.id, CachedRecords::deferred(*detail)));
    _currentServer = detail;
    // The current channel survives a refresh when the fresh detail still lists it undeleted;
    // otherwise the initial channel is chosen again.
    const bool keepsActive =
        _activeChannelId &&
        std::any_of(detail->channels.begin(), detail->channels.end(), [&](const auto& c) {
            return ids::exact(c.id, *_activeChannelId) && !c.isDeleted;
        });
    if (!keepsActive) _selectInitialChannelForServer(serverId);
    _isLoadingServer = false;
    _notify();
    // When the queue overflowed, the replayed events are incomplete, so the whole selection runs
    // again for the same server.
    if (pending.overflowed) {
        auto again = selectServer(serverId);
        co_await std::move(again);
    }
}

QCoro::Task<void> ServerProvider::reloadSelectedServer() {
    if (!_currentServer) co_return;
    // The selection's own steps: the active channel stays while the fetched detail still has it.
    auto selection = selectServer(_currentServer->server.id);
    co_await std::move(selection);
}

void ServerProvider::_selectInitialChannelForServer(const QString& serverId) {
    // A server without channels leaves no active channel.
    if (!_currentServer || _currentServer->channels.isEmpty()) {
        _activeChannelId.reset();
        return;
    }
    const QList<ServerChannelDto>& channels = _currentServer->channels;
    const ServerChannelDto* chosen = nullptr;
    // The stored channel is accepted whatever its type, as long as it is not deleted.
    if (const auto stored = _storage.getLastSelectedChannelId(serverId)) {
        chosen = firstWhere(channels, [&](const ServerChannelDto& c) {
            return ids::exact(c.id, *stored) && !c.isDeleted;
        });
    }
    // A deleted channel or a category is never opened on its own.
    const auto defaultId = _currentServer->server.defaultChannelId;
    // The order is: stored channel, then the server's default when it is an openable text channel,
    // then the first openable text channel, then the first openable channel of any type. For
    // example, a server whose only live channel is voice opens that voice channel.
    if (!chosen && defaultId) {
        chosen = firstWhere(channels, [&](const ServerChannelDto& c) {
            return c.type == ServerChannelType::text && isOpenable(c) &&
                   ids::exact(c.id, *defaultId);
        });
    }
    if (!chosen) {
        chosen = firstWhere(channels, [](const ServerChannelDto& c) {
            return c.type == ServerChannelType::text && isOpenable(c);
        });
    }
    if (!chosen) chosen = firstWhere(channels, isOpenable);
    if (!chosen) {
        _activeChannelId.reset();
        return;
    }
    const QString id = chosen->id;
    if (chosen->type == ServerChannelType::text) _lastTextChannelId = id;
    // selectChannel returns early when this id is already active, so a refresh that picks the same
    // channel does not leave and rejoin it.
    selectChannel(id);
}

void ServerProvider::selectChannel(const QString& channelId) {
    if (_activeChannelId && ids::exact(*_activeChannelId, channelId)) return;
    // The hub channel is left only when the previous channel was text or is no longer in the
    // current detail, as after a server switch; a voice channel is not left here.
    if (_activeChannelId) {
        const auto previous = _findChannel(_activeChannelId);
        if (!previous || previous->type == ServerChannelType::text)
            startDetached(_signalR.leaveChannel(*_activeChannelId));
    }
    _activeChannelId = channelId;
    if (_currentServer)
        startDetached(_storage.setLastSelectedChannelId(_currentServer->server.id, channelId));
    const auto channel = _findChannel(channelId);
    // An unknown id is joined as if it were text, because its type cannot be checked against the
    // current detail.
    if (!channel || channel->type == ServerChannelType::text) {
        if (channel) _lastTextChannelId = channelId;
        startDetached(_signalR.joinChannel(channelId));
    }
    // Each change of channel marks the new one read before listeners are told.
    markChannelRead(channelId);
    _notify();
}

void ServerProvider::onVoiceLeft(const std::optional<QString>& channelId) {
    const auto active = activeChannel();
    const bool inVoice = active && active->type == ServerChannelType::voice;
    const bool leftActive =
        channelId && _activeChannelId && ids::exact(*channelId, *_activeChannelId);
    // Nothing moves when the user is not in a voice view and the channel left is not the active
    // one.
    if (!inVoice && !leftActive) return;
    // The user moved on to another voice channel (a switch leaves the old one after the new
    // one was selected): its call view stays.
    if (inVoice && channelId && !leftActive) return;

    const auto isOpenText = [](const std::optional<ServerChannelDto>& c) {
        return c && c->type == ServerChannelType::text && !c->isDeleted;
    };
    // The order is: the last text channel when it differs from the active one and is still open,
    // then the server's default text channel, then the first text channel. For example, leaving
    // the active voice channel V returns to the text channel opened before V.
    std::optional<QString> target;
    if (_lastTextChannelId &&
        !(_activeChannelId && ids::exact(*_lastTextChannelId, *_activeChannelId)) &&
        isOpenText(_findChannel(_lastTextChannelId)))
        target = _lastTextChannelId;
    if (!target && _currentServer) {
        const auto defaultId = _currentServer->server.defaultChannelId;
        // _findChannel yields nothing for a missing default id, so isOpenText then fails.
        if (isOpenText(_findChannel(defaultId))) target = defaultId;
    }
    if (!target) {
        const QList<ServerChannelDto> texts = textChannels();
        if (!texts.isEmpty()) target = texts.first().id;
    }
    // With no text channel found, the active channel stays as it is.
    if (target) selectChannel(*target);
}

// --- editing ---------------------------------------------------------------------------------

void ServerProvider::_fail(QString error) {
    _error = std::move(error);
    _notify();
}

// A reply that arrives after a sign-out or after the provider is gone returns false without
// reporting anything; other failures are reported through _fail.
QCoro::Task<bool> ServerProvider::_send(QCoro::Task<void> call) {
    QPointer<ServerProvider> self(this);
    const int session = _session;
    const auto sent = co_await attempt(std::move(call));
    if (!self || session != _session) co_return false;
    if (!sent) _fail(sent.error());
    co_return bool(sent);
}

QCoro::Task<bool> ServerProvider::createServer(QString name, std::optional<QString> description) {
    QPointer<ServerProvider> self(this);
    const int session = _session;
    const auto reply = co_await attempt(_serverApi.create(name, description));
    // A failure is reported even after a session change, as long as the provider still exists.
    if (!reply) {
        if (self) _fail(reply.error());
        co_return false;
    }
    if (!self || session != _session) co_return false;
    const ServerDetailPtr created = *reply;
    // The summary is appended before the selection, so the new server is listed while its detail
    // loads; true comes back once that selection has finished.
    _servers.append(created->server);
    auto selection = selectServer(created->server.id);
    co_await std::move(selection);
    co_return true;
}

namespace {
// Raised when the server an operation works on is no longer selected when its reply arrives.
AppException noServerSelected() {
    return AppException(QStringLiteral("No server is selected"));
}
}  // namespace

QCoro::Task<bool> ServerProvider::_applyChannelReply(
    QString serverId, QCoro::Task<ServerChannelDto> call,
    std::function<void(const ServerChannelDto&)> apply) {
    QPointer<ServerProvider> self(this);
    const int session = _session;
    try {
        const ServerChannelDto channel = co_await std::move(call);
        if (!self || session != _session) co_return false;
        // The throw is caught below and reported through _fail, so the caller gets false.
        if (!_currentServer) throw noServerSelected();
        // A channel of another server never goes into this one's list.
        if (_isCurrent(serverId)) apply(channel);
        // When the server changed meanwhile, the reply is not applied, yet the call still counts
        // as a success.
        _notify();
        co_return true;
    } catch (...) {
        if (self && session == _session) _fail(currentExceptionText());
    }
    co_return false;
}

QCoro::Task<bool> ServerProvider::createChannel(QString name, ServerChannelType type,
                                                std::optional<QString> topic) {
    if (!_currentServer) co_return false;
    const QString serverId = _currentServer->server.id;
    // Only a new text channel is opened; a voice or category channel is just listed.
    const auto append = [this](const ServerChannelDto& channel) {
        auto& channels = _currentServer->channels;
        // The hub's "channel created" event may have added it already.
        const bool listed = std::any_of(channels.begin(), channels.end(), [&](const auto& c) {
            return ids::exact(c.id, channel.id);
        });
        if (!listed) channels.append(channel);
        if (channel.type == ServerChannelType::text) selectChannel(channel.id);
    };
    auto done =
        _applyChannelReply(serverId, _serverApi.createChannel(serverId, name, type, topic), append);
    co_return co_await std::move(done);
}

QCoro::Task<bool> ServerProvider::updateChannel(QString channelId, QString name,
                                                std::optional<QString> topic) {
    if (!_currentServer) co_return false;
    const QString serverId = _currentServer->server.id;
    const auto replace = [this, channelId](const ServerChannelDto& channel) {
        // A channel no longer listed is left out; the reply is not appended.
        for (ServerChannelDto& c : _currentServer->channels) {
            if (ids::exact(c.id, channelId)) {
                c = channel;
                break;
            }
        }
    };
    auto done = _applyChannelReply(
        serverId, _serverApi.updateChannel(serverId, channelId, name, topic), replace);
    co_return co_await std::move(done);
}

QCoro::Task<bool> ServerProvider::setChannelPermissions(QString channelId, bool isPublic,
                                                        QStringList readerRoleIds,
                                                        QStringList writerRoleIds) {
    if (!_currentServer) co_return false;
    const QString serverId = _currentServer->server.id;
    auto sent = _send(_serverApi.setChannelPermissions(serverId, channelId, isPublic, readerRoleIds,
                                                       writerRoleIds));
    if (!co_await std::move(sent)) co_return false;
    // The record follows, so the next editor of the channel starts from what was stored.
    if (_isCurrent(serverId)) {
        for (ServerChannelDto& c : _currentServer->channels)
            if (ids::exact(c.id, channelId))
                c.access = ChannelAccess{isPublic, readerRoleIds, writerRoleIds};
        _notify();
    }
    co_return true;
}

void ServerProvider::_afterChannelRemoved(const QString& channelId) {
    // Only removing the active channel moves the selection; any other removal keeps it.
    if (!_activeChannelId || !ids::exact(*_activeChannelId, channelId)) return;
    // The replacement is opened like any other selection: joined, remembered and read.
    const QList<ServerChannelDto> texts = textChannels();
    // Without a text channel left, the selection is cleared directly, with no hub leave or join.
    if (texts.isEmpty()) {
        _activeChannelId.reset();
        return;
    }
    selectChannel(texts.first().id);
}

// The server id is passed in rather than taken from the selection, so a non-current server's
// channel can be deleted; the local list changes only when that server is current.
QCoro::Task<bool> ServerProvider::deleteChannel(QString serverId, QString channelId) {
    auto sent = _send(_serverApi.deleteChannel(serverId, channelId));
    if (!co_await std::move(sent)) co_return false;
    if (_isCurrent(serverId)) {
        _currentServer->channels.removeIf(
            [&](const ServerChannelDto& c) { return ids::exact(c.id, channelId); });
        _afterChannelRemoved(channelId);
        _notify();
    }
    co_return true;
}

void ServerProvider::_dropServer(const QString& serverId) {
    // The list, the memory cache and both stored copies are cleared together.
    _servers.removeIf([&](const ServerSummaryDto& s) { return ids::exact(s.id, serverId); });
    _detailCache.remove(ids::normalize(serverId));
    // The cached list and detail go too, so the server does not come back at the next start.
    startDetached(_storage.cache().saveServers(CachedRecords::toJson(_servers)));
    startDetached(removeCachedDetail(_storage.cache(), serverId));
    // A reply to the newest selection, when it asked for this server, would bring it back.
    for (const auto& watch : _detailWatches)
        if (ids::equalsIgnoreCase(watch->serverId, serverId)) watch->dropped = true;
    // A selection still fetching this server is cancelled by incrementing the request counter, so
    // its reply never becomes current.
    if (_pendingDetail && ids::exact(_pendingDetail->serverId, serverId)) {
        ++_selectRequestId;
        _pendingDetail.reset();
        _isLoadingServer = false;
    }
    if (!_isCurrent(serverId)) return;
    _currentServer.reset();
    _activeChannelId.reset();
    // Runs on its own: whoever dropped the server learns at once that it is gone, not after
    // the next server's detail has arrived.
    if (!_servers.isEmpty()) startDetached(selectServer(_servers.first().id));
}

QCoro::Task<bool> ServerProvider::_leftServer(QString serverId, QCoro::Task<void> call) {
    QPointer<ServerProvider> self(this);
    auto sent = _send(std::move(call));
    if (!co_await std::move(sent)) co_return false;
    // The server accepted the removal but the provider is gone, so nothing local is left to
    // update; the call still counts as a success.
    if (!self) co_return true;
    _dropServer(serverId);
    _notify();
    co_return true;
}

QCoro::Task<bool> ServerProvider::deleteServer(QString serverId) {
    auto done = _leftServer(serverId, _serverApi.delete_(serverId));
    co_return co_await std::move(done);
}

QCoro::Task<bool> ServerProvider::leaveServer(QString serverId) {
    const auto userId = _storage.getUserId();
    // Leaving needs the stored user id; without one nothing is sent and false is returned.
    if (!userId || userId->isEmpty()) co_return false;
    auto done = _leftServer(serverId, _serverApi.removeMember(serverId, *userId));
    co_return co_await std::move(done);
}

QCoro::Task<bool> ServerProvider::removeMember(QString serverId, QString userId) {
    // Only the in-memory member list of the current server changes; a cached detail of another
    // server keeps the member until it is fetched again.
    auto sent = _send(_serverApi.removeMember(serverId, userId));
    if (!co_await std::move(sent)) co_return false;
    if (_isCurrent(serverId)) {
        _currentServer->members.removeIf(
            [&](const ServerMemberDto& m) { return ids::exact(m.userId, userId); });
        _notify();
    }
    co_return true;
}

QCoro::Task<bool> ServerProvider::updateServer(QString serverId, QString name,
                                               std::optional<QString> description,
                                               std::optional<QString> iconUrl) {
    QPointer<ServerProvider> self(this);
    const int session = _session;
    // The watch is registered before the request so changes made during it can be replayed on the
    // reply; the guard unregisters it on every exit, early returns included.
    const auto watch = _watchDetail(serverId);
    const auto unwatch = qScopeGuard([self, watch] {
        if (self) self->_unwatchDetail(watch);
    });
    const auto updated = co_await attempt(_serverApi.update(serverId, name, description, iconUrl));
    // A reply for the previous user goes into no list and no cache of the next one.
    if (!self || session != _session) co_return false;
    if (!updated) {
        _fail(updated.error());
        co_return false;
    }
    // A server dropped while the request ran is not brought back into any list or cache.
    if (watch->dropped) co_return true;
    const ServerDetailPtr reply = *updated;
    // The summary is updated in every case that got this far, overflow included.
    for (ServerSummaryDto& s : _servers)
        if (ids::exact(s.id, serverId)) s = reply->server;
    startDetached(_storage.cache().saveServers(CachedRecords::toJson(_servers)));
    if (watch->overflowed) {
        // Too much changed meanwhile to bring the reply up to date: the shown detail, which
        // took every change, keeps its lists; one not shown is fetched again when selected.
        _detailCache.remove(ids::normalize(serverId));
        if (_isCurrent(serverId)) {
            _currentServer->server = reply->server;
            _detailCache.insert(ids::normalize(serverId), _currentServer);
        }
        _notify();
        co_return true;
    }
    // Replaying queued events brings the reply up to date with changes the hub reported while it
    // was pending.
    for (const DetailEvent& event : watch->events) event(*reply);
    _detailCache.insert(ids::normalize(serverId), reply);
    startDetached(
        _storage.cache().saveServerDetail(reply->server.id, CachedRecords::deferred(*reply)));
    if (_isCurrent(serverId)) {
        // The live voice states of the shown detail are kept, not the reply's.
        reply->voiceStates = _currentServer->voiceStates;
        _currentServer = reply;
    }
    _notify();
    co_return true;
}

QCoro::Task<ServerDetailPtr> ServerProvider::fetchServerDetail(QString serverId) {
    // The current detail or a memory copy is returned without any request.
    if (ServerDetailPtr held = getCachedServerDetail(serverId)) co_return held;
    QPointer<ServerProvider> self(this);
    const int session = _session;
    const auto watch = _watchDetail(serverId);
    const auto unwatch = qScopeGuard([self, watch] {
        if (self) self->_unwatchDetail(watch);
    });
    // A detail that cannot be fetched reads as none.
    const auto reply = co_await attempt(_serverApi.getById(serverId));
    if (!reply || !self || session != _session || watch->dropped) co_return ServerDetailPtr();
    if (watch->overflowed) {
        // An overflowed queue means the reply cannot be brought up to date, so the fetch starts
        // over with a new watch.
        auto again = fetchServerDetail(serverId);
        co_return co_await std::move(again);
    }
    const ServerDetailPtr detail = *reply;
    for (const DetailEvent& event : watch->events) event(*detail);
    // The result goes into the memory cache only; unlike a selection, it is not written to
    // storage.
    _detailCache.insert(ids::normalize(serverId), detail);
    co_return detail;
}

std::shared_ptr<ServerProvider::PendingDetail> ServerProvider::_watchDetail(
    const QString& serverId) {
    // The watch is shared: the coroutine keeps it through the request while _detailWatches lets
    // others mark it dropped or add events.
    auto watch = std::make_shared<PendingDetail>();
    watch->serverId = serverId;
    _detailWatches.append(watch);
    return watch;
}

void ServerProvider::_unwatchDetail(const std::shared_ptr<PendingDetail>& watch) {
    _detailWatches.removeOne(watch);
}

ServerDetailPtr ServerProvider::getCachedServerDetail(const QString& serverId) const {
    // The current server is compared without case; the memory cache is looked up by the normalized
    // id.
    if (_currentServer && ids::equalsIgnoreCase(_currentServer->server.id, serverId))
        return _currentServer;
    return _detailCache.value(ids::normalize(serverId));
}

// --- sign-out --------------------------------------------------------------------------------

void ServerProvider::onSignedOut() {
    // Incrementing the session makes every in-flight reply that captured the old value drop itself
    // on arrival.
    ++_session;
    ++_selectRequestId;  // drops the reply of a selection still running
    _pendingDetail.reset();
    // Clearing the watches does not free them; a request still holding one ends on the session
    // check first.
    _detailWatches.clear();
    _servers.clear();
    _currentServer.reset();
    _activeChannelId.reset();
    _lastTextChannelId.reset();
    _isLoadingServers = false;
    _isLoadingServer = false;
    _error.reset();
    _detailCache.clear();
    _unreadCounts.clear();
    _mutedChannelIds.clear();
    _mutedServerIds.clear();
    _notify();
}

void ServerProvider::onSignedIn() {
    // The store holds the counts and mutes of whoever stored them last; this user's come back,
    // anybody else's read as empty.
    _readStoredCountsAndMutes();
    _notify();
}

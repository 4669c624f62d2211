/*
 * Keeps one SignalR hub connection for the signed-in account and restores its group memberships
 * after each successful connect or reconnect. connect lets only one run proceed at a time through
 * _isConnecting, and disconnect raises _connectGeneration. Any run, health check or re-join that
 * is already waiting then finds itself stale and stops before it can touch the next session.
 * Failed starts and closed connections schedule retries with growing delays while a token is
 * stored, and token refusals are passed to _tokenRefused for renewal. The last server, channel,
 * voice channel, conversation and status are remembered so _resyncSubscriptions can join them
 * again.
 */
#include "core/network/signalr_service.h"

#include <QDebug>
#include <QPointer>
#include <QUrlQuery>

#include "core/constants/api_constants.h"
#include "core/network/infinite_retry_policy.h"
#include "core/network/signalr_hub_connection.h"
#include "core/storage/storage_service.h"
#include "core/utils/async.h"
#include "core/utils/attempt.h"
#include "core/utils/errors.h"
#include "core/utils/ids.h"

namespace {
constexpr std::chrono::seconds kTokenValidity{60};
constexpr std::chrono::seconds kHealthCheckLimit{5};
constexpr std::chrono::seconds kRejoinStepLimit{10};
// Delays for retry attempts 0 to 4; every later attempt waits 30 seconds.
constexpr int kRetryScheduleSeconds[] = {2, 5, 10, 20, 30};

// Connecting and reconnecting count as live, so _connectOnce keeps such a connection instead of
// building a second one when the token is unchanged.
bool isLive(HubConnectionState state) {
    return state == HubConnectionState::connected || state == HubConnectionState::connecting ||
           state == HubConnectionState::reconnecting;
}

// Drops the invocation's value so awaitWithTimeout can wait on it as a void task.
QCoro::Task<void> discard(QCoro::Task<QJsonValue> task) {
    co_await std::move(task);
}

// Builds invocation arguments without a braced list: g++ 12 mishandles initializer lists
// inside co_await expressions.
template <typename... Values>
QJsonArray args(const Values&... values) {
    QJsonArray array;
    (array.append(QJsonValue(values)), ...);
    return array;
}
}  // namespace

// Without a factory the SignalR-backed one is used, so every later connect has a factory to build
// from.
SignalRService::SignalRService(StorageService* storage, TokenProvider tokenProvider,
                               std::shared_ptr<HubConnectionFactory> factory, QObject* parent)
    : QObject(parent),
      _storage(storage),
      _tokenProvider(std::move(tokenProvider)),
      _factory(factory ? std::move(factory) : std::make_shared<SignalRHubConnectionFactory>()),
      _clock(Clock::system()) {
    _initHandlers();
}

// _disposed is set and the pending retry timer is released before members go away.
SignalRService::~SignalRService() {
    _disposed = true;
    _retryTimer.reset();
}

bool SignalRService::isConnected() const {
    return _connection && _connection->state() == HubConnectionState::connected;
}

// A base ending in '/' loses it before "/hubs/chat" is appended; the status is percent-encoded so
// that characters such as spaces or '&' cannot break the query.
QUrl SignalRService::hubUrl() const {
    QString base = ApiConstants::baseUrl(_storage ? _storage->getCustomBaseUrl() : std::nullopt);
    if (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return QUrl(base + QStringLiteral("/hubs/chat?status=") +
                QString::fromUtf8(QUrl::toPercentEncoding(_myStatus)));
}

// A session counts as present while either token is stored and non-empty, so an expired access
// token with a stored refresh token still keeps retries going.
bool SignalRService::_hasAuthSession() const {
    if (!_storage) return false;
    const auto access = _storage->getAccessToken();
    const auto refresh = _storage->getRefreshToken();
    return (access && !access->isEmpty()) || (refresh && !refresh->isEmpty());
}

// With no provider the result is always empty, which the callers handle like any missing token.
QCoro::Task<std::optional<QString>> SignalRService::_getValidAccessToken() {
    if (!_tokenProvider) co_return std::nullopt;
    co_return co_await _tokenProvider(kTokenValidity);
}

void SignalRService::_cancelRetryTimer() {
    _retryTimer.reset();
}

// Example: with _retryAttempt at 3 the wait is 20 seconds and the counter becomes 4; from attempt
// 5 on it stays at 30 seconds. Nothing is scheduled after a manual disconnect, without a session,
// or while a timer is already active, so several failures in a row cannot stack timers.
void SignalRService::_scheduleRetry() {
    if (_manualDisconnect || !_hasAuthSession() || (_retryTimer && _retryTimer->isActive())) return;
    const int seconds = _retryAttempt < 5 ? kRetryScheduleSeconds[_retryAttempt] : 30;
    ++_retryAttempt;
    QPointer<SignalRService> self(this);
    _retryTimer = _clock.singleShot(std::chrono::seconds(seconds), [self] {
        if (!self) return;
        // The timer is cleared first, so a failure inside the connect it starts can schedule the
        // next retry.
        self->_retryTimer.reset();
        if (self->_manualDisconnect) return;
        // Another path may have connected, or the session ended, while the timer ran.
        if (!self->isConnected() && self->_hasAuthSession()) startDetached(self->connect());
    });
}

// Only one run connects at a time. A call made during a run returns at once; if that run began
// before the last disconnect, the call sets _connectPending so the loop starts a fresh run for the
// new session once the stale one finishes.
QCoro::Task<void> SignalRService::connect() {
    if (_isConnecting) {
        // A run from before the last disconnect gives up at its next step; this call's
        // session connects as soon as it has.
        if (_connectRunGeneration != _connectGeneration) {
            _manualDisconnect = false;
            _connectPending = true;
        }
        co_return;
    }
    QPointer<SignalRService> self(this);
    for (;;) {
        _connectPending = false;
        _isConnecting = true;
        // The run records the session it serves; a later disconnect raises _connectGeneration and
        // makes this run stale.
        _connectRunGeneration = _connectGeneration;
        std::exception_ptr failure;
        try {
            co_await _connectOnce(_connectRunGeneration);
        } catch (...) {
            failure = std::current_exception();
        }
        // If the service was destroyed during the run nothing of it may be touched, and the
        // failure is dropped.
        if (!self) co_return;
        _isConnecting = false;
        if (_connectPending) continue;  // what the stale run met belongs to the old session
        // A failure is rethrown only when no newer connect request is waiting.
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
}

// Makes one attempt for session `generation`. It keeps a live connection with the same token;
// otherwise it stops the old connection, builds and starts a new one, and re-joins the groups. On
// failure it discards the connection and schedules a retry. After each wait it checks whether the
// session changed.
QCoro::Task<void> SignalRService::_connectOnce(quint64 generation) {
    _manualDisconnect = false;
    _cancelRetryTimer();
    QPointer<SignalRService> self(this);
    // Signed out since this run began (maybe signed in again): it must not connect.
    auto stale = [self, generation] {
        return !self || self->_connectGeneration != generation;
    };

    const auto token = co_await _getValidAccessToken();
    if (stale()) co_return;
    if (!token || token->isEmpty()) {
        if (_hasAuthSession()) {
            // _missedHub records that the hub was out of reach while signed in, so the next
            // successful start also emits reconnected.
            _missedHub = true;
            _scheduleRetry();
        }
        co_return;
    }
    if (_connection) {
        // Same token and a live connection: nothing needs to change, and the retry backoff starts
        // over.
        if (token == _activeToken && isLive(_connection->state())) {
            _retryAttempt = 0;
            co_return;
        }
        co_await _stopConnection();
        if (stale()) co_return;
    }
    if (!_factory) co_return;

    // Remembered so that a later connect with the same token can keep this connection.
    _activeToken = token;
    HubConnectionOptions options;
    // Gives the library a fresh token on each request, or an empty string once the service is gone
    // or no token is available.
    options.accessTokenFactory = [self]() -> QCoro::Task<QString> {
        // Copied before the first wait: the closure may be gone when the coroutine resumes.
        QPointer<SignalRService> service = self;
        if (!service) co_return QString();
        const auto t = co_await service->_getValidAccessToken();
        co_return t.value_or(QString());
    };
    // A reconnection refused for its token: the session is renewed, or found ended.
    options.retryPolicy = std::make_shared<InfiniteRetryPolicy>([self] {
        // The access token that is stored now is the one renewed; an empty one is ignored by
        // _renewRefusedToken.
        if (!self || !self->_storage) return;
        startDetached(
            self->_renewRefusedToken(self->_storage->getAccessToken().value_or(QString())));
    });
    auto connection = _factory->create(hubUrl(), std::move(options));
    // Stored before the start so that a disconnect during it can stop this connection, and so the
    // check after the start can tell whether it was replaced.
    _connection = connection;
    _registerHandlers(*connection);
    _wireCallbacks(connection);

    std::optional<QString> failure;
    bool refused = false;
    try {
        co_await connection->start();
    } catch (const HubTokenRefused& e) {
        failure = e.text();
        refused = true;
    } catch (...) {
        failure = currentExceptionText();
    }
    if (!self) co_return;
    // Only a successful start needs this check, because a failed one is abandoned below in any
    // case.
    if (!failure && (stale() || _connection != connection)) {
        // Signed out (or replaced) while the start was under way: do not stay connected.
        co_await _abandonConnection(connection);
        co_return;
    }
    if (!failure) {
        _retryAttempt = 0;
        // Example: the first connection after sign-in finds both flags false and only emits
        // changed, while a success after a failed start, or after an earlier connection, also
        // emits reconnected.
        const bool wasConnected = std::exchange(_wasConnected, true);
        const bool again = std::exchange(_missedHub, false) || wasConnected;
        emit changed();
        try {
            co_await _resyncSubscriptions();
        } catch (...) {
            failure = currentExceptionText();
        }
        if (!self) co_return;
        // reconnected is emitted only once the groups were joined again without error.
        if (!failure && again) emit reconnected();
    }
    if (failure) {
        qDebug().noquote() << QStringLiteral("SignalR start error: ") + *failure;
        _missedHub = true;
        // Sets _connection to empty if this connection is still current, so isConnected is false
        // before changed is emitted.
        co_await _abandonConnection(connection);
        if (!self) co_return;
        emit changed();
        if (refused && !stale()) {
            // Renewed, the retry below uses the new token; refused, the session has ended.
            co_await _renewRefusedToken(*token);
            if (stale()) co_return;
        }
        if (!stale() && _hasAuthSession()) _scheduleRetry();
    }
}

// Asks _tokenRefused to renew `token`. At most one renewal runs at a time, and without a handler
// or a non-empty token nothing happens.
QCoro::Task<void> SignalRService::_renewRefusedToken(QString token) {
    if (!_tokenRefused || _renewing || token.isEmpty()) co_return;
    QPointer<SignalRService> self(this);
    _renewing = true;
    try {
        co_await _tokenRefused(token);
    } catch (...) {
        // A renewal that fails leaves the session as it was; the retries go on.
    }
    // Cleared only if the service still exists, because the flag belongs to it.
    if (self) self->_renewing = false;
}

// Each callback holds only a QPointer, so a connection that outlives the service calls into
// nothing.
void SignalRService::_wireCallbacks(const std::shared_ptr<HubConnection>& connection) {
    QPointer<SignalRService> self(this);
    connection->onReconnecting([self](const QString&) {
        if (self) emit self->changed();
    });
    connection->onReconnected([self](const QString&) {
        if (!self) return;
        self->_retryAttempt = 0;
        // The library may have reconnected with a refreshed token, so the stored token becomes the
        // active one for the same-token check in _connectOnce.
        self->_activeToken = self->_storage ? self->_storage->getAccessToken() : std::nullopt;
        emit self->changed();
        QPointer<SignalRService> service = self;
        // The re-join runs detached so the library callback returns at once; the pointer is a
        // coroutine parameter because parameters are copied into the coroutine frame, while a
        // lambda's captures would not survive its suspension.
        startDetached([](QPointer<SignalRService> service) -> QCoro::Task<void> {
            co_await service->_resyncSubscriptions();
            if (service) emit service->reconnected();
        }(service));
    });
    connection->onClosed([self](const QString&) {
        if (!self) return;
        emit self->changed();
        // A close after disconnect, or without a session, is not retried.
        if (!self->_manualDisconnect && self->_hasAuthSession()) self->_scheduleRetry();
    });
}

// The connection is detached before the wait, so code that runs meanwhile already sees none. Stop
// errors are swallowed, and changed is emitted only if the service still exists.
QCoro::Task<void> SignalRService::_stopConnection() {
    _activeToken.reset();
    auto connection = std::exchange(_connection, nullptr);
    if (!connection) co_return;
    QPointer<SignalRService> self(this);
    try {
        co_await connection->stop();
    } catch (...) {
        // The connection is dropped either way; its failure tells the caller nothing.
    }
    if (self) emit changed();
}

// Forgets `connection` if it is still the current one, then stops it; a failed stop changes
// nothing. Touches nothing of the service after the wait.
QCoro::Task<void> SignalRService::_abandonConnection(std::shared_ptr<HubConnection> connection) {
    // A newer connection already installed is left in place; only this one is stopped.
    if (_connection == connection) {
        _connection.reset();
        _activeToken.reset();
    }
    try {
        co_await connection->stop();
    } catch (...) {
        // The connection is forgotten already; a stop that fails leaves nothing to undo.
    }
}

// Checks a connection after resume. A connected one must answer SetUserStatus within 5 seconds and
// then has its groups re-joined. A failed check, or a connection still connecting or reconnecting,
// is stopped and connect runs. Nothing happens after a manual disconnect, without a session, or
// while a connect is running.
QCoro::Task<void> SignalRService::ensureConnected() {
    if (_manualDisconnect || !_hasAuthSession() || _isConnecting) co_return;
    _retryAttempt = 0;
    _cancelRetryTimer();
    QPointer<SignalRService> self(this);
    // A sign-out while the check waits ends it: reconnecting then would bring back the account
    // that is leaving.
    const quint64 generation = _connectGeneration;
    auto signedOut = [self, generation] {
        return !self || self->_connectGeneration != generation;
    };
    const auto token = co_await _getValidAccessToken();
    if (signedOut()) co_return;
    if (!token || token->isEmpty()) {
        if (!_manualDisconnect && _hasAuthSession()) _scheduleRetry();
        co_return;
    }
    if (_connection && _connection->state() == HubConnectionState::connected) {
        auto connection = _connection;
        // Kept when the call gets no answer in time; replaced by the exception text when the call
        // itself fails.
        QString error = QStringLiteral("TimeoutException: no answer within 5 seconds");
        const QString method = QStringLiteral("SetUserStatus");
        const QJsonArray arguments = args(_myStatus);
        bool healthy = false;
        try {
            // True only if the invocation completes within kHealthCheckLimit.
            healthy = co_await awaitWithTimeout(
                _clock, discard(connection->invoke(method, arguments)), kHealthCheckLimit);
        } catch (...) {
            error = currentExceptionText();
        }
        if (signedOut()) co_return;
        if (healthy) {
            co_await _resyncSubscriptions();
            co_return;
        }
        qDebug().noquote() << QStringLiteral("SignalR resume health check failed, reconnecting: ") +
                                  error;
        co_await _stopConnection();
        if (signedOut()) co_return;
    } else if (_connection && isLive(_connection->state())) {
        co_await _stopConnection();
        if (signedOut()) co_return;
    }
    co_await connect();
}

// Sign-out: ends the retries and every waiting run by raising _connectGeneration, forgets this
// account's presence and groups, and resets the status before stopping the connection.
QCoro::Task<void> SignalRService::disconnect() {
    _manualDisconnect = true;
    _wasConnected = false;
    _missedHub = false;
    ++_connectGeneration;
    _connectPending = false;
    _cancelRetryTimer();
    _retryAttempt = 0;
    // With no connection _stopConnection emits nothing, so changed is emitted here when presence
    // was cleared and listeners must see it.
    const bool hadPresence = !_userStatuses.isEmpty();
    _userStatuses.clear();
    // A sync still being made belongs to the account that is leaving.
    ++_presenceEpoch;
    _statusSyncInFlight = false;
    _statusReplay.clear();
    // The next account must neither join this one's groups nor inherit its status (its own
    // comes back at its sign-in).
    _lastServerId.reset();
    _lastChannelId.reset();
    _lastVoiceChannelId.reset();
    _lastConversationId.reset();
    // Also makes the next hub URL carry "online".
    _myStatus = QStringLiteral("online");
    if (!_connection && hadPresence) emit changed();
    co_await _stopConnection();
}

void SignalRService::dispose() {
    _cancelRetryTimer();
    _disposed = true;
    // Signals are blocked only after the disconnect has started, so anything it emits later
    // reaches no listener.
    startDetached(disconnect());
    blockSignals(true);
}

// --- invocations ---------------------------------------------------------------------------

bool SignalRService::_canInvoke() const {
    // Every invocation below requires a connected hub; while connecting or reconnecting they are
    // skipped or return empty.
    return isConnected();
}

QCoro::Task<QJsonValue> SignalRService::_invoke(const QString& method,
                                                const QJsonArray& arguments) {
    // Not kept alive across the wait: a connection that ends (with the service) fails what it
    // has not answered, so no caller stays suspended.
    co_return co_await _connection->invoke(method, arguments);
}

QCoro::Task<void> SignalRService::_invokeSilently(const QString& method,
                                                  const QJsonArray& arguments) {
    // Skipped while not connected; any error from the call is swallowed.
    if (!_canInvoke()) co_return;
    try {
        co_await _invoke(method, arguments);
    } catch (...) {
        // Fire and forget: the groups are joined again after a reconnect, nobody waits for it.
    }
}

QCoro::Task<void> SignalRService::joinServer(const QString& serverId) {
    // Remembered even when the call is skipped, so the next resync joins the server. The joins
    // below follow the same rule.
    _lastServerId = serverId;
    co_await _invokeSilently(QStringLiteral("JoinServer"), args(serverId));
}

QCoro::Task<void> SignalRService::joinChannel(const QString& channelId) {
    _lastChannelId = channelId;
    co_await _invokeSilently(QStringLiteral("JoinChannel"), args(channelId));
}

QCoro::Task<void> SignalRService::leaveChannel(const QString& channelId) {
    // Ids are compared ignoring case; leaving a channel other than the remembered one keeps the
    // remembered one.
    if (_lastChannelId && ids::equalsIgnoreCase(*_lastChannelId, channelId)) _lastChannelId.reset();
    co_await _invokeSilently(QStringLiteral("LeaveChannel"), args(channelId));
}

QCoro::Task<std::optional<QJsonObject>> SignalRService::joinVoiceChannel(const QString& channelId) {
    _lastVoiceChannelId = channelId;
    // Remembered before the connection check, so a call made while disconnected is repeated by the
    // resync.
    if (!_canInvoke()) co_return std::nullopt;
    const QString method = QStringLiteral("JoinVoiceChannel");
    const QString context = QStringLiteral("SignalR joinVoiceChannel error: ");
    const auto result = co_await attempt(_invoke(method, args(channelId)));
    if (!result) qDebug().noquote() << context + result.error();
    // A failure and a non-object answer both give nullopt; only the failure is logged.
    if (result && result->isObject()) co_return result->toObject();
    co_return std::nullopt;
}

QCoro::Task<void> SignalRService::leaveVoiceChannel() {
    // Forgotten before the call, so a resync cannot rejoin a channel the user left; the previous
    // id goes to localVoiceLeft.
    const auto previous = std::exchange(_lastVoiceChannelId, std::nullopt);
    _publish([this, previous] { emit localVoiceLeft(previous); });
    co_await _invokeSilently(QStringLiteral("LeaveVoiceChannel"), args());
}

QCoro::Task<void> SignalRService::joinConversation(const QString& conversationId) {
    _lastConversationId = conversationId;
    co_await _invokeSilently(QStringLiteral("JoinConversation"), args(conversationId));
}

QCoro::Task<void> SignalRService::leaveConversation(const QString& conversationId) {
    if (_lastConversationId && ids::equalsIgnoreCase(*_lastConversationId, conversationId))
        _lastConversationId.reset();
    co_await _invokeSilently(QStringLiteral("LeaveConversation"), args(conversationId));
}

QCoro::Task<void> SignalRService::updateVoiceState(bool muted, bool deafened, bool speaking,
                                                   bool cameraEnabled, bool screenSharing) {
    co_await _invokeSilently(QStringLiteral("UpdateVoiceState"),
                             args(muted, deafened, speaking, cameraEnabled, screenSharing));
}

// An empty list means not connected, a failed call or a non-array answer; items that are not
// objects are skipped.
QCoro::Task<QList<QJsonObject>> SignalRService::getServerVoiceStates(const QString& serverId) {
    QList<QJsonObject> states;
    if (!_canInvoke()) co_return states;
    const QString method = QStringLiteral("GetServerVoiceStates");
    const QString context = QStringLiteral("SignalR getServerVoiceStates error: ");
    const auto result = co_await attempt(_invoke(method, args(serverId)));
    if (!result) {
        qDebug().noquote() << context + result.error();
    } else if (result->isArray()) {
        for (const QJsonArray items = result->toArray(); const auto& item : items)
            if (item.isObject()) states.append(item.toObject());
    }
    co_return states;
}

QCoro::Task<void> SignalRService::disconnectVoiceParticipant(const QString& channelId,
                                                             const QString& userId) {
    co_await _invokeSilently(QStringLiteral("DisconnectVoiceParticipant"), args(channelId, userId));
}

QCoro::Task<void> SignalRService::muteVoiceParticipant(const QString& channelId,
                                                       const QString& userId, bool mute) {
    co_await _invokeSilently(QStringLiteral("MuteVoiceParticipant"), args(channelId, userId, mute));
}

// The result of awaitWithTimeout is ignored, so a step that runs out of time is simply passed
// over.
QCoro::Task<void> SignalRService::_rejoinStep(QCoro::Task<void> step) {
    // One invocation that never completes must not hold up the groups after it.
    co_await awaitWithTimeout(_clock, std::move(step), kRejoinStepLimit);
}

// Joins the remembered groups in the order server, channel, voice channel, conversation, then
// resends the status, each step limited by kRejoinStepLimit.
QCoro::Task<void> SignalRService::_resyncSubscriptions() {
    QPointer<SignalRService> self(this);
    // A sign-out during the re-join ends it: the rest belongs to the account that left (its
    // status step would store the reset "online" as that account's own).
    const quint64 generation = _connectGeneration;
    auto gone = [self, generation] {
        return !self || self->_connectGeneration != generation;
    };
    if (_lastServerId) co_await _rejoinStep(joinServer(*_lastServerId));
    if (gone()) co_return;
    if (_lastChannelId) co_await _rejoinStep(joinChannel(*_lastChannelId));
    if (gone()) co_return;
    if (_lastVoiceChannelId) {
        // Turns joinVoiceChannel's optional result into a void task for _rejoinStep; the id is
        // taken by value so the coroutine frame owns its copy.
        auto voice = [](SignalRService* s, QString id) -> QCoro::Task<void> {
            co_await s->joinVoiceChannel(id);
        };
        co_await _rejoinStep(voice(this, *_lastVoiceChannelId));
    }
    if (gone()) co_return;
    if (_lastConversationId) co_await _rejoinStep(joinConversation(*_lastConversationId));
    if (gone()) co_return;
    // The status is resent even when no group is remembered.
    co_await _rejoinStep(setMyStatus(_myStatus));
}

#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "signalr/clock.h"
#include "signalr/connection.h"
#include "signalr/hub_connection_state.h"
#include "signalr/json_hub_protocol.h"
#include "signalr/retry_policy.h"

namespace signalr {

namespace detail {
template <typename T>
class Deferred;
struct Unit;
}  // namespace detail

// A connection to a hub: the JSON hub protocol over a Connection, with keep-alive, the
// server timeout and automatic reconnection. Built by HubConnectionBuilder. Everything runs
// on the thread that owns it, but for the parse of large records, done on a worker; messages
// are handed to their handlers in the order they were received all the same.
class HubConnection : public QObject {
    Q_OBJECT
  public:
    using MethodHandler = std::function<void(const QJsonArray& arguments)>;
    // A handler that may wait (on a worker, say): no later message is handled before its
    // task has completed.
    using AsyncMethodHandler = std::function<QCoro::Task<void>(const QJsonArray& arguments)>;
    using ClosedCallback = std::function<void(const std::optional<QString>& error)>;
    using ReconnectingCallback = std::function<void(const std::optional<QString>& error)>;
    using ReconnectedCallback = std::function<void(const std::optional<QString>& connectionId)>;

    // A ping goes out after this long without sending anything.
    static constexpr qint64 KeepAliveIntervalMs = 15000;
    // The connection counts as lost after this long without receiving anything.
    static constexpr qint64 ServerTimeoutMs = 30000;
    // Records of at least this many bytes are parsed on a worker thread.
    static constexpr qsizetype WorkerParseBytes = 256 * 1024;
    // Records waiting for their turn (behind a parse or an asynchronous handler) may hold this
    // many bytes; beyond it the transport stops reading until half of them are handled.
    static constexpr qsizetype MaxWaitingBytes = 8 * 1024 * 1024;

    HubConnection(ConnectionFactory connectionFactory, std::shared_ptr<RetryPolicy> retryPolicy,
                  std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~HubConnection() override;

    HubConnectionState state() const { return _state; }
    // The bytes of the records received and not handled yet.
    qsizetype waitingBytes() const { return _inboxBytes; }
    // The server's id of the current connection, when connected.
    std::optional<QString> connectionId() const;

    // Connects and completes the handshake. Throws HubException; a failed start leaves the
    // connection disconnected without calling the closed callbacks.
    QCoro::Task<void> start();
    // Sends a Close message, ends the connection or the reconnect schedule, and completes
    // once disconnected.
    QCoro::Task<void> stop();

    // Calls a hub method and waits for its completion. Throws HubException with the hub's
    // error, or when the connection is not connected or closes before the reply.
    QCoro::Task<QJsonValue> invoke(QString methodName, QJsonArray arguments = {});
    // Calls a hub method without waiting for any reply; completes once sent.
    QCoro::Task<void> send(QString methodName, QJsonArray arguments = {});

    // Handlers are matched ignoring case and survive reconnects. Registering the same
    // handler object twice under one name (in any letter case) keeps one registration.
    void on(const QString& methodName, std::shared_ptr<const MethodHandler> handler);
    void on(const QString& methodName, MethodHandler handler);
    // Runs after the name's plain handlers; a method's completion (when the server asked for
    // one) is sent once the task has completed.
    void onAsync(const QString& methodName, AsyncMethodHandler handler);

    void onClosed(ClosedCallback callback) { _closedCallbacks.push_back(std::move(callback)); }
    void onReconnecting(ReconnectingCallback callback) {
        _reconnectingCallbacks.push_back(std::move(callback));
    }
    void onReconnected(ReconnectedCallback callback) {
        _reconnectedCallbacks.push_back(std::move(callback));
    }

  private:
    struct Pending;
    struct Inbound;

    QCoro::Task<void> _startInternal();
    QCoro::Task<void> _reconnect(std::optional<QString> error);
    QCoro::Task<void> _stopConnection(QString error);
    QCoro::Task<void> _sendRaw(QByteArray data);
    void _sendDetached(QByteArray data);
    void _onReceived(quint64 generation, const QByteArray& data);
    void _onConnectionClosed(quint64 generation, const QString& error);
    QCoro::Task<void> _drainInbox(quint64 generation);
    void _finishInbox(quint64 generation);
    void _dropInbox();
    void _pauseReceiving(bool paused);
    QCoro::Task<void> _dispatch(const HubMessage& message);
    QCoro::Task<void> _invokeHandlers(const HubMessage& message);
    void _completeClose(const std::optional<QString>& error);
    void _rejectPending(const QString& error);
    void _setState(HubConnectionState state);
    void _stopTimers();
    void _resetKeepAlive();
    void _resetServerTimeout();
    std::optional<qint64> _nextRetryDelay(qint64 previousRetryCount, qint64 elapsedMs,
                                          const HubException& reason);

    ConnectionFactory _connectionFactory;
    std::shared_ptr<RetryPolicy> _retryPolicy;
    std::shared_ptr<Clock> _clock;
    std::shared_ptr<bool> _alive;

    HubConnectionState _state = HubConnectionState::Disconnected;
    std::shared_ptr<Connection> _connection;
    quint64 _generation = 0;
    bool _handshakeDone = false;
    bool _attemptInProgress = false;
    // The current connection is being stopped; nothing more is read from it.
    bool _stopping = false;
    QString _closeError;
    bool _transportClosed = false;
    QString _transportCloseError;
    std::unique_ptr<detail::Deferred<detail::Unit>> _handshake;
    std::unique_ptr<detail::Deferred<detail::Unit>> _reconnectDelay;
    std::vector<detail::Deferred<detail::Unit>> _disconnectWaiters;
    bool _everConnected = false;
    RecordBuffer _buffer;
    // Records after the handshake not handled yet, in the order received; a drain runs while
    // any are waiting on a worker's parse or an asynchronous handler.
    std::deque<std::unique_ptr<Inbound>> _inbox;
    qsizetype _inboxBytes = 0;
    bool _receivePaused = false;
    bool _draining = false;
    // A record over the size bound came after records still waiting: they are handled first,
    // then the connection ends with this error; nothing more is read meanwhile.
    std::optional<QString> _stopAfterInbox;
    // The transport closed while the inbox drained: handled after what came before it.
    std::optional<QString> _closedAfterInbox;

    quint64 _invocationId = 0;
    QHash<QString, std::shared_ptr<Pending>> _pending;

    QHash<QString, std::vector<std::shared_ptr<const MethodHandler>>> _handlers;
    QHash<QString, std::vector<AsyncMethodHandler>> _asyncHandlers;
    std::vector<ClosedCallback> _closedCallbacks;
    std::vector<ReconnectingCallback> _reconnectingCallbacks;
    std::vector<ReconnectedCallback> _reconnectedCallbacks;

    std::unique_ptr<ClockTimer> _keepAliveTimer;
    std::unique_ptr<ClockTimer> _serverTimeoutTimer;
    std::unique_ptr<ClockTimer> _reconnectTimer;
};

}  // namespace signalr

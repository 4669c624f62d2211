/*
 * Runs the hub protocol over a Connection made by the factory. Each start or reconnect attempt
 * creates a connection, sends the handshake and waits for the answer. Received data is then split
 * into records, queued in an inbox, and parsed, with large records parsed on a worker. Records are
 * dispatched in order to handlers, to pending invocations or to close handling. A generation
 * number tags each connection's signals so events from an older connection are ignored. The shared
 * _alive flag lets suspended coroutines return once the object is gone. After an unexpected close,
 * the retry policy drives _reconnect, and _completeClose ends everything, rejecting pending
 * invocations and calling the closed callbacks.
 */
#include "signalr/hub_connection.h"

#include <QCoroFuture>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "deferred.h"
#include "detach.h"
#include "signalr/hub_exception.h"
#include "signalr_log.h"

namespace signalr {

using detail::Deferred;
using detail::Unit;

namespace {

constexpr QLatin1StringView kNotConnected(
    "Cannot send data if the connection is not in the 'Connected' State.");
constexpr QLatin1StringView kCanceledByClose(
    "Invocation canceled due to the underlying connection being closed.");
constexpr QLatin1StringView kStoppedDuringStart(
    "The connection was stopped before the hub handshake could complete.");
constexpr QLatin1StringView kServerTimeout(
    "Server timeout elapsed without receiving a message from the server.");

// Drops the last reference from the event loop, never inside one of the object's signals.
void releaseLater(std::shared_ptr<Connection> connection) {
    // Disconnecting every signal first keeps the object from reaching any receiver while it waits.
    // The queued lambda holds the reference until the event loop runs it.
    if (!connection) return;
    QObject::disconnect(connection.get(), nullptr, nullptr, nullptr);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [c = std::move(connection)]() mutable { c.reset(); },
        Qt::QueuedConnection);
}

template <typename Callbacks, typename Arg>
void callEach(const Callbacks& callbacks, const Arg& arg, const std::shared_ptr<bool>& alive) {
    // Iterating a copy lets callbacks add or remove callbacks safely. Iteration stops if a
    // callback destroyed the hub connection, and a throwing callback is logged while the rest
    // still run.
    const auto copy = callbacks;
    for (const auto& callback : copy) {
        if (!*alive) return;
        try {
            if (callback) callback(arg);
        } catch (...) {
            qCDebug(lcSignalR).noquote()
                << "A connection callback threw:" << detail::errorText(std::current_exception());
        }
    }
}

}  // namespace

struct HubConnection::Pending {
    // Held through a shared_ptr in _pending. invoke keeps its own copy of reply to await, and a
    // completion or close settles it through the map entry.
    Deferred<QJsonValue> reply;
};

namespace {

// A record read: its message (none for types not handled) or why it is invalid.
struct ParsedRecord {
    std::optional<HubMessage> message;
    std::optional<QString> error;
};

ParsedRecord parseHubRecord(const QByteArray& record) {
    ParsedRecord parsed;
    try {
        parsed.message = JsonHubProtocol::parseMessage(record);
    } catch (const HubException& e) {
        parsed.error = e.message();
    }
    return parsed;
}

// What a refused record held, from its first bytes only (the rest is never read): its type
// and target when they come first, as this protocol's writers put them.
QString describeRefusedRecord(QByteArrayView head, qsizetype size, bool whole) {
    // The patterns are bounded, to 1–3 digits and 1–64 name characters, and run over at most 512
    // bytes. Describing a huge record therefore costs little.
    static const QRegularExpression typeField(QStringLiteral(R"re("type"\s*:\s*(\d{1,3}))re"));
    static const QRegularExpression targetField(
        QStringLiteral(R"re("target"\s*:\s*"([A-Za-z0-9_.\-]{1,64})")re"));
    // Latin-1 maps each byte to one character, so any bytes decode. For example, the head
    // {"type":1,"target":"Send",... yields "type 1, target "Send"".
    const QString text = QString::fromLatin1(head.first(std::min<qsizetype>(head.size(), 512)));
    QStringList what;
    if (const auto type = typeField.match(text); type.hasMatch())
        what << QStringLiteral("type ") + type.captured(1);
    if (const auto target = targetField.match(text); target.hasMatch())
        what << QStringLiteral("target \"%1\"").arg(target.captured(1));
    if (what.isEmpty()) what << QStringLiteral("type unknown");
    // For example, size 3000000 with whole false reads "Refused a hub record of 3000000 bytes so
    // far, its end not received (type 1); the bound is ..." followed by the bound.
    return QStringLiteral(
               "Refused a hub record of %1 bytes%2 (%3); the bound is %4 bytes, the "
               "connection ends.")
        .arg(QString::number(size),
             whole ? QString() : QStringLiteral(" so far, its end not received"),
             what.join(QStringLiteral(", ")), QString::number(RecordBuffer::maxRecordBytes));
}

}  // namespace

struct HubConnection::Inbound {
    // This is the record's size, counted in _inboxBytes until the record is popped or the inbox is
    // dropped.
    qsizetype bytes = 0;
    QByteArray record;  // a small record, read when its turn comes
    // A large one, read on a worker from the moment it arrived; the worker holds only bytes.
    std::optional<QFuture<ParsedRecord>> parsing;
};

// A null clock falls back to Clock::system(), and all three timers are created from the clock that
// was chosen.
HubConnection::HubConnection(ConnectionFactory connectionFactory,
                             std::shared_ptr<RetryPolicy> retryPolicy, std::shared_ptr<Clock> clock,
                             QObject* parent)
    : QObject(parent),
      _connectionFactory(std::move(connectionFactory)),
      _retryPolicy(std::move(retryPolicy)),
      _clock(clock ? std::move(clock) : Clock::system()),
      _alive(std::make_shared<bool>(true)),
      _keepAliveTimer(_clock->createTimer()),
      _serverTimeoutTimer(_clock->createTimer()),
      _reconnectTimer(_clock->createTimer()) {}

// _alive is cleared first, so suspended coroutines return on waking. Everyone waiting is then
// released: pending invocations and the handshake fail, while the reconnect delay and stop()
// waiters resolve. The live connection is cut off from this object, stopped in a detached task,
// and released from the event loop.
HubConnection::~HubConnection() {
    *_alive = false;
    _stopTimers();
    _reconnectTimer->stop();
    const auto error =
        std::make_exception_ptr(HubException(QStringLiteral("The hub connection was destroyed.")));
    for (auto& pending : _pending) pending->reply.reject(error);
    _pending.clear();
    if (_handshake) _handshake->reject(error);
    if (_reconnectDelay) _reconnectDelay->resolve(Unit{});
    for (auto& waiter : _disconnectWaiters) waiter.resolve(Unit{});
    if (auto connection = std::move(_connection)) {
        QObject::disconnect(connection.get(), nullptr, this, nullptr);
        detail::detach([](std::shared_ptr<Connection> c) -> QCoro::Task<void> {
            co_await c->stop();
        }(connection));
        releaseLater(std::move(connection));
    }
}

std::optional<QString> HubConnection::connectionId() const {
    if (_state != HubConnectionState::Connected || !_connection) return std::nullopt;
    return _connection->connectionId();
}

void HubConnection::_setState(HubConnectionState state) {
    // A repeated state is ignored, so stop() waiters resolve only on an actual change into
    // Disconnected.
    if (_state == state) return;
    qCDebug(lcSignalR).noquote() << "HubConnection" << stateName(_state) << "->"
                                 << stateName(state);
    _state = state;
    if (state == HubConnectionState::Disconnected) {
        // The waiters are moved out before being resolved, so the member list is not walked while
        // something may change it.
        auto waiters = std::move(_disconnectWaiters);
        _disconnectWaiters.clear();
        for (auto& waiter : waiters) waiter.resolve(Unit{});
    }
}

QCoro::Task<void> HubConnection::start() {
    if (_state != HubConnectionState::Disconnected)
        throw HubException(QStringLiteral(
            "Cannot start a HubConnection that is not in the 'Disconnected' state."));
    auto alive = _alive;
    _setState(HubConnectionState::Connecting);
    std::exception_ptr failure;
    try {
        co_await _startInternal();
    } catch (...) {
        failure = std::current_exception();
    }
    // If the object was destroyed during the attempt, only the failure is passed on, and no state
    // is touched.
    if (!*alive) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    if (failure) {
        // A stop() during start leaves the state Disconnecting. The caller then gets
        // kStoppedDuringStart in place of the underlying error.
        const bool stopped = _state == HubConnectionState::Disconnecting;
        _setState(HubConnectionState::Disconnected);
        if (stopped) throw HubException(kStoppedDuringStart);
        std::rethrow_exception(failure);
    }
    // _everConnected decides whether _completeClose calls the closed callbacks. A start that fails
    // never sets it.
    _everConnected = true;
    _setState(HubConnectionState::Connected);
}

// Each attempt, whether start or reconnect, resets the handshake flags, the buffer, the inbox and
// any deferred close or stop. _attemptInProgress makes a close during the attempt fail that
// attempt instead of closing the hub.
QCoro::Task<void> HubConnection::_startInternal() {
    auto alive = _alive;
    _handshakeDone = false;
    _transportClosed = false;
    _transportCloseError.clear();
    _stopping = false;
    _buffer.clear();
    _dropInbox();
    _closedAfterInbox.reset();
    _stopAfterInbox.reset();
    _attemptInProgress = true;

    std::shared_ptr<Connection> connection = _connectionFactory();
    // Each connection gets a new generation, and its signal lambdas carry that number. _onReceived
    // and _onConnectionClosed drop events whose number is no longer current.
    const quint64 generation = ++_generation;
    _connection = connection;
    connect(connection.get(), &Connection::received, this,
            [this, generation](const QByteArray& data) { _onReceived(generation, data); });
    connect(connection.get(), &Connection::closed, this,
            [this, generation](const QString& error) { _onConnectionClosed(generation, error); });

    std::exception_ptr failure;
    try {
        co_await connection->start();
        if (!*alive) co_return;
        // Either flag means stop() ran while connection->start() was awaited.
        if (_state == HubConnectionState::Disconnecting || _stopping)
            throw HubException(kStoppedDuringStart);
        // A close signalled during connection->start() was recorded by _onConnectionClosed,
        // because _attemptInProgress was set.
        if (_transportClosed) throw HubException(_transportCloseError);
        _handshake = std::make_unique<Deferred<Unit>>();
        // A local copy is awaited, while _onReceived and _onConnectionClosed settle it through
        // _handshake.
        const Deferred<Unit> handshake = *_handshake;
        // A server that never answers the handshake counts as timed out too.
        _resetServerTimeout();
        // The keep-alive timer starts here, but its callback pings only once the state is
        // Connected.
        _resetKeepAlive();
        co_await connection->send(JsonHubProtocol::handshakeRequest());
        if (!*alive) co_return;
        co_await handshake;
        if (!*alive) co_return;
        if (_state == HubConnectionState::Disconnecting) throw HubException(kStoppedDuringStart);
        if (_transportClosed)
            throw HubException(
                _transportCloseError.isEmpty()
                    ? QStringLiteral(
                          "The connection was closed before the hub handshake completed.")
                    : _transportCloseError);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) {
        if (failure) std::rethrow_exception(failure);
        co_return;
    }
    // _handshake is cleared on both success and failure, so later records or closes cannot settle
    // a finished handshake.
    _handshake.reset();
    if (!failure) {
        _attemptInProgress = false;
        co_return;
    }

    // Setting _stopping makes _onReceived ignore further data from this connection while it is
    // stopped.
    _stopTimers();
    _stopping = true;
    try {
        // The error text is passed to stop(). Any exception from stop is ignored, so the original
        // failure is the one rethrown.
        co_await connection->stop(detail::errorText(failure));
    } catch (...) {
    }
    if (!*alive) std::rethrow_exception(failure);
    _attemptInProgress = false;
    // The connection is released only while it is still current.
    if (_connection == connection) {
        _connection.reset();
        releaseLater(std::move(connection));
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> HubConnection::stop() {
    auto alive = _alive;
    if (_state == HubConnectionState::Disconnected) co_return;
    Deferred<Unit> waiter;
    // The waiter is registered before the state checks, so every call returns only after the state
    // reaches Disconnected.
    _disconnectWaiters.push_back(waiter);
    // A second stop() joins the first one's waiter instead of starting over.
    if (_state == HubConnectionState::Disconnecting) {
        co_await waiter;
        co_return;
    }
    const HubConnectionState previous = _state;
    _setState(HubConnectionState::Disconnecting);
    _stopTimers();

    if (previous == HubConnectionState::Reconnecting && !_attemptInProgress) {
        // Waiting between attempts: nothing is connected, so end at once.
        _reconnectTimer->stop();
        if (_reconnectDelay) _reconnectDelay->resolve(Unit{});
        _completeClose(std::nullopt);
        co_return;
    }
    if (std::shared_ptr<Connection> connection = _connection) {
        // Only a hub that was Connected sends the close message first, and only if no stop of the
        // connection is already under way. A failed send is ignored.
        if (previous == HubConnectionState::Connected && !_stopping) {
            try {
                co_await connection->send(JsonHubProtocol::writeClose());
            } catch (...) {
            }
            if (!*alive) co_return;
        }
        // _stopping is set before stopping the connection, so _stopConnection calls made meanwhile
        // do nothing.
        _stopping = true;
        try {
            co_await connection->stop();
        } catch (...) {
        }
        if (!*alive) co_return;
        // A connection that ended without saying so still ends the hub connection.
        if (_state == HubConnectionState::Disconnecting && !_attemptInProgress)
            _completeClose(std::nullopt);
    } else if (!_attemptInProgress) {
        // With no connection and no attempt running, nothing else will close the hub, so it ends
        // here. While an attempt runs, start() or _reconnect ends it once the attempt returns.
        _completeClose(std::nullopt);
    }
    co_await waiter;
}

// _stopping makes later stop requests for the same connection do nothing, so the first error given
// is the one the connection receives.
QCoro::Task<void> HubConnection::_stopConnection(QString error) {
    std::shared_ptr<Connection> connection = _connection;
    if (!connection || _stopping) co_return;
    _stopping = true;
    co_await connection->stop(std::move(error));
}

// Ids count up from 1 per hub connection, so the first invoke sends id "1". The entry is
// registered before sending, so a completion that arrives during the send still finds it.
QCoro::Task<QJsonValue> HubConnection::invoke(QString methodName, QJsonArray arguments) {
    if (_state != HubConnectionState::Connected) throw HubException(kNotConnected);
    auto alive = _alive;
    const QString id = QString::number(++_invocationId);
    auto pending = std::make_shared<Pending>();
    _pending.insert(id, pending);
    const Deferred<QJsonValue> reply = pending->reply;
    try {
        co_await _sendRaw(JsonHubProtocol::writeInvocation(methodName, arguments, id));
    } catch (...) {
        // A failed send removes its entry only while the object still exists. The caller gets the
        // send's exception.
        if (*alive) _pending.remove(id);
        throw;
    }
    // Nothing of this object is touched after the reply: it may be gone by then.
    co_return co_await reply;
}

QCoro::Task<void> HubConnection::send(QString methodName, QJsonArray arguments) {
    if (_state != HubConnectionState::Connected) throw HubException(kNotConnected);
    co_await _sendRaw(JsonHubProtocol::writeInvocation(methodName, arguments));
}

// Every outgoing message restarts the keep-alive timer, so pings go out only after
// KeepAliveIntervalMs without sending.
QCoro::Task<void> HubConnection::_sendRaw(QByteArray data) {
    std::shared_ptr<Connection> connection = _connection;
    if (!connection) throw HubException(kNotConnected);
    _resetKeepAlive();
    co_await connection->send(std::move(data));
}

// The caller does not wait. A failure is only logged by detach.
void HubConnection::_sendDetached(QByteArray data) {
    detail::detach(_sendRaw(std::move(data)));
}

// Names match case-insensitively through lowercasing. The same handler pointer is added only once.
void HubConnection::on(const QString& methodName, std::shared_ptr<const MethodHandler> handler) {
    if (methodName.isEmpty() || !handler || !*handler) return;
    auto& handlers = _handlers[methodName.toLower()];
    if (std::find(handlers.begin(), handlers.end(), handler) != handlers.end()) return;
    handlers.push_back(std::move(handler));
}

// Each call wraps the function in a new pointer, so registering the same function twice runs it
// twice. onAsync likewise keeps duplicates.
void HubConnection::on(const QString& methodName, MethodHandler handler) {
    on(methodName, std::make_shared<const MethodHandler>(std::move(handler)));
}

void HubConnection::onAsync(const QString& methodName, AsyncMethodHandler handler) {
    if (methodName.isEmpty() || !handler) return;
    _asyncHandlers[methodName.toLower()].push_back(std::move(handler));
}

// Data is ignored if it comes from an older generation, after the connection was released, while
// stopping, or once a too-large record has queued a stop. Any accepted data resets the server
// timeout.
void HubConnection::_onReceived(quint64 generation, const QByteArray& data) {
    if (generation != _generation || !_connection || _stopping || _stopAfterInbox) return;
    _resetServerTimeout();
    _buffer.append(data);
    // There are three outcomes. During the handshake, the handshake fails. With records waiting,
    // the stop is queued behind them and receiving pauses. Otherwise the connection is stopped at
    // once.
    const auto tooLarge = [this, generation](QByteArrayView head, qsizetype size, bool whole) {
        qCWarning(lcSignalR).noquote() << describeRefusedRecord(head, size, whole);
        _buffer.clear();
        const QString error = QStringLiteral("A hub record is larger than %1 bytes.")
                                  .arg(RecordBuffer::maxRecordBytes);
        qCDebug(lcSignalR).noquote() << error;
        if (!_handshakeDone && _handshake) {
            _handshake->reject(std::make_exception_ptr(HubException(error)));
        } else if (!_inbox.empty()) {
            // What came before it is handled first, as when the transport drops.
            _stopAfterInbox = error;
            _pauseReceiving(true);
            if (!_draining) detail::detach(_drainInbox(generation));
        } else {
            detail::detach(_stopConnection(error));
        }
    };
    // One call may deliver several records, or only part of one. The part stays in _buffer until
    // more data arrives.
    while (auto record = _buffer.next()) {
        // A complete record over the bound is refused, and the rest of this data is discarded with
        // the buffer.
        if (record->size() > RecordBuffer::maxRecordBytes)
            return tooLarge(*record, record->size(), true);
        // The first record of each connection must be the handshake answer. An answer without an
        // error resolves the handshake and is not queued.
        if (!_handshakeDone) {
            QString failure;
            try {
                if (const auto error = JsonHubProtocol::parseHandshakeResponse(*record))
                    failure = QStringLiteral("Server returned handshake error: ") + *error;
            } catch (const HubException& e) {
                failure = e.message();
            }
            // A handshake failure clears the buffer and rejects the handshake. Records after it in
            // the same data are never read.
            if (!failure.isEmpty()) {
                _buffer.clear();
                if (_handshake) _handshake->reject(std::make_exception_ptr(HubException(failure)));
                return;
            }
            _handshakeDone = true;
            // The timeout is reset again because, with _handshakeDone now true, it turns off for
            // transports that keep themselves alive.
            _resetServerTimeout();
            if (_handshake) _handshake->resolve(Unit{});
            continue;
        }
        auto inbound = std::make_unique<Inbound>();
        inbound->bytes = record->size();
        _inboxBytes += inbound->bytes;
        // Records of WorkerParseBytes or more start parsing on a worker at once. Smaller ones are
        // parsed on this thread when reached. Either way, the inbox keeps the arrival order.
        if (record->size() >= WorkerParseBytes)
            inbound->parsing = QtConcurrent::run(parseHubRecord, *std::move(record));
        else
            inbound->record = *std::move(record);
        _inbox.push_back(std::move(inbound));
    }
    // An unfinished record already past the bound is refused without waiting for its end.
    if (_buffer.pendingSize() > RecordBuffer::maxRecordBytes)
        return tooLarge(_buffer.pendingHead(512), _buffer.pendingSize(), false);
    // A handler that waits must not let a fast server fill memory behind it. The record still
    // arriving counts only while others wait before it: alone, it is bounded by the record
    // bound and must be read whole, however much larger than this bound it is.
    if (!_inbox.empty() && _inboxBytes + _buffer.pendingSize() >= MaxWaitingBytes)
        _pauseReceiving(true);
    // A drain already waiting takes the new records in turn.
    if (!_draining && !_inbox.empty()) detail::detach(_drainInbox(generation));
}

// The call is passed to the connection only on a real change, and _dropInbox relies on this to
// resume receiving.
void HubConnection::_pauseReceiving(bool paused) {
    if (paused == _receivePaused) return;
    _receivePaused = paused;
    if (_connection) _connection->setReceivePaused(paused);
}

// Only one drain runs at a time, flagged by _draining. Records go strictly in order, and the drain
// awaits a worker's parse and each dispatch, so handlers see messages one by one.
QCoro::Task<void> HubConnection::_drainInbox(quint64 generation) {
    auto alive = _alive;
    _draining = true;
    while (!_inbox.empty()) {
        ParsedRecord parsed;
        if (_inbox.front()->parsing) {
            // The front's address is remembered, so the drain can tell whether the inbox was
            // dropped or replaced while the parse was awaited.
            const Inbound* awaited = _inbox.front().get();
            const QFuture<ParsedRecord> parsing = *awaited->parsing;
            parsed = co_await parsing;
            if (!*alive || generation != _generation) co_return;
            // Dropped meanwhile (the connection closed): whoever dropped it has ended this.
            if (_inbox.empty() || _inbox.front().get() != awaited) co_return;
            // A stop that began during the parse ends draining. _finishInbox then handles any
            // deferred close.
            if (_stopping) break;
        } else {
            parsed = parseHubRecord(_inbox.front()->record);
        }
        _inboxBytes -= _inbox.front()->bytes;
        _inbox.pop_front();
        // Receiving resumes only once waiting bytes fall to half of MaxWaitingBytes, and never
        // while a stop is queued. The gap keeps receiving from toggling on every record.
        if (_receivePaused && !_stopAfterInbox && _inboxBytes <= MaxWaitingBytes / 2)
            _pauseReceiving(false);
        // An invalid record discards everything behind it, including data still buffered, and
        // stops the connection with the parser's message.
        if (parsed.error) {
            _buffer.clear();
            _dropInbox();
            qCDebug(lcSignalR).noquote() << "Invalid hub message:" << *parsed.error;
            detail::detach(_stopConnection(*parsed.error));
            break;
        }
        // Records of message types with no parsed message are skipped.
        if (!parsed.message) continue;
        co_await _dispatch(*parsed.message);
        // Gone, replaced by a newer connection, or being stopped: nothing more is handled.
        if (!*alive || generation != _generation) co_return;
        if (_stopping) break;
    }
    // _finishInbox is reached both when the inbox empties and after a break for stopping or an
    // invalid record.
    _finishInbox(generation);
}

// A close that arrived during draining takes precedence over a queued stop. Both are read and
// cleared before acting, so neither runs twice.
void HubConnection::_finishInbox(quint64 generation) {
    const auto stopWith = std::exchange(_stopAfterInbox, std::nullopt);
    // _dropInbox clears _draining, so the _onConnectionClosed call below handles the close instead
    // of deferring it again.
    _dropInbox();
    if (const auto error = std::exchange(_closedAfterInbox, std::nullopt)) {
        _onConnectionClosed(generation, *error);
    } else if (stopWith) {
        detail::detach(_stopConnection(*stopWith));
    }
}

void HubConnection::_dropInbox() {
    _inbox.clear();
    _inboxBytes = 0;
    _draining = false;
    _pauseReceiving(false);
}

// Invocations await their handlers, and the drain waits for them in turn. Completions settle
// pending invokes, and Close stops the connection.
QCoro::Task<void> HubConnection::_dispatch(const HubMessage& message) {
    switch (message.type) {
        case MessageType::Invocation:
            co_await _invokeHandlers(message);
            break;
        case MessageType::Completion: {
            // take removes the entry, so a second completion with the same id is ignored as
            // unknown.
            const auto pending = _pending.take(message.invocationId);
            if (!pending) {
                qCDebug(lcSignalR) << "Completion for an unknown invocation ignored";
                break;
            }
            if (message.error) {
                pending->reply.reject(std::make_exception_ptr(HubException(*message.error)));
            } else {
                pending->reply.resolve(message.result);
            }
            break;
        }
        case MessageType::Close: {
            const QString error =
                message.error
                    ? QStringLiteral("Server returned an error on close: ") + *message.error
                    : QString();
            // With allowReconnect, or when the hub is not Connected, the connection is only
            // stopped. _onConnectionClosed then chooses, reconnecting from Connected when a retry
            // policy exists.
            if (message.allowReconnect || _state != HubConnectionState::Connected) {
                detail::detach(_stopConnection(error));
            } else {
                // The server does not want this client back: end without reconnecting.
                _setState(HubConnectionState::Disconnecting);
                _stopTimers();
                // _closeError replaces the transport's reason in the closed callbacks and is
                // cleared in _completeClose.
                _closeError = error;
                detail::detach(_stopConnection(error));
            }
            break;
        }
        default:
            break;
    }
}

// The handler lists are copied, so registrations made during a call do not change this run. Plain
// handlers all run before async ones.
QCoro::Task<void> HubConnection::_invokeHandlers(const HubMessage& message) {
    const QString name = message.target.toLower();
    const auto handlers = _handlers.value(name);
    const auto asyncHandlers = _asyncHandlers.value(name);
    const quint64 generation = _generation;
    auto alive = _alive;
    std::optional<QString> error;
    if (handlers.empty() && asyncHandlers.empty()) {
        qCDebug(lcSignalR).noquote() << "No client method with the name" << message.target;
        // When there is no handler but an invocation id, the server is waiting, so an error result
        // is prepared for it.
        if (!message.invocationId.isEmpty())
            error = QStringLiteral("Client didn't provide a result.");
    }
    for (const auto& handler : handlers) {
        try {
            (*handler)(message.arguments);
        } catch (...) {
            const QString text = detail::errorText(std::current_exception());
            qCDebug(lcSignalR).noquote() << "A handler of" << message.target << "threw:" << text;
            // When several handlers throw, the last error is sent.
            error = text;
        }
        if (!*alive) co_return;
    }
    for (const auto& handler : asyncHandlers) {
        try {
            co_await handler(message.arguments);
        } catch (...) {
            const QString text = detail::errorText(std::current_exception());
            qCDebug(lcSignalR).noquote() << "A handler of" << message.target << "threw:" << text;
            error = text;
        }
        if (!*alive) co_return;
    }
    // No reply is sent for invocations without an id, or once the connection has changed, is
    // stopping, or is no longer Connected.
    if (message.invocationId.isEmpty() || generation != _generation || _stopping) co_return;
    if (_state != HubConnectionState::Connected) co_return;
    // Handlers return nothing, so a server waiting for a result gets the official clients'
    // answer to a handler without one.
    if (!error) error = QStringLiteral("Client didn't provide a result.");
    _sendDetached(JsonHubProtocol::writeCompletion(message.invocationId, error));
}

// Closes from older generations are ignored. What follows depends on whether a drain, a connection
// attempt, or a stop is under way, and on the hub state.
void HubConnection::_onConnectionClosed(quint64 generation, const QString& error) {
    if (generation != _generation) return;
    // While records are being handled, the close waits in _closedAfterInbox, and _finishInbox
    // calls back here once the drain is done.
    if (_draining && !_attemptInProgress && !_stopping) {
        // What arrived before the close is handled first.
        _closedAfterInbox = error;
        return;
    }
    _dropInbox();
    qCDebug(lcSignalR).noquote() << "Connection closed"
                                 << (error.isEmpty() ? QStringLiteral("cleanly") : error);
    _stopTimers();
    // During a start or reconnect attempt, the close only fails that attempt. The hub state and
    // pending invocations are left to the attempt's caller.
    if (_attemptInProgress) {
        // The start in progress sees this and fails.
        _transportClosed = true;
        _transportCloseError =
            error.isEmpty()
                ? QStringLiteral("The connection was closed before the hub handshake completed.")
                : error;
        if (_handshake)
            _handshake->reject(std::make_exception_ptr(HubException(_transportCloseError)));
        return;
    }
    // The connection is released through the event loop, because this code may be running inside
    // one of its signals.
    if (_connection) {
        releaseLater(std::move(_connection));
        _connection.reset();
    }
    std::optional<QString> reason;
    if (!error.isEmpty()) reason = error;
    // An empty error means a clean close, and pending invocations then fail with kCanceledByClose.
    _rejectPending(error.isEmpty() ? kCanceledByClose : error);

    // A stop() or a server close already under way finishes here. A server close error recorded in
    // _closeError takes precedence over the transport's.
    if (_state == HubConnectionState::Disconnecting) {
        std::optional<QString> closeError = reason;
        if (!_closeError.isEmpty()) closeError = _closeError;
        _completeClose(closeError);
    } else if (_state == HubConnectionState::Connected) {
        if (_retryPolicy) {
            detail::detach(_reconnect(reason));
        } else {
            _completeClose(reason);
        }
    }
}

// The policy is asked first with count 0 and elapsed 0, and no delay closes the hub at once. Each
// failed attempt then asks with the next count and the milliseconds since reconnecting began. For
// example, a policy returning 0, then 2000, then none gives an immediate attempt, a second after 2
// s, then a close with the last failure's message.
QCoro::Task<void> HubConnection::_reconnect(std::optional<QString> error) {
    auto alive = _alive;
    const qint64 startedAt = _clock->nowMs();
    qint64 previousRetryCount = 0;
    HubException reason(
        error.value_or(QStringLiteral("Attempting to reconnect due to an unknown error.")));
    std::optional<qint64> delay = _nextRetryDelay(previousRetryCount++, 0, reason);
    if (!delay) {
        _completeClose(error);
        co_return;
    }
    _setState(HubConnectionState::Reconnecting);
    // The reconnecting callbacks may call stop(), so the state is checked again before the first
    // wait.
    callEach(_reconnectingCallbacks, error, alive);
    if (!*alive || _state != HubConnectionState::Reconnecting) co_return;

    while (delay) {
        _reconnectDelay = std::make_unique<Deferred<Unit>>();
        Deferred<Unit> wait = *_reconnectDelay;
        // The timer resolves the wait. stop() resolves _reconnectDelay early, so an idle reconnect
        // ends at once.
        _reconnectTimer->start(*delay, [wait]() mutable { wait.resolve(Unit{}); });
        co_await wait;
        if (!*alive) co_return;
        _reconnectDelay.reset();
        if (_state != HubConnectionState::Reconnecting) co_return;

        std::exception_ptr failure;
        try {
            co_await _startInternal();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!*alive) co_return;
        if (_state != HubConnectionState::Reconnecting) {
            // stop() was called during the attempt.
            if (_state == HubConnectionState::Disconnecting) _completeClose(std::nullopt);
            co_return;
        }
        if (!failure) {
            _setState(HubConnectionState::Connected);
            // This runs after the state is Connected, so connectionId() returns the new
            // connection's id.
            callEach(_reconnectedCallbacks, connectionId(), alive);
            co_return;
        }
        reason = detail::toHubException(failure);
        qCDebug(lcSignalR).noquote() << "Reconnect attempt failed:" << reason.message();
        delay = _nextRetryDelay(previousRetryCount++, _clock->nowMs() - startedAt, reason);
    }
    _completeClose(reason.message());
}

// A negative delay becomes 0. A policy that throws ends retrying, as if it had returned no delay.
std::optional<qint64> HubConnection::_nextRetryDelay(qint64 previousRetryCount, qint64 elapsedMs,
                                                     const HubException& reason) {
    if (!_retryPolicy) return std::nullopt;
    try {
        RetryContext context;
        context.previousRetryCount = previousRetryCount;
        context.elapsedMilliseconds = elapsedMs;
        context.retryReason = reason;
        auto delay = _retryPolicy->nextRetryDelayInMilliseconds(context);
        if (delay && *delay < 0) delay = 0;
        return delay;
    } catch (...) {
        qCDebug(lcSignalR).noquote()
            << "The retry policy threw:" << detail::errorText(std::current_exception());
        return std::nullopt;
    }
}

// This does nothing once Disconnected, so concurrent close paths finish only once. Pending
// invocations fail with the error, or with kCanceledByClose when there is none.
void HubConnection::_completeClose(const std::optional<QString>& error) {
    if (_state == HubConnectionState::Disconnected) return;
    _stopTimers();
    _reconnectTimer->stop();
    _rejectPending(error.value_or(kCanceledByClose));
    if (_connection) {
        releaseLater(std::move(_connection));
        _connection.reset();
    }
    _closeError.clear();
    const bool wasStarted = _everConnected;
    _everConnected = false;
    auto alive = _alive;
    _setState(HubConnectionState::Disconnected);
    // The closed callbacks run only if a start ever succeeded, and after the state is
    // Disconnected, so they may call start() again.
    if (wasStarted) callEach(_closedCallbacks, error, alive);
}

void HubConnection::_rejectPending(const QString& error) {
    // The map is moved out before rejecting, so continuations that run on rejection cannot change
    // the map being walked.
    auto pending = std::move(_pending);
    _pending.clear();
    const auto exception = std::make_exception_ptr(HubException(error));
    for (auto& p : pending) p->reply.reject(exception);
}

void HubConnection::_stopTimers() {
    _keepAliveTimer->stop();
    _serverTimeoutTimer->stop();
}

// The callback pings only while Connected and not stopping. The ping goes through _sendRaw, which
// restarts this timer.
void HubConnection::_resetKeepAlive() {
    _keepAliveTimer->start(KeepAliveIntervalMs, [this] {
        if (_state == HubConnectionState::Connected && !_stopping)
            _sendDetached(JsonHubProtocol::writePing());
    });
}

void HubConnection::_resetServerTimeout() {
    // The handshake is always timed; after it, only transports that say nothing by themselves.
    if (_handshakeDone && _connection && _connection->keepsAlive()) {
        _serverTimeoutTimer->stop();
        return;
    }
    // On expiry the connection is stopped with kServerTimeout. The close that follows goes through
    // _onConnectionClosed, which may reconnect.
    _serverTimeoutTimer->start(ServerTimeoutMs, [this] {
        qCDebug(lcSignalR) << "Server timeout";
        detail::detach(_stopConnection(kServerTimeout));
    });
}

}  // namespace signalr

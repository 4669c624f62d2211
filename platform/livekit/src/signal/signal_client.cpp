/*
 * Runs the client side of the media server's signal channel over a socket made by the connector.
 * join and resume each open a socket and wait in handshake until finishHandshake settles the
 * attempt, called from onFrame, onClosed, close or the time limit. From each handshake on,
 * incoming responses are held until releaseHeldMessages emits them as responseReceived. After a
 * resume, outgoing requests other than negotiation are queued until releaseQueuedRequests. Pings
 * keep the session alive, and the shared _alive flag lets coroutines and callbacks see that the
 * client was destroyed while they waited.
 */
#include "signal/signal_client.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QUrlQuery>

#include "signal/detach.h"
#include "signal/livekit_log.h"

// Debug and info output of this category is off by default; warnings are shown.
Q_LOGGING_CATEGORY(lcLiveKit, "livekit", QtWarningMsg)

namespace livekit {

namespace {

// Names the server's disconnect reason by its proto enum name; used when a Leave ends a handshake.
QString leaveText(const proto::LeaveRequest& leave) {
    return QStringLiteral("the server closed the session (%1)")
        .arg(QString::fromStdString(proto::DisconnectReason_Name(leave.reason())));
}

}  // namespace

SignalClient::SignalClient(std::shared_ptr<SignalConnector> connector, std::shared_ptr<Clock> clock,
                           QObject* parent)
    : QObject(parent), _connector(std::move(connector)), _clock(std::move(clock)) {}

// The flag is cleared before close() so coroutines resumed by close's finishHandshake see the
// client as gone and stop touching it.
SignalClient::~SignalClient() {
    *_alive = false;
    close();
}

QUrl SignalClient::signalUrl(const QString& url, const QString& path) {
    QUrl u(url);
    if (u.scheme() == QLatin1String("http")) u.setScheme(QStringLiteral("ws"));
    if (u.scheme() == QLatin1String("https")) u.setScheme(QStringLiteral("wss"));
    QString base = u.path();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    u.setPath(base + path);
    u.setQuery(QString());
    return u;
}

QCoro::Task<proto::JoinResponse> SignalClient::join(QString url, QString token,
                                                    JoinOptions options) {
    close();
    QUrl base = signalUrl(url, QStringLiteral("/rtc"));
    // A bad address throws a refused SignalError before the session fields are replaced.
    if (!base.isValid() ||
        (base.scheme() != QLatin1String("ws") && base.scheme() != QLatin1String("wss")) ||
        base.host().isEmpty())
        throw SignalError(QStringLiteral("not a media server address: %1").arg(url), true);
    // Kept for resume and refusalText, which rebuild the address and credential from them.
    _url = url;
    _token = token;
    _options = options;
    _participantSid.clear();
    _queued.clear();
    _holdRequests = false;
    _rttMs = 0;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("adaptive_stream"), options.adaptiveStream ? "1" : "0");
    query.addQueryItem(QStringLiteral("version"), QCoreApplication::applicationVersion());
    query.addQueryItem(QStringLiteral("os"), QStringLiteral("linux"));
    // handshake throws SignalError on a refusal, timeout or close, and join passes it on.
    auto opening = handshake(base, query, Handshake::Join);
    const proto::SignalResponse answer = co_await std::move(opening);
    // For a Join handshake, onFrame stores only a response that has a join, so this is always
    // filled.
    proto::JoinResponse response = answer.join();
    _participantSid = QString::fromStdString(response.participant().sid());
    setState(State::Connected);
    // The first ping waits until the room is set up (releaseHeldMessages): sent now, its pong
    // would be read only after the join's blocking work, and that work would be the figure.
    startPings(response.ping_interval(), response.ping_timeout(), false);
    qCDebug(lcLiveKit) << "joined room" << response.room().name().c_str() << "as"
                       << _participantSid;
    co_return response;
}

QCoro::Task<proto::ReconnectResponse> SignalClient::resume(proto::ReconnectReason reason) {
    // join clears the sid before its handshake, so only a join that succeeded leaves one to
    // resume.
    if (_participantSid.isEmpty()) throw SignalError(QStringLiteral("nothing to resume"), true);
    stopTimers();
    dropSocket();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("reconnect"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("sid"), _participantSid);
    query.addQueryItem(QStringLiteral("reconnect_reason"), QString::number(int(reason)));
    auto opening = handshake(signalUrl(_url, QStringLiteral("/rtc")), query, Handshake::Reconnect);
    const proto::SignalResponse answer = co_await std::move(opening);
    proto::ReconnectResponse response = answer.reconnect();
    // Requests made meanwhile wait for releaseQueuedRequests(): the peer connections come back
    // first.
    _holdRequests = true;
    setState(State::Connected);
    // The join's settings, kept in milliseconds, go back in seconds; for example, 10000 ms becomes
    // 10.
    startPings(_pingIntervalMs / 1000, _pingTimeoutMs / 1000);
    qCDebug(lcLiveKit) << "signal resumed";
    co_return response;
}

// Opens the socket with the query items every attempt carries and waits for the server's
// first answer; a failed join closes the session, a failed resume only the socket.
QCoro::Task<proto::SignalResponse> SignalClient::handshake(QUrl url, QUrlQuery query,
                                                           Handshake kind) {
    // These items are added to every attempt, join or resume, after the caller's own items.
    query.addQueryItem(QStringLiteral("auto_subscribe"), _options.autoSubscribe ? "1" : "0");
    query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
    query.addQueryItem(QStringLiteral("protocol"), QString::number(kProtocolVersion));
    url.setQuery(query);
    // Set before the socket opens, because onFrame and onClosed route every event by it.
    _handshake = kind;
    setState(kind == Handshake::Join ? State::Connecting : State::Reconnecting);
    openSocket(url);
    // This copy of the flag outlives the client and is read after the await, since the client may
    // have been destroyed meanwhile.
    auto alive = _alive;
    co_await awaitHandshake();
    if (!*alive) throw SignalError(QStringLiteral("the room was closed"), false);
    // The error and flag are copied before teardown. A join closes the whole session, while a
    // resume keeps the sid and settings for another attempt.
    if (_handshakeError) {
        const QString error = *_handshakeError;
        const bool refused = _handshakeRefused;
        if (kind == Handshake::Join) {
            close();
        } else {
            stopTimers();
            dropSocket();
        }
        throw SignalError(error, refused);
    }
    // No error means finishHandshake was called after a response was stored, so the optional holds
    // a value.
    proto::SignalResponse response = std::move(*_handshakeResponse);
    _handshakeResponse.reset();
    co_return response;
}

// Clears the last attempt's result and starts holding incoming messages before waiting. The time
// limit calls finishHandshake, which does nothing if the attempt has already settled.
QCoro::Task<void> SignalClient::awaitHandshake() {
    _handshakeResponse.reset();
    _handshakeError.reset();
    _handshakeRefused = false;
    _holding = true;
    _held.clear();
    auto alive = _alive;
    _handshakeTimer = _clock->singleShot(kJoinTimeoutMs, [this] {
        finishHandshake(QStringLiteral("the media server did not answer in time"), false);
    });
    co_await qCoro(this, &SignalClient::handshakeSettled);
    // Dropping the timer cancels the time limit once the attempt settles. This is skipped when the
    // client is already gone.
    if (*alive) _handshakeTimer.reset();
}

void SignalClient::openSocket(const QUrl& url) {
    _socketFailedBeforeOpen = false;
    // Any earlier socket is closed first, so only one socket feeds onFrame at a time.
    dropSocket();
    _socket = _connector->createSocket();
    connect(_socket.get(), &SignalSocket::frameReceived, this, &SignalClient::onFrame);
    connect(_socket.get(), &SignalSocket::closed, this, &SignalClient::onClosed);
    qCDebug(lcLiveKit).noquote() << "opening" << url.adjusted(QUrl::RemoveQuery).toString();
    _socket->open(url, _token);
}

// Settles at most once per attempt: the first caller clears _handshake, and later calls return
// early.
void SignalClient::finishHandshake(std::optional<QString> error, bool refused) {
    if (_handshake == Handshake::None) return;
    _handshake = Handshake::None;
    _handshakeError = std::move(error);
    _handshakeRefused = refused;
    emit handshakeSettled();
}

// Pongs and token refreshes are handled in every phase. Handshake answers then settle the attempt,
// and everything else is held or emitted.
void SignalClient::onFrame(const QByteArray& frame) {
    proto::SignalResponse response;
    if (!response.ParseFromArray(frame.constData(), int(frame.size()))) {
        qCWarning(lcLiveKit) << "unreadable signal message of" << frame.size() << "bytes";
        return;
    }
    switch (response.message_case()) {
        case proto::SignalResponse::kPongResp:
            // The pong echoes the ping's timestamp. For example, now 5200 minus 5150 gives 50 ms,
            // and an echoed stamp ahead of now gives 0.
            _rttMs =
                std::max<qint64>(0, _clock->nowMs() - response.pong_resp().last_ping_timestamp());
            // Each pong re-arms the timeout, and replacing the old timer cancels it.
            armPingTimeout();
            return;
        case proto::SignalResponse::kPong:
            armPingTimeout();
            return;
        case proto::SignalResponse::kRefreshToken:
            // The new token is used by later socket opens and by refusalText.
            _token = QString::fromStdString(response.refresh_token());
            qCDebug(lcLiveKit) << "token refreshed";
            return;
        default:
            break;
    }
    // During a join only a join or a leave settles the attempt; any other message is dropped, not
    // held.
    if (_handshake == Handshake::Join) {
        if (response.has_join()) {
            _handshakeResponse = response;
            finishHandshake(std::nullopt, false);
        } else if (response.has_leave()) {
            finishHandshake(leaveText(response.leave()), true);
        } else {
            qCDebug(lcLiveKit) << "message before the join response ignored:"
                               << int(response.message_case());
        }
        return;
    }
    if (_handshake == Handshake::Reconnect) {
        if (response.has_reconnect()) {
            _handshakeResponse = response;
            finishHandshake(std::nullopt, false);
            return;
        }
        if (response.has_leave()) {
            finishHandshake(leaveText(response.leave()), true);
            return;
        }
        // Anything else before the response belongs to the resumed session.
    }
    // Holding lasts past the handshake until releaseHeldMessages, which keeps arrival order.
    if (_holding) {
        _held << response;
        return;
    }
    dispatch(response);
}

void SignalClient::dispatch(const proto::SignalResponse& response) {
    auto alive = _alive;
    emit responseReceived(response);
    if (!*alive) return;
}

void SignalClient::releaseHeldMessages() {
    auto alive = _alive;
    // Rechecked on each pass, since a receiver may destroy or close the client, and close clears
    // _held and _holding.
    while (!_held.isEmpty() && *alive && _holding) {
        const proto::SignalResponse next = _held.takeFirst();
        emit responseReceived(next);
    }
    if (!*alive) return;
    _holding = false;
    // From the event loop, once the work that follows the join on this thread is done.
    if (_firstPingPending) {
        _firstPingPending = false;
        // The first ping after a join was deferred in startPings; a zero delay sends it from the
        // event loop.
        _pingTimer = _clock->singleShot(0, [this] { sendPing(); });
    }
}

void SignalClient::onClosed(const QString& reason) {
    // The socket has already closed itself, so it is only released and scheduled for deletion.
    _socket.release()->deleteLater();
    stopTimers();
    if (_handshake != Handshake::None) {
        // Ask the server why; the attempt's time limit still runs meanwhile.
        detach(explainFailure(reason));
        return;
    }
    // A close while Disconnected or Reconnecting reports nothing.
    if (_state == State::Connected) {
        qCDebug(lcLiveKit).noquote() << "signal connection lost:" << reason;
        setState(State::Reconnecting);
        emit connectionLost(reason);
    }
}

QCoro::Task<void> SignalClient::explainFailure(QString reason) {
    auto alive = _alive;
    auto asking = refusalText(reason);
    const QString text = co_await std::move(asking);
    // The text differs from reason only when the server explained itself, and that marks the
    // attempt as refused.
    if (*alive) finishHandshake(text, text != reason);
}

QCoro::Task<QString> SignalClient::refusalText(QString fallback) {
    QUrl validate = signalUrl(_url, QStringLiteral("/rtc/validate"));
    validate.setScheme(validate.scheme() == QLatin1String("wss") ? QStringLiteral("https")
                                                                 : QStringLiteral("http"));
    // Local copies mean nothing after the await reads this object, which may be gone by then.
    auto connector = _connector;
    const QString token = _token;
    auto asking = connector->explainRefusal(validate, token);
    QString why = co_await std::move(asking);
    if (why.isEmpty()) co_return fallback;
    // LiveKit's server quotes the token it refused: it is a credential, never shown.
    if (!token.isEmpty()) why.replace(token, QStringLiteral("(the token)"));
    co_return QStringLiteral("the media server refused the connection: %1").arg(why);
}

void SignalClient::leave() {
    // A Leave is sent only on a live, connected socket; close runs either way.
    if (_socket && _state == State::Connected) {
        proto::SignalRequest request;
        request.mutable_leave()->set_reason(proto::CLIENT_INITIATED);
        request.mutable_leave()->set_action(proto::LeaveRequest::DISCONNECT);
        sendNow(request);
    }
    close();
}

void SignalClient::close() {
    stopTimers();
    _handshakeTimer.reset();
    _holding = false;
    _held.clear();
    _queued.clear();
    _holdRequests = false;
    dropSocket();
    // A pending attempt fails with this text, and its awaiting handshake then throws it.
    if (_handshake != Handshake::None)
        finishHandshake(QStringLiteral("the room was closed"), false);
    setState(State::Disconnected);
}

// The socket may be the one whose signal is being delivered right now (a Leave read from it
// closes the session), so it is deleted once control is back in the event loop.
void SignalClient::dropSocket() {
    if (!_socket) return;
    _socket->close();
    _socket.release()->deleteLater();
}

void SignalClient::setState(State state) {
    // Listeners hear only real changes; setting the same state again emits nothing.
    if (_state == state) return;
    _state = state;
    emit stateChanged(state);
}

// Converts seconds to milliseconds; for example, 10 and 20 give 10000 and 20000. A zero or
// negative value turns off both pings and the timeout.
void SignalClient::startPings(int intervalS, int timeoutS, bool now) {
    _pingIntervalMs = intervalS * 1000;
    _pingTimeoutMs = timeoutS * 1000;
    _firstPingPending = false;
    if (_pingIntervalMs <= 0 || _pingTimeoutMs <= 0) return;
    if (now)
        sendPing();
    else
        _firstPingPending = true;
    // The timeout is armed even when the first ping is deferred, so a silent server is still
    // caught. It needs State::Connected, which the callers set first.
    armPingTimeout();
}

void SignalClient::sendPing() {
    proto::SignalRequest request;
    request.mutable_ping_req()->set_timestamp(_clock->nowMs());
    request.mutable_ping_req()->set_rtt(_rttMs);
    sendNow(request);
    // Each ping schedules the next one, so pings repeat every interval until stopTimers.
    _pingTimer = _clock->singleShot(_pingIntervalMs, [this] { sendPing(); });
}

void SignalClient::armPingTimeout() {
    if (_pingTimeoutMs <= 0 || _state != State::Connected) return;
    // Replacing the timer cancels the earlier deadline, so this fires only after a full timeout
    // with no pong.
    _pingTimeout = _clock->singleShot(_pingTimeoutMs, [this] {
        qCDebug(lcLiveKit) << "no pong in" << _pingTimeoutMs << "ms";
        stopTimers();
        dropSocket();
        setState(State::Reconnecting);
        emit connectionLost(QStringLiteral("ping timeout"));
    });
}

void SignalClient::stopTimers() {
    _firstPingPending = false;
    _pingTimer.reset();
    _pingTimeout.reset();
}

void SignalClient::send(const proto::SignalRequest& request) {
    // Negotiation goes out while held: it is how the connections come back.
    const bool negotiation = request.has_offer() || request.has_answer() || request.has_trickle();
    // While reconnecting every request is queued; while held after a resume, all but negotiation
    // are.
    if (_state == State::Reconnecting || (_holdRequests && !negotiation)) {
        _queued << request;
        return;
    }
    sendNow(request);
}

void SignalClient::sendImmediately(const proto::SignalRequest& request) {
    // Bypasses the queue; when not connected, the request is dropped rather than queued.
    if (_state == State::Connected) sendNow(request);
}

void SignalClient::releaseQueuedRequests() {
    _holdRequests = false;
    // When not connected, the queue is kept for a later call.
    if (_state != State::Connected) return;
    // The queue is emptied before sending, and requests go out in the order they were queued.
    const QList<proto::SignalRequest> queued = std::exchange(_queued, {});
    for (const auto& request : queued) sendNow(request);
}

void SignalClient::sendNow(const proto::SignalRequest& request) {
    // Without a socket the request is silently dropped.
    if (!_socket) return;
    std::string bytes;
    request.SerializeToString(&bytes);
    _socket->send(QByteArray::fromStdString(bytes));
}

void SignalClient::sendOffer(const QString& sdp, quint32 id) {
    proto::SignalRequest request;
    request.mutable_offer()->set_type("offer");
    request.mutable_offer()->set_sdp(sdp.toStdString());
    request.mutable_offer()->set_id(id);
    send(request);
}

void SignalClient::sendAnswer(const QString& sdp, quint32 id) {
    proto::SignalRequest request;
    request.mutable_answer()->set_type("answer");
    request.mutable_answer()->set_sdp(sdp.toStdString());
    request.mutable_answer()->set_id(id);
    send(request);
}

// A trickle counts as negotiation in send, so it passes the hold after a resume.
void SignalClient::sendTrickle(const QString& candidateInitJson, proto::SignalTarget target,
                               bool final) {
    proto::SignalRequest request;
    request.mutable_trickle()->set_candidateinit(candidateInitJson.toStdString());
    request.mutable_trickle()->set_target(target);
    request.mutable_trickle()->set_final(final);
    send(request);
}

void SignalClient::sendAddTrack(const proto::AddTrackRequest& addTrack) {
    proto::SignalRequest request;
    *request.mutable_add_track() = addTrack;
    send(request);
}

void SignalClient::sendMuteTrack(const QString& trackSid, bool muted) {
    proto::SignalRequest request;
    request.mutable_mute()->set_sid(trackSid.toStdString());
    request.mutable_mute()->set_muted(muted);
    send(request);
}

void SignalClient::sendSubscription(const QStringList& trackSids, bool subscribe) {
    proto::SignalRequest request;
    // An empty list still sends a subscription request, just with no sids.
    for (const QString& sid : trackSids)
        request.mutable_subscription()->add_track_sids(sid.toStdString());
    request.mutable_subscription()->set_subscribe(subscribe);
    send(request);
}

void SignalClient::sendTrackSetting(const QString& trackSid, bool disabled, int width, int height) {
    proto::SignalRequest request;
    proto::UpdateTrackSettings* setting = request.mutable_track_setting();
    setting->add_track_sids(trackSid.toStdString());
    setting->set_disabled(disabled);
    // Negative sizes are clamped before the unsigned cast; for example, -1 becomes 0 rather than
    // 4294967295.
    setting->set_width(quint32(std::max(0, width)));
    setting->set_height(quint32(std::max(0, height)));
    send(request);
}

}  // namespace livekit

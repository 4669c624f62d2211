/*
 * Negotiates with a SignalR server over HTTP, following redirects, then tries each text transport
 * the server offers, in the server's order, until one connects. It then forwards that transport's
 * data and its close. start drives the whole flow. _negotiateFollowingRedirects repeats _token and
 * _negotiate until a reply carries no url, and each transport attempt after the first negotiates
 * again. stop() may arrive at any point during start. It sets _stopRequested and aborts the
 * negotiate reply or stops the transport being connected, and start's steps notice this through
 * _throwIfStopped. A shared _alive flag lets suspended coroutines return without touching a
 * destroyed object.
 */
#include "http_connection.h"

#include <QCoroNetworkReply>

#include "detach.h"
#include "long_polling_transport.h"
#include "signalr/hub_exception.h"
#include "signalr_log.h"
#include "web_socket_transport.h"

namespace signalr::detail {
namespace {

// This is the transfer timeout for the negotiate POST, in milliseconds, so 100 seconds.
constexpr int kNegotiateTimeoutMs = 100000;
// A negotiate reply is a few hundred bytes; anything near this is not one.
constexpr qint64 kMaxNegotiateBytes = 1024 * 1024;

// A transport without the Text transfer format is skipped in start, even when its name is
// supported.
bool supportsText(const AvailableTransport& transport) {
    return transport.transferFormats.contains(QStringLiteral("Text"));
}

}  // namespace

// _alive starts true and is copied into each coroutine that suspends. The destructor sets it
// false, and every coroutine checks it after waking.
HttpConnection::HttpConnection(QUrl url, HttpConnectionOptions options,
                               std::shared_ptr<QNetworkAccessManager> nam,
                               std::shared_ptr<Clock> clock)
    : _baseUrl(std::move(url)),
      _options(std::move(options)),
      _nam(std::move(nam)),
      _clock(std::move(clock)),
      _alive(std::make_shared<bool>(true)) {}

HttpConnection::~HttpConnection() {
    *_alive = false;
    // Aborting the outstanding negotiate reply wakes _negotiate. It then sees _alive as false and
    // throws before touching any member.
    if (_negotiateReply) _negotiateReply->abort();
}

// This is called after suspensions in start, so a stop() that arrived meanwhile ends the attempt
// with this error rather than a network one.
void HttpConnection::_throwIfStopped() const {
    if (_stopRequested)
        throw HubException(QStringLiteral("The connection was stopped during negotiation."));
}

// A token from a negotiate redirect takes precedence over accessTokenFactory. With neither, the
// token is empty and _negotiate sends no Authorization header.
QCoro::Task<QString> HttpConnection::_token() {
    QString token;
    if (_redirectToken) {
        token = *_redirectToken;
    } else if (_options.accessTokenFactory) {
        token = co_await _options.accessTokenFactory();
    }
    co_return token;
}

QCoro::Task<NegotiateResponse> HttpConnection::_negotiate(QUrl url, QString accessToken) {
    // The flag is copied before the await, so it is still readable if the object is destroyed
    // while the reply is pending.
    auto alive = _alive;
    QNetworkRequest request(Negotiation::negotiateUrl(url));
    if (!accessToken.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), bearer(accessToken));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("text/plain;charset=UTF-8"));
    // With a manual policy, an HTTP redirect status is not followed and fails the status-200 check
    // below. Negotiate redirection comes only through the url field of the reply body.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(kNegotiateTimeoutMs);
    QNetworkReply* reply = _nam->post(request, QByteArray());
    // The reply is kept so that stop() and the destructor can abort it while it is awaited.
    // QPointer becomes null if the reply is deleted.
    _negotiateReply = reply;
    // over is read only after the reply finishes. When it is set, the body passed
    // kMaxNegotiateBytes and the reply is refused before parsing.
    const auto over = limitBody(reply, kMaxNegotiateBytes);
    co_await reply;
    // The reply is scheduled for deletion before the liveness check, so it is released even when
    // the connection was destroyed meanwhile.
    reply->deleteLater();
    // Member access starts only after this check. An abort caused by stop() is then reported by
    // _throwIfStopped rather than as a network error.
    if (!*alive) throw HubException(QStringLiteral("The connection was destroyed."));
    _negotiateReply = nullptr;
    _throwIfStopped();
    if (*over)
        throw HubException(
            QStringLiteral("Failed to complete negotiation with the server: the reply is larger "
                           "than %1 bytes")
                .arg(kMaxNegotiateBytes));
    // A network error, or any status other than 200 (a redirect status included), fails
    // negotiation. The status is carried into the exception.
    if (reply->error() != QNetworkReply::NoError || replyStatus(reply) != 200)
        throw HubException(QStringLiteral("Failed to complete negotiation with the server: ") +
                               describeReplyError(reply),
                           replyStatus(reply));
    NegotiateResponse response = Negotiation::parseResponse(reply->readAll());
    // An error field in the negotiate body ends negotiation with the server's own text.
    if (!response.error.isEmpty()) throw HubException(response.error);
    co_return response;
}

// Each round fetches the token again, because a redirect may have supplied a new one. A reply
// without a url is final. Redirects are followed until redirects reaches MaxRedirects; a further
// url then throws.
QCoro::Task<NegotiateResponse> HttpConnection::_negotiateFollowingRedirects() {
    for (int redirects = 0;; ++redirects) {
        const QString token = co_await _token();
        _throwIfStopped();
        NegotiateResponse response = co_await _negotiate(_url, token);
        if (response.url.isEmpty()) co_return response;
        if (redirects >= Negotiation::MaxRedirects)
            throw HubException(QStringLiteral("Negotiate redirection limit exceeded."));
        // Later rounds and the transport's connect URL use this redirected _url, so the transport
        // connects where the last redirect pointed.
        _url = Negotiation::redirectTarget(_url, response.url);
        if (!response.accessToken.isEmpty()) _redirectToken = response.accessToken;
    }
}

QCoro::Task<void> HttpConnection::start() {
    auto alive = _alive;
    if (_baseUrl.scheme() != QLatin1String("http") && _baseUrl.scheme() != QLatin1String("https"))
        throw HubException(QStringLiteral("The hub address must be an http or https address."));
    // Every start begins again from the base address. Only redirects change _url.
    _url = _baseUrl;
    NegotiateResponse negotiated = co_await _negotiateFollowingRedirects();
    // If the object was destroyed during negotiation, the coroutine returns without reading
    // members.
    if (!*alive) co_return;

    // Only WebSockets and LongPolling entries that offer Text are kept, and the server's order is
    // preserved.
    QList<AvailableTransport> transports;
    for (const AvailableTransport& transport : negotiated.availableTransports) {
        if ((transport.transport == QLatin1String("WebSockets") ||
             transport.transport == QLatin1String("LongPolling")) &&
            supportsText(transport))
            transports << transport;
    }
    if (transports.isEmpty())
        throw HubException(QStringLiteral(
            "None of the transports supported by the client are supported by the server."));

    QStringList failures;
    bool needsNegotiation = false;
    for (const AvailableTransport& available : transports) {
        // The first attempt uses the negotiation above. Each later attempt negotiates again before
        // connecting.
        if (needsNegotiation) {
            // The id of a failed attempt may already be spent; get a fresh one.
            negotiated = co_await _negotiateFollowingRedirects();
            if (!*alive) co_return;
        }
        needsNegotiation = true;
        const QString token = co_await _token();
        if (!*alive) co_return;
        _throwIfStopped();

        // The transport is held in _connecting while its connect is awaited, so stop() can stop it
        // mid-connect.
        Transport* transport = nullptr;
        if (available.transport == QLatin1String("WebSockets")) {
            transport = new WebSocketTransport(_clock, this);
        } else {
            transport = new LongPollingTransport(_nam.get(), this);
        }
        _connecting = transport;
        std::exception_ptr failure;
        try {
            co_await transport->connect(Negotiation::connectUrl(_url, negotiated.transportId()),
                                        token);
        } catch (...) {
            failure = std::current_exception();
        }
        // If the object was destroyed while connecting, the coroutine returns before clearing
        // _connecting or touching the transport.
        if (!*alive) co_return;
        _connecting = nullptr;
        // A connect that succeeded after stop() was requested still counts as a failure. The
        // transport is discarded, and the stop error is thrown at _throwIfStopped below.
        if (!failure && _stopRequested)
            failure = std::make_exception_ptr(
                HubException(QStringLiteral("The connection was stopped during negotiation.")));
        if (!failure) {
            _transport = transport;
            // Only long polling reports keepsAlive. HubConnection uses this to turn off its server
            // timeout after the handshake.
            _keepsAlive = available.transport == QLatin1String("LongPolling");
            _connectionId = negotiated.connectionId;
            // Signals are connected only after success, so a failed transport's received and
            // closed signals never reach this connection.
            connect(transport, &Transport::received, this, &Connection::received);
            connect(transport, &Transport::closed, this, &HttpConnection::_onTransportClosed);
            qCDebug(lcSignalR).noquote() << "Connected with" << available.transport;
            co_return;
        }
        const QString reason = errorText(failure);
        qCDebug(lcSignalR).noquote() << available.transport << "failed:" << reason;
        transport->deleteLater();
        // After a stop, the stopped error ends start instead of the next transport being tried.
        _throwIfStopped();
        // Reasons gather as, for example, "WebSockets failed: <reason>", joined by spaces into the
        // final error when no transport connects.
        failures << available.transport + QStringLiteral(" failed: ") + reason;
    }
    throw HubException(
        QStringLiteral("Unable to connect to the server with any of the available transports. ") +
        failures.join(QLatin1Char(' ')));
}

// Once closed has been emitted, send is refused even though _transport is still set.
QCoro::Task<void> HttpConnection::send(QByteArray data) {
    if (!_transport || _closedEmitted)
        throw HubException(QStringLiteral("The connection is not connected."));
    co_await _transport->send(std::move(data));
}

// Only the first stop's error is kept. Later calls still abort negotiation and stop the transport.
QCoro::Task<void> HttpConnection::stop(QString error) {
    if (!_stopRequested) {
        _stopRequested = true;
        _stopError = error;
    }
    // While a transport is connecting, only that transport is stopped. start sees _stopRequested
    // when connect returns and fails.
    if (_negotiateReply) _negotiateReply->abort();
    if (_connecting) {
        co_await _connecting->stop();
        co_return;
    }
    if (_transport && !_closedEmitted) co_await _transport->stop();
}

// closed is emitted at most once. After a stop that gave an error, that error replaces the
// transport's. After a stop without an error, the close is reported as clean, with an empty
// string. Otherwise the transport's error passes through.
void HttpConnection::_onTransportClosed(const QString& error) {
    if (_closedEmitted) return;
    _closedEmitted = true;
    emit closed(_stopRequested && !_stopError.isEmpty() ? _stopError
                                                        : (_stopRequested ? QString() : error));
}

}  // namespace signalr::detail

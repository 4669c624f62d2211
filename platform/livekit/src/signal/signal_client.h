#pragma once

#include <livekit/livekit_protocol.pb.h>

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <memory>
#include <optional>
#include <stdexcept>

#include "signal/clock.h"
#include "signal/signal_socket.h"

namespace livekit {

// A join or resume that did not happen. `refused` marks an answer of the server (a refused
// token, a Leave instead of the response), as opposed to a connection that failed.
class SignalError : public std::runtime_error {
  public:
    SignalError(const QString& message, bool refused)
        : std::runtime_error(message.toStdString()), _refused(refused) {}
    QString message() const { return QString::fromStdString(what()); }
    bool refused() const { return _refused; }

  private:
    bool _refused;
};

// LiveKit's client signalling (protocol v0, one publisher and one subscriber connection) over
// one WebSocket at a time: join, resume, pings with the server's interval and time-out, the
// refreshed token, and every other message handed to the owner in arrival order.
class SignalClient : public QObject {
    Q_OBJECT
  public:
    enum class State { Disconnected, Connecting, Connected, Reconnecting };
    Q_ENUM(State)

    struct JoinOptions {
        bool autoSubscribe = true;
        bool adaptiveStream = false;
    };

    // The client protocol version sent on join; above 3 the server reuses freed m-sections.
    static constexpr int kProtocolVersion = 16;
    static constexpr qint64 kJoinTimeoutMs = 15000;

    SignalClient(std::shared_ptr<SignalConnector> connector, std::shared_ptr<Clock> clock,
                 QObject* parent = nullptr);
    ~SignalClient() override;

    // Opens /rtc and completes with the JoinResponse; throws SignalError. Messages that follow
    // it are held until releaseHeldMessages(), so the owner can set up first.
    QCoro::Task<proto::JoinResponse> join(QString url, QString token, JoinOptions options);
    // Opens /rtc?reconnect=1&sid=… with the latest token and completes with the
    // ReconnectResponse; throws SignalError (refused() when the server will not resume).
    // Requests sent meanwhile, and after it until releaseQueuedRequests(), are queued; offers,
    // answers and candidates go out at once.
    QCoro::Task<proto::ReconnectResponse> resume(proto::ReconnectReason reason);
    void releaseHeldMessages();
    void releaseQueuedRequests();
    // Sends now even while requests are held (what must precede them).
    void sendImmediately(const proto::SignalRequest& request);

    // Sends Leave (client initiated) and closes.
    void leave();
    // Closes without a word; no more signals.
    void close();

    void send(const proto::SignalRequest& request);
    void sendOffer(const QString& sdp, quint32 id);
    void sendAnswer(const QString& sdp, quint32 id);
    void sendTrickle(const QString& candidateInitJson, proto::SignalTarget target,
                     bool final = false);
    void sendAddTrack(const proto::AddTrackRequest& request);
    void sendMuteTrack(const QString& trackSid, bool muted);
    void sendSubscription(const QStringList& trackSids, bool subscribe);
    // width and height 0: no limit.
    void sendTrackSetting(const QString& trackSid, bool disabled, int width = 0, int height = 0);

    State state() const { return _state; }
    // The latest token (the server refreshes it); used for resumes and rejoins.
    QString token() const { return _token; }
    QString url() const { return _url; }
    QString participantSid() const { return _participantSid; }
    // Round-trip time of the last answered ping, 0 before one.
    qint64 rttMs() const { return _rttMs; }

    static QUrl signalUrl(const QString& url, const QString& path);

  signals:
    void stateChanged(livekit::SignalClient::State state);
    // Every server message after the join or reconnect response (pongs and refreshed tokens
    // are handled here and not passed on).
    void responseReceived(const livekit::proto::SignalResponse& response);
    // The socket dropped or the server stopped answering pings while connected.
    void connectionLost(const QString& reason);
    // Internal: the join or reconnect response arrived, or the attempt failed.
    void handshakeSettled();

  private:
    enum class Handshake { None, Join, Reconnect };
    void openSocket(const QUrl& url);
    void dropSocket();
    void onFrame(const QByteArray& frame);
    void onClosed(const QString& reason);
    void finishHandshake(std::optional<QString> error, bool refused);
    void dispatch(const proto::SignalResponse& response);
    void setState(State state);
    void startPings(int intervalS, int timeoutS, bool now = true);
    void sendPing();
    void armPingTimeout();
    void stopTimers();
    void sendNow(const proto::SignalRequest& request);
    QCoro::Task<proto::SignalResponse> handshake(QUrl url, QUrlQuery query, Handshake kind);
    QCoro::Task<void> awaitHandshake();
    QCoro::Task<void> explainFailure(QString reason);
    QCoro::Task<QString> refusalText(QString fallback);

    std::shared_ptr<SignalConnector> _connector;
    std::shared_ptr<Clock> _clock;
    std::unique_ptr<SignalSocket> _socket;
    State _state = State::Disconnected;
    QString _url;
    QString _token;
    QString _participantSid;
    JoinOptions _options;

    Handshake _handshake = Handshake::None;
    std::optional<proto::SignalResponse> _handshakeResponse;
    std::optional<QString> _handshakeError;
    bool _handshakeRefused = false;
    bool _socketFailedBeforeOpen = false;

    bool _holding = false;
    bool _firstPingPending = false;  // until the room has set itself up
    QList<proto::SignalResponse> _held;
    QList<proto::SignalRequest> _queued;
    bool _holdRequests = false;

    int _pingIntervalMs = 0;
    int _pingTimeoutMs = 0;
    qint64 _rttMs = 0;
    std::unique_ptr<Clock::Timer> _pingTimer;
    std::unique_ptr<Clock::Timer> _pingTimeout;
    std::unique_ptr<Clock::Timer> _handshakeTimer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace livekit

Q_DECLARE_METATYPE(livekit::proto::SignalResponse)

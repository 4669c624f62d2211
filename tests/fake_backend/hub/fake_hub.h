#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrlQuery>
#include <functional>
#include <memory>
#include <optional>

#include "fake_backend/fake_http.h"
#include "fake_backend/fake_route_module.h"

class FakeBackendModel;
class FakeHubConnection;
class QWebSocket;

// A hub method call that a client made.
struct FakeHubCall {
    QString connectionId;
    QString target;
    QJsonArray arguments;
    QString invocationId;  // empty for a send that wants no reply
};

// What a hub method answers: a result, an error, or nothing yet (answer later with
// FakeHub::complete or FakeHub::fail).
struct FakeHubResult {
    QJsonValue result = QJsonValue(QJsonValue::Undefined);
    QString error;
    bool later = false;

    static FakeHubResult value(const QJsonValue& v) { return {v, {}, false}; }
    static FakeHubResult failure(const QString& e) {
        return {QJsonValue(QJsonValue::Undefined), e, false};
    }
    static FakeHubResult deferred() { return {QJsonValue(QJsonValue::Undefined), {}, true}; }
};

// The transport side of the fake back-end's SignalR hub: negotiate, WebSockets and long
// polling, the JSON hub protocol's handshake, server pings, and fault switches. The Dunap
// hub methods and events (groups, presence, voice) build on its API: onMethod() to answer
// calls, invokeClient()/broadcast() to send events to chosen connections.
class FakeHub : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* Path = "/hubs/chat";

    FakeHub(FakeBackendModel& model, QObject* parent);
    ~FakeHub() override;

    // The hub mounted in a fake back-end server (its child), or null.
    static FakeHub* of(QObject& server);

    // Router entry points.
    void handleHttp(const FakeRequest& request, std::shared_ptr<FakePendingReply> reply);
    void handleWebSocket(std::unique_ptr<QWebSocket> socket);

    struct ConnectionInfo {
        QString id;
        QString transport;  // "WebSockets" or "LongPolling"
        QString userId;     // from the token, when it was valid
        QString authorization;
        QUrlQuery query;
    };
    // Connections that completed the handshake and are still open, oldest first.
    QStringList connectionIds() const;
    std::optional<ConnectionInfo> connection(const QString& id) const;

    using MethodHandler = std::function<FakeHubResult(const FakeHubCall& call)>;
    // Method names match ignoring case. Unknown methods answer an error.
    void onMethod(const QString& name, MethodHandler handler);
    void complete(const QString& connectionId, const QString& invocationId,
                  const QJsonValue& result = {});
    void fail(const QString& connectionId, const QString& invocationId, const QString& error);
    // Sends an invocation (an event) to one connection; with an id the client answers.
    void invokeClient(const QString& connectionId, const QString& target,
                      const QJsonArray& arguments, const QString& invocationId = QString());
    void broadcast(const QString& target, const QJsonArray& arguments);
    // Sends one raw record (JSON text; the separator is added).
    void sendRecord(const QString& connectionId, const QByteArray& json);

    // --- Switches -------------------------------------------------------------------
    int negotiateVersion = 1;  // 0: reply as an old server
    QStringList transports{QStringLiteral("WebSockets"), QStringLiteral("LongPolling")};
    bool requireAuthentication = true;  // negotiate needs a valid token
    int keepAliveIntervalMs = 15000;    // server pings
    // ASP.NET Core sends no pings over long polling: the empty poll replies keep it alive.
    bool pingsOverLongPolling = false;
    int pollHoldMs = 5000;                   // an empty poll answers after this
    QList<QByteArray> recordsWithHandshake;  // sent in the handshake's frame

    // The next `count` negotiations answer a redirect (a chain back to this hub); with a
    // token, the redirect carries it as its accessToken.
    void setNegotiateRedirects(int count, const QString& accessToken = QString());
    // Negotiations answer {"error": text} while set.
    void setNegotiateError(const QString& error) { _negotiateError = error; }
    // Negotiations answer this status while non-zero.
    void setNegotiateStatus(int status) { _negotiateStatus = status; }
    // The next `count` negotiations refuse the token with 401.
    void refuseTokens(int count) { _tokenRefusals = count; }
    // Every payload to a client is cut into frames at these byte offsets (moved forward to
    // a character boundary) while set.
    void setSplitOffsets(const QList<int>& offsets) { _splitOffsets = offsets; }
    // While on, payloads wait and go out together as one frame at flush().
    void setCoalesce(bool on);
    void flush(const QString& connectionId);

    // Faults on one connection.
    void drop(const QString& connectionId);   // the network goes away: no Close, no goodbye
    void stall(const QString& connectionId);  // the server stops sending anything, pings too
    void closeConnection(const QString& connectionId, const std::optional<QString>& error,
                         bool allowReconnect);

    // --- Records --------------------------------------------------------------------
    struct NegotiateRecord {
        QString authorization;
        QUrlQuery query;
        int status = 200;
    };
    const QList<NegotiateRecord>& negotiations() const { return _negotiations; }
    void clearNegotiations() { _negotiations.clear(); }

    // Internal, for the connections.
    void handshakeDone(FakeHubConnection* connection);
    void recordReceived(FakeHubConnection* connection, const QJsonObject& message);
    void connectionEnded(FakeHubConnection* connection);
    QByteArray frameOut(FakeHubConnection* connection, const QByteArray& payload,
                        QList<QByteArray>* frames);
    bool coalescing() const { return _coalesce; }

  signals:
    void connected(const QString& connectionId);
    void disconnected(const QString& connectionId);
    void invocationReceived(const FakeHubCall& call);
    // Every record a client sent after its handshake (pings, completions, Close included).
    void messageReceived(const QString& connectionId, const QJsonObject& message);

  private:
    struct Negotiated {
        QString connectionId;
        QString authorization;
        QString userId;
        QUrlQuery query;
    };

    FakeReply negotiate(const FakeRequest& request);
    FakeHubConnection* byToken(const QString& token) const;
    FakeHubConnection* byId(const QString& id) const;
    void longPolling(const FakeRequest& request, std::shared_ptr<FakePendingReply> reply);

    FakeBackendModel& _model;
    QHash<QString, Negotiated> _negotiated;  // connection token -> negotiation, until used
    QList<QPointer<FakeHubConnection>> _connections;
    QHash<QString, MethodHandler> _methods;  // lower-cased name
    QList<NegotiateRecord> _negotiations;
    int _redirects = 0;
    int _redirectHop = 0;
    QString _redirectToken;
    QString _negotiateError;
    int _negotiateStatus = 0;
    int _tokenRefusals = 0;
    QList<int> _splitOffsets;
    bool _coalesce = false;
};

// Mounts the hub at FakeHub::Path; the hub object is a child of `owner` (the server).
class FakeHubRoutes : public FakeRouteModule {
  public:
    explicit FakeHubRoutes(QObject& owner) : _owner(owner) {}
    void mount(FakeRouter& router, FakeBackendModel& model) override;

  private:
    QObject& _owner;
};

Q_DECLARE_METATYPE(FakeHubCall)

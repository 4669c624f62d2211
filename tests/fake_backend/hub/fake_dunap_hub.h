#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

#include "fake_backend/fake_community_state.h"
#include "fake_backend/fake_route_module.h"
#include "fake_backend/hub/fake_hub.h"

// The Dunap side of the fake hub: groups, presence and status, voice states and the hub
// methods the client calls, over FakeHub's transport. Tests reach it through of(server) and
// use its test API to emit events, hold invocations and drop connections.
class FakeDunapHub : public QObject {
    Q_OBJECT
  public:
    // With a community, its standing presence, voice states and arrivals take part.
    explicit FakeDunapHub(FakeHub& hub, FakeCommunityState* community = nullptr);

    static FakeDunapHub* of(QObject& server);
    FakeHub& hub() { return _hub; }

    // Group names: "server:<id>", "channel:<id>", "voice:<id>", "conversation:<id>" (ids
    // lower-cased).
    static QString group(const QString& kind, const QString& id);
    QSet<QString> groupsOf(const QString& connectionId) const;
    QStringList connectionsOfUser(const QString& userId) const;
    QStringList onlineUserIds() const;
    QString statusOf(const QString& userId) const;
    // The voice state of a user, empty when not in a voice channel.
    QJsonObject voiceStateOf(const QString& userId) const;
    // Voice channel -> server, for "GetServerVoiceStates" and voice events.
    void setVoiceChannelServer(const QString& channelId, const QString& serverId);

    // Every hub method call, oldest first.
    const QList<FakeHubCall>& calls() const { return _calls; }
    QStringList callTargets() const;
    void clearCalls() { _calls.clear(); }

    // --- Test API -------------------------------------------------------------------
    void emitTo(const QStringList& connectionIds, const QString& event,
                const QJsonArray& arguments);
    void emitToGroup(const QString& group, const QString& event, const QJsonArray& arguments);
    // Calls of the method (any letter case) stay unanswered until answerHeld.
    void hold(const QString& method) { _held.insert(method.toLower()); }
    void unhold(const QString& method) { _held.remove(method.toLower()); }
    QList<FakeHubCall> heldCalls() const { return _heldCalls; }
    void answerHeld();
    void drop(const QString& connectionId) { _hub.drop(connectionId); }
    void dropAll();

  signals:
    void callHandled(const FakeHubCall& call);

  private:
    struct Peer {
        QString userId;  // lower-cased
        QSet<QString> groups;
    };
    using Handler = std::function<QJsonValue(const FakeHubCall&, Peer&)>;

    void method(const QString& name, Handler handler);
    void onConnected(const QString& connectionId);
    void onDisconnected(const QString& connectionId);
    void toOthers(const QString& connectionId, const QString& event, const QJsonArray& arguments);
    QJsonObject leaveVoice(const QString& userId, const QString& exceptConnection);
    bool userConnected(const QString& userId) const;
    // Posts the community's arrivals `matches` picks, to `connectionId`.
    void deliverArrivals(const QString& connectionId,
                         const std::function<bool(const FakeCommunityState::Arrival&)>& matches);
    QList<QJsonObject> standingVoiceStates() const;
    // A posted message, to every connection of the chat's people (the author's own too:
    // their other windows show it, and the sending client drops the echo).
    void deliverPosted(const FakeMessage& message);

    FakeHub& _hub;
    FakeCommunityState* _community;
    QHash<QString, Peer> _peers;             // connection id -> peer
    QHash<QString, QString> _statuses;       // user id -> status
    QHash<QString, QJsonObject> _voice;      // user id -> voice state
    QHash<QString, QString> _channelServer;  // voice channel id -> server id
    QSet<QString> _held;
    QList<FakeHubCall> _heldCalls;
    QList<FakeHubCall> _calls;
};

class FakeDunapHubRoutes : public FakeRouteModule {
  public:
    explicit FakeDunapHubRoutes(QObject& owner) : _owner(owner) {}
    void mount(FakeRouter& router, FakeBackendModel& model) override;

  private:
    QObject& _owner;
};

#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include "app/features/user/state/scope_fixture.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "fake_backend/fake_community_state.h"
#include "features/auth/state/auth_provider.h"
#include "features/server/state/server_provider.h"
#include "features/voice/services/dunap_noise_filter_service.h"
#include "features/voice/state/voice_provider.h"
#include "support/fake_media_room.h"

// The application scope (signed in as "alice", the owner of one server with a text channel
// "general" and a voice channel "General") with the scripted media layer in place of the
// media server, for the voice screens.
struct VoiceScreenFixture {
    VirtualClock clock;  // the voice holder's (latency poll, timers)
    fakemedia::FakeMedia media;
    ScopeFixture f{true, {}, media.client(), nullptr, &clock};
    QString serverId, textChannelId, voiceChannelId;

    // With an owner's name, someone else owns the server and alice is a member holding
    // `rights` (the fake back-end's permission bits) through a role of her own.
    explicit VoiceScreenFixture(const QString& ownerName = QString(), qint64 rights = 0) {
        auto& model = f.server.model();
        model.community().mediaServerUrl = QStringLiteral("wss://media.test");
        model.community().mediaApiKey = QStringLiteral("key");
        model.community().mediaApiSecret = QStringLiteral("secret");
        QString owner = f.userId;
        if (!ownerName.isEmpty()) owner = model.addUser(ownerName, QStringLiteral("secret9")).id;
        FakeServer& server = model.community().addServer(owner, QStringLiteral("Dunap"));
        if (owner != f.userId) {
            FakeMember& member = model.community().addMember(server, f.userId);
            if (rights) {
                FakeRole role;
                role.id = FakeBackendModel::newId();
                role.name = QStringLiteral("Moderators");
                role.position = 1;
                role.permissions = rights;
                server.roles << role;
                member.roleIds << role.id;
            }
        }
        serverId = server.id;
        for (const FakeChannel& channel : server.channels)
            (channel.type == 2 ? voiceChannelId : textChannelId) = channel.id;
        f.scope->authProvider().initialize();
        runTask(f.scope->signalRService().connect());
        runTask(servers().loadServers());
        servers().selectChannel(voiceChannelId);
    }
    ~VoiceScreenFixture() { DunapNoiseFilterService::resetForTesting(); }

    VoiceProvider& voice() { return f.scope->voiceProvider(); }
    ServerProvider& servers() { return f.scope->serverProvider(); }
    AppScope& scope() { return *f.scope; }
    ScriptedHubConnection& hub() const { return *f.hubs->last(); }
    std::shared_ptr<fakemedia::FakeRoom> room() const { return media.roomFactory->last(); }

    void join() {
        runTask(voice().joinVoice(voiceChannelId, QStringLiteral("General"), {}, serverId));
        drain();
    }

    // A hub voice state for a user in the voice channel; `extra` sets flags.
    QJsonObject stateJson(const QString& userId, const QString& name,
                          QJsonObject extra = {}) const {
        QJsonObject json{{"userId", userId},
                         {"username", name},
                         {"serverId", serverId},
                         {"channelId", voiceChannelId}};
        for (auto it = extra.begin(); it != extra.end(); ++it) json.insert(it.key(), it.value());
        return json;
    }
    void hubState(const QJsonObject& state) {
        // Also used outside test functions (the benchmark), so no QVERIFY here.
        if (!hub().emitEvent(QStringLiteral("voiceStateUpdated"), QJsonArray{state}))
            qWarning("nobody handles voiceStateUpdated");
        drain();
    }
    // Someone in the media room, as the hub reports them.
    std::shared_ptr<fakemedia::FakeRemoteParticipant> addRemote(const QString& userId,
                                                                const QString& name,
                                                                QJsonObject flags = {}) {
        auto remote = room()->addRemote(userId, name);
        room()->emitParticipantConnected(remote);
        drain();
        hubState(stateJson(userId, name, flags));
        return remote;
    }
    // A published and subscribed video of a remote participant.
    std::shared_ptr<fakemedia::FakeRemotePublication> publishVideo(
        const std::shared_ptr<fakemedia::FakeRemoteParticipant>& remote,
        livekit::TrackSource source) {
        auto publication = remote->publish(source);
        room()->emitTrackSubscribed(remote, publication);
        drain();
        return publication;
    }

    // The latency poll's next reading.
    void measureLatency(qint64 rttMs) {
        room()->rttMs = rttMs;
        clock.advance(std::chrono::seconds(1));
        drain();
    }

    static void drain() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

/*
 * Builds a VoiceProvider over test doubles and gives tests short ways to drive it. The constructor
 * signs in, stores or removes the user id, hands the hub factory a hook that logs invocations,
 * builds SignalRService and SoundService around the fake player, logs every HTTP request and
 * installs a default token reply. Hub calls, HTTP lines and media events all go into the one media
 * log, so their relative order can be checked. Tests call connectHub, make and then join or
 * startJoin in that order, and drain lets pending work finish. Connected runs those steps for
 * channel c1 and clears the logs.
 */
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/core/network/api_fixture.h"
#include "core/network/signalr_service.h"
#include "core/sound/sound_service.h"
#include "core/utils/async.h"
#include "features/server/data/server_api.h"
#include "features/voice/services/dunap_noise_filter_service.h"
#include "features/voice/state/voice_provider.h"
#include "support/fake_audio_player.h"
#include "support/fake_media_room.h"
#include "support/log_capture.h"
#include "support/scripted_hub_connection.h"
#include "support/virtual_clock.h"

// The voice holder over a recording transport (the token route), a scripted hub, a fake
// sound player and the scripted media layer. Token requests, hub invocations and sounds go
// into the media log too, so one list shows the order of everything.
struct VoiceFixture {
    VirtualClock clock;  // first: the services take the clock they find
    ApiFixture rest;
    ServerApi serverApi{*rest.api};
    std::shared_ptr<ScriptedHubConnectionFactory> hubs =
        std::make_shared<ScriptedHubConnectionFactory>();
    std::unique_ptr<SignalRService> signalR;
    // Not owning: the player is moved into SoundService, so this pointer is valid only while
    // sounds lives.
    FakeAudioPlayer* player = nullptr;
    std::unique_ptr<SoundService> sounds;
    fakemedia::FakeMedia media;
    std::unique_ptr<VoiceProvider> voice;
    // Counts calls of the ducking opt-out hook that make() installs.
    int duckingOptOuts = 0;

    explicit VoiceFixture(const QString& userId = QStringLiteral("me")) {
        rest.signIn(QStringLiteral("access"), QStringLiteral("refresh"));
        // An empty id removes the stored one, so the provider is built with no user id at all.
        if (userId.isEmpty())
            rest.storage->settings().remove(StorageKeys::userId);
        else
            rest.storage->settings().setString(StorageKeys::userId, userId);
        // A connection with this hook logs each invocation as "hub", the method and its arguments
        // in the text describeArguments gives.
        hubs->configure = [this](ScriptedHubConnection& connection) {
            connection.onInvoke = [this](const ScriptedHubConnection::Invocation& call) {
                media.log->add(QStringLiteral("hub ") + call.method +
                               describeArguments(call.arguments));
            };
        };
        signalR = std::make_unique<SignalRService>(
            rest.storage.get(),
            [](std::chrono::seconds) -> QCoro::Task<std::optional<QString>> {
                co_return std::optional<QString>(QStringLiteral("access"));
            },
            hubs);
        auto fakePlayer = std::make_unique<FakeAudioPlayer>();
        // Taken before the move below, since the unique_ptr is empty afterwards.
        player = fakePlayer.get();
        sounds = std::make_unique<SoundService>(std::move(fakePlayer));
        // Each sent request is logged as "http " plus the line of the newest recorded request.
        QObject::connect(rest.transport.get(), &RecordingTransport::requestSent, [this] {
            media.log->add(QStringLiteral("http ") +
                           RecordingTransport::lineOf(rest.transport->requests().last()));
        });
        // Default reply; a test may call answerToken again before the join to change it.
        answerToken(QStringLiteral("wss://media.test"), QStringLiteral("tok"));
    }

    ~VoiceFixture() {
        if (voice) {
            // Dispose and drain inside the body, while all members still exist, so detached steps
            // of the provider do not outlive the fixture's services.
            voice->dispose();
            drain();
        }
        DunapNoiseFilterService::resetForTesting();
    }

    // Builds the holder (after the test set up what it reads at construction).
    VoiceProvider& make() {
        voice = std::make_unique<VoiceProvider>(serverApi, *rest.storage, *signalR, *sounds,
                                                media.client());
        // The hook only counts its calls and finishes at once.
        voice->setDuckingOptOut([this]() -> QCoro::Task<void> {
            ++duckingOptOuts;
            co_return;
        });
        return *voice;
    }

    void connectHub() {
        runTask(signalR->connect());
        // Clears the connection's own entries so tests see only what follows.
        media.log->clear();
    }
    // The newest connection the factory made; needs connectHub first.
    ScriptedHubConnection& hub() const { return *hubs->last(); }

    void answerToken(const QString& url, const QString& token) {
        // The handler ignores the request: every request gets status 200 and the same compact
        // body.
        rest.transport->setHandler([url, token](const HttpRequest&) {
            return ScriptedReply::json(200,
                                       QJsonDocument(QJsonObject{{"url", url}, {"token", token}})
                                           .toJson(QJsonDocument::Compact));
        });
    }

    static QString describeArguments(const QJsonArray& arguments) {
        QStringList parts;
        for (const QJsonValue& value : arguments) {
            if (value.isBool())
                parts << (value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            else
                parts << value.toVariant().toString();
        }
        // Example: ["c1", false] becomes " c1 false"; an empty array gives an empty string, so the
        // log line is just "hub" and the method.
        return parts.isEmpty() ? QString() : QLatin1Char(' ') + parts.join(QLatin1Char(' '));
    }

    // Starts a join that the test may let run to its end with drain().
    void startJoin(const QString& channelId, QList<VoiceStateDto> states = {},
                   const QString& serverId = QStringLiteral("s1")) {
        // Returns without waiting; join below waits for the join to finish.
        startDetached(
            voice->joinVoice(channelId, QStringLiteral("Channel ") + channelId, states, serverId));
    }
    void join(const QString& channelId, QList<VoiceStateDto> states = {},
              const QString& serverId = QStringLiteral("s1")) {
        runTask(
            voice->joinVoice(channelId, QStringLiteral("Channel ") + channelId, states, serverId));
    }
    void leave(bool playSound = true) { runTask(voice->leaveVoice(playSound)); }

    // Lets replies, queued events and detached steps run.
    static void drain() {
        // A fixed twenty passes; work that needs more event-loop turns stays pending.
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }

    std::shared_ptr<fakemedia::FakeRoom> room() const { return media.roomFactory->last(); }

    QStringList sounds_() const {
        QStringList played;
        for (const QString& call : player->calls) {
            // Keeps only play calls and reduces the path to the file name without extension: "play
            // /x/y/join.wav" gives "join".
            if (call.startsWith(QLatin1String("play ")))
                played << call.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
        }
        return played;
    }

    // The username copies the user id and the server is always s1, matching join's default.
    static VoiceStateDto state(const QString& userId, const QString& channelId,
                               bool sharing = false) {
        VoiceStateDto entry;
        entry.userId = userId;
        entry.username = userId;
        entry.serverId = QStringLiteral("s1");
        entry.channelId = channelId;
        entry.isScreenSharing = sharing;
        return entry;
    }

    static QJsonObject stateJson(const QString& userId, const QString& channelId,
                                 QJsonObject extra = {}) {
        QJsonObject json{
            {"userId", userId}, {"username", userId}, {"serverId", "s1"}, {"channelId", channelId}};
        // insert replaces, so keys in `extra` override the defaults.
        for (auto it = extra.begin(); it != extra.end(); ++it) json.insert(it.key(), it.value());
        return json;
    }

    QStringList userIds() const {
        QStringList result;
        // Same order as participants().
        for (const VoiceStateDto& entry : voice->participants()) result << entry.userId;
        return result;
    }
};

// A session connected to channel c1 with the hub up; the logs start empty.
struct Connected : VoiceFixture {
    explicit Connected(QList<VoiceStateDto> states = {}) {
        connectHub();
        make();
        join(QStringLiteral("c1"), states);
        // Clears both logs after the join so a test sees only its own entries.
        media.log->clear();
        player->calls.clear();
    }
    void hubEvent(const QString& name, const QJsonArray& arguments) {
        // QVERIFY in this void helper returns from the helper only; the failure is recorded but
        // the calling test keeps running.
        QVERIFY(hub().emitEvent(name, arguments));
        drain();
    }
};

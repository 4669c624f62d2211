/*
 * Qt Test suite that drives VoiceProvider's voice session through VoiceFixture and checks joins,
 * leaves, failed joins, overlapping joins and leaves, microphone state, cleanup and latency
 * polling. Many tests are data-driven: a _data slot builds rows, often holding a Scenario lambda,
 * and the matching slot fetches the row, builds a fresh VoiceFixture, calls make() to get the
 * provider, runs the steps and compares the fake media log, the played sounds, the changed signals
 * and the provider's getters to the row. The fakes' scripts (hold, release, failWith) stop a join
 * at one step and let it go on later, so each interleaving is set up step by step.
 */
#include <QTest>
#include <functional>

#include "voice_fixture.h"

using namespace std::chrono_literals;
using fakemedia::FakeRoom;

namespace {

// Log lines that interleavings compares, matched by their start: HTTP calls, room creation, room
// actions and the hub's join and leave. Device-list lines and "hub GetServerVoiceStates" do not
// match, which is why the expected logs in interleavings never show them.
const QStringList orderPrefixes{QStringLiteral("http"), QStringLiteral("create"),
                                QStringLiteral("room"), QStringLiteral("hub JoinVoiceChannel"),
                                QStringLiteral("hub LeaveVoiceChannel")};

using Scenario = std::function<void(VoiceFixture&)>;

}  // namespace

// Registering the std::function type lets QTest::addColumn<Scenario> and QFETCH carry scenario
// lambdas inside test rows.
Q_DECLARE_METATYPE(Scenario)

class TestVoiceSession : public QObject {
    Q_OBJECT

  private slots:
    // Rows give the settings stored before construction and the values the provider must report.
    // With nothing stored the defaults are noise suppression off, echo cancellation off, auto gain
    // on, volume 1.0 and no chosen input.
    void preferencesAtConstruction_data() {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<bool>("noise");
        QTest::addColumn<bool>("echo");
        QTest::addColumn<bool>("gain");
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("input");
        QTest::newRow("nothing stored")
            << QVariantMap{} << false << false << true << 1.0 << QString();
        // 3.5 is stored but 2.0 is expected, so the provider caps a stored output volume at 2.0
        // when it reads it.
        QTest::newRow("volume above the range") << QVariantMap{{StorageKeys::outputVolume, 3.5}}
                                                << false << false << true << 2.0 << QString();
        QTest::newRow("everything stored")
            << QVariantMap{{StorageKeys::noiseSuppression, true},
                           {StorageKeys::echoCancellation, true},
                           {StorageKeys::autoGainControl, false},
                           {StorageKeys::outputVolume, 0.5},
                           {StorageKeys::audioInputDeviceId, "mic-2"}}
            << true << true << false << 0.5 << "mic-2";
    }

    void preferencesAtConstruction() {
        QFETCH(QVariantMap, stored);
        VoiceFixture f;
        // Each stored value is written with the setter matching its QVariant type: bool and double
        // go to their own setters, and anything else, such as the "mic-2" string, is written as a
        // string.
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            if (it.value().typeId() == QMetaType::Bool)
                f.rest.storage->settings().setBool(it.key(), it.value().toBool());
            else if (it.value().typeId() == QMetaType::Double)
                f.rest.storage->settings().setDouble(it.key(), it.value().toDouble());
            else
                f.rest.storage->settings().setString(it.key(), it.value().toString());
        }
        // make() comes after the storage is filled because the test checks what the provider reads
        // at construction.
        VoiceProvider& voice = f.make();
        QTEST(voice.noiseSuppressionEnabled(), "noise");
        QTEST(voice.echoCancellationEnabled(), "echo");
        QTEST(voice.autoGainControlEnabled(), "gain");
        QTEST(voice.masterOutputVolume(), "volume");
        // An absent input id becomes an empty string, so the "nothing stored" row can expect
        // QString().
        QTEST(voice.selectedAudioInputId().value_or(QString()), "input");
    }

    // The rows show that the match ignores letter case and hyphens ("AB-1-2" matches "ab12"), and
    // that an absent first id never matches, even against an empty string.
    void identityMatch_data() {
        QTest::addColumn<QVariant>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("matches");
        QTest::newRow("same") << QVariant("ab-12") << "ab-12" << true;
        QTest::newRow("case") << QVariant("AB-12") << "ab-12" << true;
        QTest::newRow("case and hyphens") << QVariant("AB-1-2") << "ab12" << true;
        QTest::newRow("different") << QVariant("ab-13") << "ab-12" << false;
        QTest::newRow("absent") << QVariant() << "" << false;
    }

    void identityMatch() {
        QFETCH(QVariant, a);
        QFETCH(QString, b);
        // An invalid QVariant stands for an absent id and is turned into std::nullopt, so the
        // "absent" row reaches the empty-optional case.
        const std::optional<QString> first =
            a.isValid() ? std::optional<QString>(a.toString()) : std::nullopt;
        QTEST(VoiceProvider::_matchesIdentity(first, b), "matches");
    }

    void joinRunsItsStepsInOrder() {
        VoiceFixture f;
        // One input and one output device, so the join's later "room1.input in-1" and
        // "room1.output out-1" lines show which devices it picked.
        f.media.devices->devices = {{"in-1", "Mic", "audioinput", "g"},
                                    {"out-1", "Speakers", "audiooutput", "g"}};
        f.connectHub();
        VoiceProvider& voice = f.make();
        QSignalSpy changes(&voice, &VoiceProvider::changed);
        // The second argument lists voice states. Only u2 is in c1, so u3's state in another
        // channel is left out of the participants checked below.
        f.join(QStringLiteral("c1"),
               {VoiceFixture::state("u2", "c1"), VoiceFixture::state("u3", "other")});
        // Unfiltered log of a full join: token request, room creation, connect with the server's
        // URL and token, listening, both device lists, input and output selection, microphone on,
        // the hub's join, and finally the voice states of server s1.
        QCOMPARE(f.media.log->entries(),
                 (QStringList{"http POST /api/livekit/token", "create room1",
                              "room1.connect wss://media.test tok", "room1.listen",
                              "devices.audioInputs", "devices.audioOutputs", "room1.input in-1",
                              "room1.output out-1", "room1.mic on", "hub JoinVoiceChannel c1",
                              "hub GetServerVoiceStates s1"}));
        QVERIFY(voice.isConnected());
        QVERIFY(!voice.isConnecting());
        QCOMPARE(voice.currentChannelId(), std::optional<QString>("c1"));
        // The user's own entry "me" comes after the channel's other participant.
        QCOMPARE(f.userIds(), (QStringList{"u2", "me"}));
        QCOMPARE(f.sounds_(), QStringList{"joined"});
        QCOMPARE(changes.count(), 3);  // connecting, the device lists, connected
        // Two ducking opt-outs happen during the join, and a third comes only once the clock moves
        // 700 ms, so the join leaves one delayed opt-out pending.
        QCOMPARE(f.duckingOptOuts, 2);
        f.clock.advance(700ms);
        QCOMPARE(f.duckingOptOuts, 3);
        const auto& options = f.room()->options;
        // The room was created with these options: audio publishing at 96000 with DTX off, the
        // given screen-share capture parameters, and adaptive stream and dynacast both on.
        QCOMPARE(options.defaultAudioPublishOptions.maxBitrate, 96000);
        QVERIFY(!options.defaultAudioPublishOptions.dtx);
        QCOMPARE(options.defaultScreenShareCaptureOptions.params,
                 (livekit::VideoParameters{{1920, 1080}, {15, 2'500'000}}));
        QVERIFY(options.adaptiveStream && options.dynacast);
    }

    // Each row holds the steps, the filtered log they must produce, the channel the session ends
    // in and the sounds played along the way.
    void interleavings_data() {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("channel");  // empty: idle at the end
        QTest::addColumn<QStringList>("sounds");

        // Joining B while room1 still connects abandons A: room1 is ended and the hub hears a
        // leave before B's token is asked for. When room1's connect finally returns, the
        // superseded join ends room1 once more. Only one "joined" is heard, for B.
        QTest::newRow("join A then B before A connects")
            << Scenario([](VoiceFixture& f) {
                   // The hook runs for each room the factory makes. Only room1 holds its connect,
                   // so room2 connects without waiting.
                   f.media.roomFactory->configure = [](FakeRoom& room) {
                       if (room.prefix == "room1") room.connectScript.hold();
                   };
                   f.startJoin("A");
                   f.drain();
                   f.startJoin("B");
                   f.drain();
                   // rooms.first() names room1 explicitly, because by now room2 has been made too.
                   f.media.roomFactory->rooms.first()->connectScript.release();
                   f.drain();
               })
            << QStringList{"http POST /api/livekit/token", "create room1",
                           "room1.connect wss://media.test tok", "room1.disconnect",
                           "room1.dispose", "hub LeaveVoiceChannel", "http POST /api/livekit/token",
                           "create room2", "room2.connect wss://media.test tok", "room2.listen",
                           "room2.mic on", "hub JoinVoiceChannel B",
                           // the superseded join ends the room it made once its connect returns
                           "room1.disconnect", "room1.dispose"}
            << "B" << QStringList{"joined"};

        // A leave during the connect ends room1 and tells the hub. The released connect then makes
        // the join end room1 a second time, and no "joined" sound is played, only "left".
        QTest::newRow("leave while connecting") << Scenario([](VoiceFixture& f) {
            f.media.roomFactory->configure = [](FakeRoom& room) {
                room.connectScript.hold();
            };
            f.startJoin("A");
            f.drain();
            f.leave();
            f.room()->connectScript.release();
            f.drain();
        })
                                                << QStringList{"http POST /api/livekit/token",
                                                               "create room1",
                                                               "room1.connect wss://media.test tok",
                                                               "room1.disconnect",
                                                               "room1.dispose",
                                                               "hub LeaveVoiceChannel",
                                                               "room1.disconnect",
                                                               "room1.dispose"}
                                                << "" << QStringList{"left"};

        // The token reply arrives only after the leave. The log shows that no room is ever
        // created, so the join stops once it sees the leave, and the only other line is the hub's
        // leave.
        QTest::newRow("leave while the token is asked for") << Scenario([](VoiceFixture& f) {
            f.rest.transport->setHandler([](const HttpRequest&) { return ScriptedReply::hold(); });
            f.startJoin("A");
            f.drain();
            f.leave();
            f.rest.transport->release(
                ScriptedReply::json(200, "{\"url\":\"wss://media.test\",\"token\":\"tok\"}"));
            f.drain();
        }) << QStringList{"http POST /api/livekit/token", "hub LeaveVoiceChannel"}
                                                            << "" << QStringList{"left"};

        // The second join names the same channel in a different case. It starts nothing new: one
        // token request, one room, one hub join.
        QTest::newRow("a second join of A while connecting is ignored")
            << Scenario([](VoiceFixture& f) {
                   f.media.roomFactory->configure = [](FakeRoom& room) {
                       room.connectScript.hold();
                   };
                   f.startJoin("A");
                   f.drain();
                   f.startJoin("a");
                   f.drain();
                   f.room()->connectScript.release();
                   f.drain();
               })
            << QStringList{"http POST /api/livekit/token",
                           "create room1",
                           "room1.connect wss://media.test tok",
                           "room1.listen",
                           "room1.mic on",
                           "hub JoinVoiceChannel A"}
            << "A" << QStringList{"joined"};

        // Switching from a connected channel ends room1 and tells the hub before B's token is
        // asked for. The switch plays a second "joined" and no "left".
        QTest::newRow("switching channels while connected")
            << Scenario([](VoiceFixture& f) {
                   f.join("A");
                   f.join("B");
               })
            << QStringList{"http POST /api/livekit/token",
                           "create room1",
                           "room1.connect wss://media.test tok",
                           "room1.listen",
                           "room1.mic on",
                           "hub JoinVoiceChannel A",
                           "room1.disconnect",
                           "room1.dispose",
                           "hub LeaveVoiceChannel",
                           "http POST /api/livekit/token",
                           "create room2",
                           "room2.connect wss://media.test tok",
                           "room2.listen",
                           "room2.mic on",
                           "hub JoinVoiceChannel B"}
            << "B" << QStringList{"joined", "joined"};

        // Joining the current channel again, even in a different case, adds nothing to the log and
        // plays no sound.
        QTest::newRow("joining the joined channel again does nothing")
            << Scenario([](VoiceFixture& f) {
                   f.join("A");
                   f.join("a");
               })
            << QStringList{"http POST /api/livekit/token",
                           "create room1",
                           "room1.connect wss://media.test tok",
                           "room1.listen",
                           "room1.mic on",
                           "hub JoinVoiceChannel A"}
            << "A" << QStringList{"joined"};

        // Signing out ends the room and tells the hub, like a leave, but plays no "left" sound.
        QTest::newRow("sign-out while connected")
            << Scenario([](VoiceFixture& f) {
                   f.join("A");
                   f.voice->onSignedOut();
                   f.drain();
               })
            << QStringList{"http POST /api/livekit/token",
                           "create room1",
                           "room1.connect wss://media.test tok",
                           "room1.listen",
                           "room1.mic on",
                           "hub JoinVoiceChannel A",
                           "room1.disconnect",
                           "room1.dispose",
                           "hub LeaveVoiceChannel"}
            << "" << QStringList{"joined"};

        // The room's link breaks and comes back while the join still publishes the
        // microphone: the same join goes on to the end.
        QTest::newRow("the room reconnects before the join ends")
            << Scenario([](VoiceFixture& f) {
                   f.media.roomFactory->configure = [](FakeRoom& room) {
                       room.onLocal = [](fakemedia::FakeLocalParticipant& local) {
                           local.microphoneScript.hold();
                       };
                   };
                   f.startJoin("A");
                   f.drain();
                   // A break and recovery while the join waits on the microphone leave the log
                   // unchanged: no new connect and no second room.
                   f.room()->emitReconnecting();
                   f.drain();
                   f.room()->emitReconnected();
                   f.drain();
                   f.room()->local->microphoneScript.release();
                   f.drain();
               })
            << QStringList{"http POST /api/livekit/token",
                           "create room1",
                           "room1.connect wss://media.test tok",
                           "room1.listen",
                           "room1.mic on",
                           "hub JoinVoiceChannel A"}
            << "A" << QStringList{"joined"};
        // This time the join finishes while the room is still reconnecting. The session must stay
        // reconnecting until the room recovers and only then clear that flag.
        QTest::newRow("the room is still reconnecting when the join ends")
            << Scenario([](VoiceFixture& f) {
                   f.media.roomFactory->configure = [](FakeRoom& room) {
                       room.onLocal = [](fakemedia::FakeLocalParticipant& local) {
                           local.microphoneScript.hold();
                       };
                   };
                   f.startJoin("A");
                   f.drain();
                   f.room()->emitReconnecting();
                   f.drain();
                   f.room()->local->microphoneScript.release();
                   f.drain();
                   QVERIFY(f.voice->isReconnecting());
                   f.room()->emitReconnected();
                   f.drain();
                   QVERIFY(!f.voice->isReconnecting());
               })
            << QStringList{"http POST /api/livekit/token",
                           "create room1",
                           "room1.connect wss://media.test tok",
                           "room1.listen",
                           "room1.mic on",
                           "hub JoinVoiceChannel A"}
            << "A" << QStringList{"joined"};
        // The old room does not answer its disconnection while the user joins another
        // channel: the hub hears the leave before the join (a leave names no channel).
        QTest::newRow("a join while the leave waits for the room")
            << Scenario([](VoiceFixture& f) {
                   f.join("A");
                   // The old room's disconnect never answers, so the leave started next stays in
                   // its cleanup.
                   f.room()->disconnectHangs = true;
                   startDetached(f.voice->leaveVoice(true));
                   f.drain();
                   f.startJoin("B");
                   f.drain();
                   // The two 500 ms steps cover the bounded wait for a hung disconnect, which
                   // cleanupEndsTheRoomWhateverFails shows ends at 500 ms. Only after that does
                   // the leave reach room1's dispose and the hub's leave, ahead of B's token
                   // request.
                   f.clock.advance(500ms);
                   f.drain();
                   f.clock.advance(500ms);
                   f.drain();
               })
            << QStringList{"http POST /api/livekit/token",
                           "create room1",
                           "room1.connect wss://media.test tok",
                           "room1.listen",
                           "room1.mic on",
                           "hub JoinVoiceChannel A",
                           "room1.disconnect",
                           "room1.dispose",
                           "hub LeaveVoiceChannel",
                           "http POST /api/livekit/token",
                           "create room2",
                           "room2.connect wss://media.test tok",
                           "room2.listen",
                           "room2.mic on",
                           "hub JoinVoiceChannel B"}
            << "B" << QStringList{"joined", "left", "joined"};

        // A disconnect coming from the room itself makes the provider end the room, tell the hub
        // and play "left".
        QTest::newRow("the room drops the connection")
            << Scenario([](VoiceFixture& f) {
                   f.join("A");
                   f.room()->emitDisconnected();
                   f.drain();
               })
            << QStringList{"http POST /api/livekit/token",
                           "create room1",
                           "room1.connect wss://media.test tok",
                           "room1.listen",
                           "room1.mic on",
                           "hub JoinVoiceChannel A",
                           "room1.disconnect",
                           "room1.dispose",
                           "hub LeaveVoiceChannel"}
            << "" << QStringList{"joined", "left"};
    }

    // Each row gets its own fixture with the hub connected and a provider built before the steps
    // run.
    void interleavings() {
        QFETCH(Scenario, scenario);
        VoiceFixture f;
        f.connectHub();
        f.make();
        scenario(f);
        QTEST(f.media.log->filtered(orderPrefixes), "log");
        QFETCH(QString, channel);
        // An empty expected channel means the session must be idle, and a named one means
        // connected. No row may end still connecting.
        QCOMPARE(f.voice->isConnected(), !channel.isEmpty());
        QVERIFY(!f.voice->isConnecting());
        QCOMPARE(f.voice->currentChannelId().value_or(QString()), channel);
        QTEST(f.sounds_(), "sounds");
        // Exactly the current room, if any, is still live.
        for (const auto& room : f.media.roomFactory->rooms) {
            const bool current = !channel.isEmpty() && room == f.room();
            QCOMPARE(room->liveListeners() > 0, current);
        }
    }

    // Each row installs its failure before the provider exists, then names the logged error and
    // the notice kind. An empty token maps to access, an empty URL to noMediaServer with the same
    // log text, and an HTTP 403 to access with the server's message.
    void failedJoins_data() {
        QTest::addColumn<Scenario>("setup");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<int>("notice");  // VoiceNotice::Kind: what the call view tells the user
        const int server = int(VoiceNotice::Kind::server);
        // A failure with no cause given must still be told to the user as a server notice.
        QTest::newRow("the room does not connect") << Scenario([](VoiceFixture& f) {
            f.media.roomFactory->configure = [](FakeRoom& room) {
                room.connectScript.failWith("refused");
            };
        }) << "Error joining voice room: refused" << server;
        QTest::newRow("no media server answers") << Scenario([](VoiceFixture& f) {
            f.media.roomFactory->configure = [](FakeRoom& room) {
                room.connectScript.failWith("connection refused",
                                            livekit::LiveKitException::Cause::server);
            };
        }) << "Error joining voice room: connection refused"
                                                 << server;
        QTest::newRow("the sound system does not start") << Scenario([](VoiceFixture& f) {
            f.media.roomFactory->configure = [](FakeRoom& room) {
                room.connectScript.failWith("pulsesink did not start",
                                            livekit::LiveKitException::Cause::soundSystem);
            };
        }) << "Error joining voice room: pulsesink did not start"
                                                         << int(VoiceNotice::Kind::soundSystem);
        QTest::newRow("an empty token") << Scenario([](VoiceFixture& f) {
            f.answerToken("wss://media.test", "");
        }) << "Error joining voice room: Exception: Invalid LiveKit credentials received from server"
                                        << int(VoiceNotice::Kind::access);
        QTest::newRow("no media server is configured") << Scenario([](VoiceFixture& f) {
            f.answerToken("", "tok");
        }) << "Error joining voice room: Exception: Invalid LiveKit credentials received from server"
                                                       << int(VoiceNotice::Kind::noMediaServer);
        QTest::newRow("the token request fails") << Scenario([](VoiceFixture& f) {
            f.rest.transport->setHandler([](const HttpRequest&) {
                return ScriptedReply::json(403, "{\"message\":\"No access\"}");
            });
        }) << "Error joining voice room: No access"
                                                 << int(VoiceNotice::Kind::access);
        QTest::newRow("the media library is missing") << Scenario([](VoiceFixture& f) {
            f.media.roomFactory->configure = [](FakeRoom& room) {
                room.connectScript.failWith("no media library",
                                            livekit::LiveKitException::Cause::unavailable);
            };
        }) << "Error joining voice room: no media library"
                                                      << int(VoiceNotice::Kind::mediaUnavailable);
    }

    // After any failed join, the checks below require the session to be idle with no channel,
    // while the server id stays s1.
    void failedJoins() {
        QFETCH(Scenario, setup);
        VoiceFixture f;
        f.connectHub();
        // setup runs before make(), so the room hooks and HTTP handler are in place before any
        // join.
        setup(f);
        VoiceProvider& voice = f.make();
        LogCapture logs;
        f.join("c1");
        QVERIFY(!voice.isConnected());
        QVERIFY(!voice.isConnecting());
        QCOMPARE(voice.currentChannelId(), std::nullopt);
        QCOMPARE(voice.currentServerId(), std::optional<QString>("s1"));
        QVERIFY(voice.participants().isEmpty());
        // value(0) yields an empty string when no line matches, so a missing log line fails the
        // comparison instead of indexing past the list's end.
        QTEST(logs.lines().filter("Error joining voice room").value(0), "logLine");
        QVERIFY(voice.notice());
        QTEST(int(voice.notice()->kind), "notice");
        // A failed join must never reach the hub, neither with a join nor with a leave.
        QVERIFY(!f.media.log->entries().contains("hub JoinVoiceChannel c1"));
        QVERIFY(!f.media.log->entries().contains("hub LeaveVoiceChannel"));
        // Every room a failed join made must be disposed.
        for (const auto& room : f.media.roomFactory->rooms) QVERIFY(room->disposed);
        QVERIFY(f.sounds_().isEmpty());
    }

    // The holder goes (its scope is torn down) while a join waits at one of its steps: whatever
    // that step answers later, the join ends without touching the holder, and no room it made
    // stays live.
    void theHolderGoesWhileTheTokenIsAskedFor_data() {
        QTest::addColumn<Scenario>("hold");
        QTest::addColumn<Scenario>("release");
        QTest::addColumn<bool>("hubJoined");  // the hub heard of the join before the holder went
        // One hold shared by the two token rows: the HTTP handler keeps every request waiting
        // until release gives a reply.
        const auto holdToken = Scenario([](VoiceFixture& f) {
            f.rest.transport->setHandler([](const HttpRequest&) { return ScriptedReply::hold(); });
        });
        QTest::newRow("the token, then it comes") << holdToken << Scenario([](VoiceFixture& f) {
            f.rest.transport->release(
                ScriptedReply::json(200, "{\"url\":\"wss://media.test\",\"token\":\"tok\"}"));
        }) << false;
        QTest::newRow("the token, then the request fails")
            << holdToken
            << Scenario([](VoiceFixture& f) { f.rest.transport->release(ScriptedReply::fail()); })
            << false;
        // Shared by the two connect rows: every room made holds its connect.
        const auto holdConnect = Scenario([](VoiceFixture& f) {
            f.media.roomFactory->configure = [](FakeRoom& room) {
                room.connectScript.hold();
            };
        });
        QTest::newRow("the room's connection, then it connects")
            << holdConnect << Scenario([](VoiceFixture& f) { f.room()->connectScript.release(); })
            << false;
        QTest::newRow("the room's connection, then it fails")
            << holdConnect << Scenario([](VoiceFixture& f) {
                   // The failure is set before the release, so the held connect returns with an
                   // error.
                   f.room()->connectScript.failWith("refused");
                   f.room()->connectScript.release();
               })
            << false;
        QTest::newRow("the device lists")
            << Scenario([](VoiceFixture& f) { f.media.devices->listScript.hold(); })
            << Scenario([](VoiceFixture& f) { f.media.devices->listScript.release(); }) << false;
        QTest::newRow("the input device") << Scenario([](VoiceFixture& f) {
            f.media.devices->devices = {{"in-1", "Mic", "audioinput", "g"}};
            f.media.roomFactory->configure = [](FakeRoom& room) {
                room.inputScript.hold();
            };
        }) << Scenario([](VoiceFixture& f) { f.room()->inputScript.release(); })
                                          << false;
        QTest::newRow("the microphone's publish") << Scenario([](VoiceFixture& f) {
            f.media.roomFactory->configure = [](FakeRoom& room) {
                room.onLocal = [](fakemedia::FakeLocalParticipant& local) {
                    local.microphoneScript.hold();
                };
            };
        }) << Scenario([](VoiceFixture& f) { f.room()->local->microphoneScript.release(); })
                                                  << false;
        // The hub methods named in hanging do not answer until releaseAll. The hub already heard
        // the join in this row and the next, which is why both expect hubJoined true.
        QTest::newRow("the hub's join")
            << Scenario([](VoiceFixture& f) { f.hub().hanging << "JoinVoiceChannel"; })
            << Scenario([](VoiceFixture& f) { f.hub().releaseAll(); }) << true;
        QTest::newRow("the hub's voice states")
            << Scenario([](VoiceFixture& f) { f.hub().hanging << "GetServerVoiceStates"; })
            << Scenario([](VoiceFixture& f) { f.hub().releaseAll(); }) << true;
    }

    void theHolderGoesWhileTheTokenIsAskedFor() {
        QFETCH(Scenario, hold);
        QFETCH(Scenario, release);
        VoiceFixture f;
        f.connectHub();
        // The hold is set before make() so it is already in place when the join reaches that step.
        hold(f);
        f.make();
        f.startJoin("A");
        f.drain();
        // The join must be stuck at the held step when the provider goes.
        QVERIFY(f.voice->isConnecting());
        // reset() drops the provider while its join is suspended. The drain before release lets
        // any teardown work run before the step answers.
        f.voice.reset();
        f.drain();
        release(f);
        f.drain();
        QTEST(f.media.log->entries().contains("hub JoinVoiceChannel A"), "hubJoined");
        // No room is made once the holder is gone.
        if (QString(QTest::currentDataTag()).startsWith("the token"))
            QVERIFY(f.media.roomFactory->rooms.isEmpty());
        // Any room made before the provider went must end up disposed with no listeners.
        for (const auto& room : f.media.roomFactory->rooms) {
            QVERIFY(room->disposed);
            QCOMPARE(room->liveListeners(), 0);
        }
    }

    void upperCaseCredentialKeysJoin() {
        VoiceFixture f;
        // The reply uses capitalised keys. The join must still read the URL and token from them
        // and connect with exactly these values.
        f.rest.transport->setHandler([](const HttpRequest&) {
            return ScriptedReply::json(200, "{\"Url\":\"wss://upper.test\",\"Token\":\"TOK\"}");
        });
        f.make();
        f.join("c1");
        QVERIFY(f.voice->isConnected());
        QCOMPARE(f.room()->connectedUrl, QString("wss://upper.test"));
        QCOMPARE(f.room()->connectedToken, QString("TOK"));
    }

    // Muting or deafening before the join keeps the microphone from being turned on at all, and
    // deafening leaves the user muted. A server mute in the hub's join reply turns the microphone
    // on, then off again.
    void microphoneAtJoin_data() {
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("deafened");
        QTest::addColumn<bool>("serverMutedByHub");
        QTest::addColumn<QStringList>("micCalls");
        QTest::addColumn<bool>("mutedAfter");
        QTest::newRow("free") << false << false << false << QStringList{"room1.mic on"} << false;
        QTest::newRow("muted") << true << false << false << QStringList{} << true;
        QTest::newRow("deafened") << false << true << false << QStringList{} << true;
        QTest::newRow("server-muted by the hub's own state")
            << false << false << true << QStringList{"room1.mic on", "room1.mic off"} << true;
    }

    void microphoneAtJoin() {
        QFETCH(bool, muted);
        QFETCH(bool, deafened);
        QFETCH(bool, serverMutedByHub);
        VoiceFixture f;
        f.connectHub();
        // The hub's join reply carries the user's own state with isServerMuted set.
        if (serverMutedByHub)
            f.hub().results.insert("JoinVoiceChannel",
                                   VoiceFixture::stateJson("me", "c1", {{"isServerMuted", true}}));
        VoiceProvider& voice = f.make();
        // The toggles run to their end before the join starts.
        if (muted) runTask(voice.toggleMute());
        if (deafened) runTask(voice.toggleDeafen());
        f.join("c1");
        QVERIFY(voice.isConnected());
        // Only the room's microphone calls are compared, in order.
        QTEST(f.media.log->filtered({"room1.mic"}), "micCalls");
        QTEST(voice.isMuted(), "mutedAfter");
        QCOMPARE(voice.isServerMuted(), serverMutedByHub);
    }

    // While the join's microphone is still being published the media layer has nothing to
    // switch: a mute, deafen or server mute made then must still leave the microphone off.
    void aSwitchWhileTheMicrophoneIsPublished_data() {
        // Each row makes one switch while the join's microphone publish waits. The last row mutes
        // and unmutes again, so the microphone must end on.
        QTest::addColumn<Scenario>("during");
        QTest::addColumn<bool>("microphoneOn");
        QTest::newRow("mute") << Scenario([](VoiceFixture& f) { runTask(f.voice->toggleMute()); })
                              << false;
        QTest::newRow("deafen") << Scenario([](VoiceFixture& f) {
            runTask(f.voice->toggleDeafen());
        }) << false;
        QTest::newRow("a moderator mutes the user") << Scenario([](VoiceFixture& f) {
            // The moderator event targets the user's own id in the joined channel. QVERIFY fails
            // the row if emitEvent returns false.
            QVERIFY(f.hub().emitEvent(
                "voiceParticipantMutedByAdmin",
                {QJsonObject{{"channelId", "c1"}, {"targetUserId", "me"}, {"mute", true}}}));
            f.drain();
        }) << false;
        // A server mute of the whole channel names no target user.
        QTest::newRow("the channel is server-muted") << Scenario([](VoiceFixture& f) {
            QVERIFY(f.hub().emitEvent("voiceServerMuteToggled",
                                      {QJsonObject{{"channelId", "c1"}, {"mute", true}}}));
            f.drain();
        }) << false;
        QTest::newRow("mute, then unmute") << Scenario([](VoiceFixture& f) {
            runTask(f.voice->toggleMute());
            runTask(f.voice->toggleMute());
        }) << true;
    }

    void aSwitchWhileTheMicrophoneIsPublished() {
        QFETCH(Scenario, during);
        QFETCH(bool, microphoneOn);
        VoiceFixture f;
        f.connectHub();
        f.media.roomFactory->configure = [](FakeRoom& room) {
            room.onLocal = [](fakemedia::FakeLocalParticipant& local) {
                local.microphoneScript.hold();
            };
        };
        f.make();
        f.startJoin("c1");
        f.drain();
        // The join's publish has started and waits; nothing is published yet.
        QCOMPARE(f.room()->local->microphoneScript.waiting(), 1);
        QVERIFY(f.room()->local->publications.isEmpty());
        during(f);
        f.room()->local->microphoneScript.release();
        f.drain();
        QVERIFY(f.voice->isConnected());
        QCOMPARE(f.voice->isMuted(), !microphoneOn);
        const auto local = f.room()->local;
        // One publication means the switch did not start another publish. Its enabled state and
        // isMuted must agree with the row.
        QCOMPARE(local->publications.size(), 1);
        QCOMPARE(local->isMicrophoneEnabled(), microphoneOn);
    }

    // The session goes on without a microphone, and the user is told which part failed.
    void aMicrophoneThatDoesNotStartIsSaid_data() {
        // The cause is kept as an int and turned back into the enum in the test.
        QTest::addColumn<int>("cause");  // livekit::LiveKitException::Cause
        QTest::addColumn<int>("notice");
        QTest::newRow("the capture") << int(livekit::LiveKitException::Cause::microphone)
                                     << int(VoiceNotice::Kind::microphone);
        // Unlike a failed connect, a microphone failure with no named cause is told as a
        // microphone notice.
        QTest::newRow("unnamed: the microphone")
            << int(livekit::LiveKitException::Cause::other) << int(VoiceNotice::Kind::microphone);
        QTest::newRow("the server does not take it")
            << int(livekit::LiveKitException::Cause::server) << int(VoiceNotice::Kind::server);
    }

    void aMicrophoneThatDoesNotStartIsSaid() {
        QFETCH(int, cause);
        VoiceFixture f;
        f.connectHub();
        // The cause is captured by value in both lambdas because the hooks run later, when a room
        // and its local participant are made.
        f.media.roomFactory->configure = [cause](FakeRoom& room) {
            room.onLocal = [cause](fakemedia::FakeLocalParticipant& local) {
                local.microphoneScript.failWith("no capture",
                                                livekit::LiveKitException::Cause(cause));
            };
        };
        VoiceProvider& voice = f.make();
        LogCapture logs;
        f.join("c1");
        // The session stays connected even though the microphone failed, and the failure is logged
        // with its message.
        QVERIFY(voice.isConnected());
        QVERIFY(logs.contains("Microphone permission or capture notice: no capture"));
        QVERIFY(voice.notice());
        QTEST(int(voice.notice()->kind), "notice");
    }

    // A join with one input device and no failures must leave no notice.
    void aJoinWithoutTroubleSaysNothing() {
        VoiceFixture f;
        f.connectHub();
        f.media.devices->devices = {{"in-1", "Mic", "audioinput", "g"}};
        VoiceProvider& voice = f.make();
        f.join("c1");
        QVERIFY(voice.isConnected());
        QVERIFY(!voice.notice());
    }

    void hubStatesAtJoinReplaceByIdentity() {
        VoiceFixture f;
        f.connectHub();
        // The hub reports "AB-12" muted in c1 and u9 in another channel.
        f.hub().results.insert(
            "GetServerVoiceStates",
            QJsonArray{VoiceFixture::stateJson("AB-12", "c1", {{"isMuted", true}}),
                       VoiceFixture::stateJson("u9", "elsewhere")});
        f.make();
        // The local state "ab12" matches "AB-12" once case and hyphens are ignored, so the hub's
        // entry replaces it. The hub's id and its muted flag win, and u9 is left out.
        f.join("c1", {VoiceFixture::state("ab12", "c1")});
        QCOMPARE(f.userIds(), (QStringList{"AB-12", "me"}));
        QVERIFY(f.voice->participants().first().isMuted);
    }

    void leaveResetsTheSessionAndKeepsTheUsersChoices() {
        VoiceFixture f;
        f.connectHub();
        VoiceProvider& voice = f.make();
        runTask(voice.toggleMute());
        // u2's state passes true as its third argument, and with it the layout turns to spotlight.
        f.join("c1", {VoiceFixture::state("u2", "c1", true)});
        QCOMPARE(toString(voice.layoutMode()), toString(VoiceLayoutMode::spotlight));
        runTask(voice.setParticipantVolume("u2", 0.5));
        runTask(voice.stopWatchingScreenShare("u2"));
        // The spy starts after the setup, so it counts only what the leave emits.
        QSignalSpy changes(&voice, &VoiceProvider::changed);
        f.leave();
        QCOMPARE(changes.count(), 1);
        // The mute chosen before the join survives the leave.
        QVERIFY(voice.isMuted());
        QCOMPARE(voice.currentServerId(), std::optional<QString>("s1"));
        QCOMPARE(voice.currentChannelId(), std::nullopt);
        QVERIFY(voice.participants().isEmpty());
        // The leave resets the layout, the spotlight, the screen-share watching of u2 and u2's
        // volume of 0.5 back to 1.0.
        QCOMPARE(toString(voice.layoutMode()), toString(VoiceLayoutMode::grid));
        QCOMPARE(voice.spotlightUserId(), std::nullopt);
        QVERIFY(voice.isWatchingScreenShare("u2"));
        QCOMPARE(voice.getParticipantVolume("u2"), 1.0);
        // "mute" comes from the toggle before the join.
        QCOMPARE(f.sounds_(), (QStringList{"mute", "joined", "left"}));
    }

    // A leave with no session emits nothing, touches no media or hub and plays no sound.
    void leaveWhileIdleDoesNothing() {
        VoiceFixture f;
        f.connectHub();
        VoiceProvider& voice = f.make();
        QSignalSpy changes(&voice, &VoiceProvider::changed);
        f.leave();
        QCOMPARE(changes.count(), 0);
        QVERIFY(f.media.log->entries().isEmpty());
        QVERIFY(f.sounds_().isEmpty());
    }

    // Every move of the session is one debug line, and the state it ends in is what the
    // getters say; a room that breaks while the join still runs stays broken past its end.
    void sessionMovesAreLogged_data() {
        // Each row gives the steps, the session moves they must log and the final connected,
        // connecting and reconnecting flags.
        QTest::addColumn<Scenario>("steps");
        QTest::addColumn<QStringList>("moves");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<bool>("reconnecting");
        QTest::newRow("join and leave") << Scenario([](VoiceFixture& f) {
            f.join("c1");
            f.leave();
        }) << QStringList{"idle -> connecting", "connecting -> connected", "connected -> idle"}
                                        << false << false << false;
        QTest::newRow("a failed join") << Scenario([](VoiceFixture& f) {
            f.answerToken("wss://media.test", "");
            f.join("c1");
        }) << QStringList{"idle -> connecting", "connecting -> idle"}
                                       << false << false << false;
        QTest::newRow("switching channels")
            << Scenario([](VoiceFixture& f) {
                   f.join("c1");
                   f.join("c2");
               })
            << QStringList{"idle -> connecting", "connecting -> connected", "connected -> idle",
                           "idle -> connecting", "connecting -> connected"}
            << true << false << false;
        QTest::newRow("the room breaks and is restored")
            << Scenario([](VoiceFixture& f) {
                   f.join("c1");
                   f.room()->emitReconnecting();
                   f.drain();
                   f.room()->emitReconnected();
               })
            << QStringList{"idle -> connecting", "connecting -> connected",
                           "connected -> reconnecting", "reconnecting -> connected"}
            << true << false << false;
        // A break during the join logs "reconnecting while connecting", where both the connecting
        // and reconnecting flags are true. When the join ends the session moves to reconnecting,
        // so it ends connected and still reconnecting.
        QTest::newRow("the room breaks while the join waits")
            << Scenario([](VoiceFixture& f) {
                   f.media.roomFactory->configure = [](FakeRoom& room) {
                       room.onLocal = [](fakemedia::FakeLocalParticipant& local) {
                           local.microphoneScript.hold();
                       };
                   };
                   f.startJoin("c1");
                   f.drain();
                   f.room()->emitReconnecting();
                   f.drain();
                   QVERIFY(f.voice->isConnecting());
                   QVERIFY(f.voice->isReconnecting());
                   f.room()->local->microphoneScript.release();
               })
            << QStringList{"idle -> connecting", "connecting -> reconnecting while connecting",
                           "reconnecting while connecting -> reconnecting"}
            << true << false << true;
        // dispose() logs one move to disposed. A later join makes no room and logs nothing more.
        QTest::newRow("a disposed holder joins nothing") << Scenario([](VoiceFixture& f) {
            f.voice->dispose();
            f.join("c1");
            QVERIFY(f.media.roomFactory->rooms.isEmpty());
        }) << QStringList{"idle -> disposed"} << false << false
                                                         << false;
    }

    void sessionMovesAreLogged() {
        QFETCH(Scenario, steps);
        VoiceFixture f;
        f.connectHub();
        f.make();
        LogCapture logs;
        steps(f);
        f.drain();
        // Session moves are the log lines with this prefix, and the prefix is stripped so only the
        // moves are compared.
        QStringList moves = logs.lines().filter("VoiceProvider: session ");
        for (QString& move : moves) move.remove(QStringLiteral("VoiceProvider: session "));
        QTEST(moves, "moves");
        QTEST(f.voice->isConnected(), "connected");
        QTEST(f.voice->isConnecting(), "connecting");
        QTEST(f.voice->isReconnecting(), "reconnecting");
    }

    // Rows fail the room's disconnect, hang it, or fail the noise filter's disposal. The hung row
    // advances the clock 500 ms so the bounded wait can expire.
    void cleanupEndsTheRoomWhateverFails_data() {
        QTest::addColumn<Scenario>("setup");
        QTest::addColumn<int>("advanceMs");
        QTest::newRow("disconnect fails")
            << Scenario([](VoiceFixture& f) { f.room()->disconnectScript.failWith("gone"); }) << 0;
        QTest::newRow("disconnect never answers")
            << Scenario([](VoiceFixture& f) { f.room()->disconnectHangs = true; }) << 500;
        QTest::newRow("the noise filter fails to go") << Scenario([](VoiceFixture& f) {
            f.media.processors.first()->disposeScript.failWith("stuck");
        }) << 0;
    }

    void cleanupEndsTheRoomWhateverFails() {
        QFETCH(Scenario, setup);
        QFETCH(int, advanceMs);
        VoiceFixture f;
        // Noise filter support plus the stored preference give the join a processor, so
        // processors.first() exists for the third row.
        f.media.supportNoiseFilter();
        f.rest.storage->settings().setBool(StorageKeys::noiseSuppression, true);
        f.connectHub();
        f.make();
        f.join("c1");
        // setup runs after the join so each failure hits the leave's cleanup.
        setup(f);
        bool done = false;
        // The coroutine gets the provider and flag as parameters, not captures. Parameters are
        // stored in the coroutine frame, whereas a capturing lambda would be a temporary gone
        // before the coroutine resumes.
        startDetached([](VoiceProvider& voice, bool& flag) -> QCoro::Task<void> {
            co_await voice.leaveVoice(true);
            flag = true;
        }(*f.voice, done));
        f.drain();
        // For 500: the leave is not done after 499 ms and is done once the last 1 ms passes, so
        // the hung disconnect is waited on for exactly 500 ms.
        if (advanceMs > 0) {
            QVERIFY(!done);
            f.clock.advance(std::chrono::milliseconds(advanceMs - 1));
            QVERIFY(!done);
            f.clock.advance(1ms);
        }
        f.drain();
        QVERIFY(done);
        // Whatever failed, the room is disposed with no listeners and the hub heard exactly one
        // leave.
        QVERIFY(f.room()->disposed);
        QCOMPARE(f.room()->liveListeners(), 0);
        QCOMPARE(f.media.log->count("hub LeaveVoiceChannel"), 1);
    }

    void roomEventsDuringCleanupAreIgnored() {
        VoiceFixture f;
        f.media.supportNoiseFilter();
        f.rest.storage->settings().setBool(StorageKeys::noiseSuppression, true);
        f.connectHub();
        VoiceProvider& voice = f.make();
        f.join("c1");
        // Holding the filter's disposal keeps the leave stuck in the middle of its cleanup.
        f.media.processors.first()->disposeScript.hold();
        startDetached(voice.leaveVoice(true));
        f.drain();
        QSignalSpy changes(&voice, &VoiceProvider::changed);
        const auto late = f.room()->addRemote("late");
        // A late participant and a disconnect from the ending room must emit no changed signal.
        f.room()->emitParticipantConnected(late);
        f.room()->emitDisconnected();
        QCOMPARE(changes.count(), 0);
        f.media.processors.first()->disposeScript.release();
        f.drain();
        // The room's disconnect event did not start a second cleanup: the hub heard one leave, and
        // the late participant was never added.
        QCOMPARE(f.media.log->count("hub LeaveVoiceChannel"), 1);
        QVERIFY(voice.participants().isEmpty());
    }

    // A failed join still ends its room (which does not answer) while the user joins another
    // channel: the new room's events count meanwhile.
    void aNewRoomsEventsCountWhileAnOldRoomEnds() {
        VoiceFixture f;
        // Only room1 fails its connect and hangs its disconnect. room2 behaves normally.
        f.media.roomFactory->configure = [](FakeRoom& room) {
            if (room.prefix != "room1") return;
            room.connectScript.failWith("refused");
            room.disconnectHangs = true;
        };
        f.connectHub();
        VoiceProvider& voice = f.make();
        f.startJoin("A");
        f.drain();
        const auto oldRoom = f.room();
        // B joins while room1's hung disconnect still waits, and B's session must still connect
        // through room2.
        f.join("B");
        QVERIFY(voice.isConnected());
        QCOMPARE(f.room()->prefix, QStringLiteral("room2"));

        QSignalSpy changes(&voice, &VoiceProvider::changed);
        // room2's participant event counts as one change even though room1 has not finished
        // ending.
        f.room()->emitParticipantConnected(f.room()->addRemote("u2"));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(f.userIds(), (QStringList{"me", "u2"}));

        // After two 500 ms steps the old room is disposed, and the session stays on B.
        f.clock.advance(500ms);
        f.drain();
        f.clock.advance(500ms);
        f.drain();
        QVERIFY(oldRoom->disposed);
        QVERIFY(voice.isConnected());
        QCOMPARE(voice.currentChannelId(), std::optional<QString>("B"));
    }

    // Polls run each second after the join. At t=1s nothing is measured and nothing changes. With
    // rttMs 42, t=1999 ms still shows 0 and t=2000 ms shows 42 with one signal. The same value at
    // t=3s emits nothing, and -1 at t=4s keeps 42.
    void latencyPoll() {
        VoiceFixture f;
        f.connectHub();
        VoiceProvider& voice = f.make();
        f.join("c1");
        // "< 25 ms" is the text right after the join, before any measurement.
        QCOMPARE(voice.latencyText(), QString("< 25 ms"));
        QSignalSpy changes(&voice, &VoiceProvider::changed);
        f.clock.advance(1s);
        QCOMPARE(changes.count(), 0);  // nothing measured yet
        f.room()->rttMs = 42;
        f.clock.advance(999ms);
        QCOMPARE(voice.latencyMs(), 0);
        f.clock.advance(1ms);
        QCOMPARE(voice.latencyMs(), 42);
        QCOMPARE(voice.latencyText(), QString("42 ms"));
        QCOMPARE(changes.count(), 1);
        f.clock.advance(1s);
        QCOMPARE(changes.count(), 1);  // unchanged value, no notification
        f.room()->rttMs = -1;
        f.clock.advance(1s);
        QCOMPARE(voice.latencyMs(), 42);
        f.leave();
        // Leaving resets the latency to 0, and it stays 0 five seconds later, so polling stops
        // with the session.
        QCOMPARE(voice.latencyMs(), 0);
        f.clock.advance(5s);
        QCOMPARE(voice.latencyMs(), 0);
    }

    void noOwnEntryWithoutAStoredUser() {
        // The fixture is built with an empty QString for the stored user.
        VoiceFixture f(QString{});
        f.connectHub();
        f.hub().results.insert("JoinVoiceChannel", VoiceFixture::stateJson("me-from-hub", "c1"));
        f.make();
        f.startJoin("c1");
        // Before the drain no own entry is added, since no stored user gives one.
        QVERIFY(f.voice->participants().isEmpty());
        f.drain();
        // After the drain the only entry is the id from the hub's join reply.
        QCOMPARE(f.userIds(), QStringList{"me-from-hub"});
    }
};

// QTEST_MAIN supplies main(), and including the moc output builds the meta-object for the Q_OBJECT
// class defined in this .cpp.
QTEST_MAIN(TestVoiceSession)
#include "tst_voice_session.moc"

/*
 * Tests of how the voice state holder reacts to the media room, to the hub and to the user's own
 * toggles, moderation calls and volume settings. Each test builds a `Connected` fixture, drives
 * its scripted room (`room()`) or fires a hub event (`hubEvent`), drains the event loop, then
 * reads the provider's participant list, its flags, the shared call log (`media.log`, with entries
 * such as "room1.mic off" and "hub UpdateVoiceState …") and the sounds played. Data-driven tests
 * pass the action itself as a `Step` column, so one test body covers many event sequences.
 */
#include <QTest>
#include <functional>

#include "voice_fixture.h"

using namespace std::chrono_literals;
using fakemedia::FakeRemoteParticipant;
using fakemedia::FakeRoom;
using livekit::TrackSource;

namespace {

using Step = std::function<void(Connected&)>;

}  // namespace

// Registers the `std::function` step with Qt's meta-type system so that `QTest::addColumn<Step>`
// and `QFETCH(Step, …)` can carry a lambda as row data.
Q_DECLARE_METATYPE(Step)

class TestVoiceEvents : public QObject {
    Q_OBJECT

  private slots:
    // Each row gives one room action, the expected order of user ids afterwards, and whether the
    // provider emitted `changed`. The fixture starts with the hub listing "u2" in "c1", so the
    // starting list is u2, then the own "me".
    void roomEvents_data() {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("notified");

        // A room participant the hub does not list is appended after the existing entries and
        // announces a change.
        QTest::newRow("participant connected") << Step([](Connected& f) {
            f.room()->emitParticipantConnected(f.room()->addRemote("u4", "Dan"));
        }) << QStringList{"u2", "me", "u4"} << true;
        // "U-2" is the hub's "u2" under the identity rule, so no second entry appears. Nothing
        // changes, so no `changed` is expected.
        QTest::newRow("participant already listed by the hub under another spelling")
            << Step([](Connected& f) {
                   f.room()->emitParticipantConnected(f.room()->addRemote("U-2"));
               })
            << QStringList{"u2", "me"} << false;
        // The disconnect names "U-2" yet removes the hub-listed "u2": removal uses the same
        // identity rule as the join.
        QTest::newRow("participant disconnected by the identity rule") << Step([](Connected& f) {
            f.room()->emitParticipantDisconnected(f.room()->addRemote("U-2"));
        }) << QStringList{"me"} << true;
        // "u3" is in the room but never announced by a connect event. Naming it among the active
        // speakers is enough to add it to the list.
        QTest::newRow("active speakers add missing room participants and mark speaking")
            << Step([](Connected& f) {
                   f.room()->addRemote("u3");
                   f.room()->emitActiveSpeakers({"u3", "u2"});
               })
            << QStringList{"u2", "me", "u3"} << true;
    }

    // The spy is created after the fixture is built, so only what the step causes is counted.
    void roomEvents() {
        QFETCH(Step, step);
        Connected f({VoiceFixture::state("u2", "c1")});
        QSignalSpy changes(f.voice.get(), &VoiceProvider::changed);
        step(f);
        f.drain();
        QTEST(f.userIds(), "ids");
        QFETCH(bool, notified);
        QCOMPARE(changes.count() > 0, notified);
    }

    // The hub lists "U2" and the room holds "u2"; these differ only in letter case. The speaker
    // list marks the own entry but not U2's, while `isSpeaking()` reflects the own "me". The hub
    // hears the change once, with the third flag set. An empty speaker list clears it and sends
    // the all-false state exactly once.
    void activeSpeakersAreMatchedExactly() {
        Connected f({VoiceFixture::state("U2", "c1")});
        f.room()->addRemote("u2");
        f.room()->emitActiveSpeakers({"u2", "me"});
        f.drain();
        QVERIFY(f.voice->isSpeaking());
        const auto entries = f.voice->participants();
        QCOMPARE(entries[0].userId, QString("U2"));
        QVERIFY(!entries[0].isSpeaking);  // letter case differs
        QVERIFY(entries[1].isSpeaking);   // "me"
        QCOMPARE(f.media.log->filtered({"hub UpdateVoiceState"}),
                 QStringList{"hub UpdateVoiceState false false true false false"});
        f.room()->emitActiveSpeakers({});
        f.drain();
        QVERIFY(!f.voice->isSpeaking());
        QCOMPARE(f.media.log->count("hub UpdateVoiceState false false false false false"), 1);
    }

    // The expected gain is 1.6 times the stored volume while audio is heard, e.g. volume 2.0 gives
    // 3.2, and 0 when deafened or muted for me. "enabled" covers both the track's media and the
    // publication.
    void newAudioStartsSilentUntilSettingsApply_data() {
        QTest::addColumn<bool>("deafened");
        QTest::addColumn<bool>("localMute");
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<double>("gain");
        QTest::newRow("default") << false << false << 1.0 << true << 1.6;
        QTest::newRow("participant volume") << false << false << 2.0 << true << 3.2;
        QTest::newRow("deafened") << true << false << 1.0 << false << 0.0;
        QTest::newRow("muted for me") << false << true << 1.0 << false << 0.0;
    }

    // The remote's id is "u-2", while the settings are made under "U2" and "u2" beforehand. The
    // expectations show that both settings still reach the track when it is subscribed.
    void newAudioStartsSilentUntilSettingsApply() {
        QFETCH(bool, deafened);
        QFETCH(bool, localMute);
        QFETCH(double, volume);
        Connected f;
        const auto bob = f.room()->addRemote("u-2");
        const auto mic = bob->publish(TrackSource::Microphone);
        if (deafened) runTask(f.voice->toggleDeafen());
        runTask(f.voice->setParticipantLocallyMuted("U2", localMute));
        runTask(f.voice->setParticipantVolume("u2", volume));
        // The log is cleared so that the volume calls counted below begin at the subscription.
        f.media.log->clear();
        f.room()->emitTrackSubscribed(bob, mic);
        f.drain();
        const auto track = mic->audioTrack();
        QTEST(track->mediaEnabled, "enabled");
        QTEST(track->gain, "gain");
        QFETCH(bool, enabled);
        QCOMPARE(mic->enabled, enabled);
        // Applied again 120 ms later, while still connected.
        const int volumeCalls = f.media.log->filtered({"u-2/microphone.volume"}).size();
        f.clock.advance(120ms);
        QCOMPARE(f.media.log->filtered({"u-2/microphone.volume"}).size(), volumeCalls + 1);
    }

    // A publication is subscribed when its source is a screen share or its name contains "SCREEN"
    // (the "My SCREEN" row has an unknown source). A camera is not subscribed, and neither is a
    // share from someone the user stopped watching.
    void screenPublicationsAreSubscribedUnlessUnwatched_data() {
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("unwatched");
        QTest::addColumn<bool>("subscribed");
        QTest::newRow("screen share") << int(TrackSource::ScreenShare) << "screen" << false << true;
        QTest::newRow("named SCREEN") << int(TrackSource::Unknown) << "My SCREEN" << false << true;
        QTest::newRow("camera") << int(TrackSource::Camera) << "camera" << false << false;
        QTest::newRow("unwatched share")
            << int(TrackSource::ScreenShare) << "screen" << true << false;
    }

    void screenPublicationsAreSubscribedUnlessUnwatched() {
        QFETCH(int, source);
        QFETCH(QString, name);
        QFETCH(bool, unwatched);
        Connected f;
        const auto bob = f.room()->addRemote("u2");
        // The stop is issued before the publication exists and under the spelling "U2", while the
        // remote is "u2".
        if (unwatched) runTask(f.voice->stopWatchingScreenShare("U2"));
        const auto publication = bob->publish(TrackSource(source), name);
        f.room()->emitTrackPublished(bob, publication);
        f.drain();
        QTEST(publication->isSubscribed(), "subscribed");
    }

    // With no hub list, bob's entry comes after the own one, so `last()` is bob. A camera mute
    // emits one `changed` with no drain in between, yet the entry's camera flag stays as it was.
    void remoteCameraMuteRebuildsWithoutChangingTheEntry() {
        Connected f;
        const auto bob = f.room()->addRemote("u2");
        const auto camera = bob->publish(TrackSource::Camera);
        f.room()->emitParticipantConnected(bob);
        const VoiceStateDto before = f.voice->participants().last();
        QSignalSpy changes(f.voice.get(), &VoiceProvider::changed);
        f.room()->emitTrackMuted(bob, camera, true);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(f.voice->participants().last().isCameraEnabled, before.isCameraEnabled);
    }

    // Each row gives one hub event, the expected id order, and whether the call is still up. The
    // fixture starts with u2 listed in "c1".
    void hubEvents_data() {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("connected");

        // The synced list replaces the old one: u2 goes, and u6 is dropped because it is in "c2".
        // The own entry is put first, ahead of u5.
        QTest::newRow("synced states replace the list, own entry first") << Step([](Connected& f) {
            f.hubEvent("voiceStatesSynced",
                       {QJsonObject{{"states", QJsonArray{VoiceFixture::stateJson("u5", "c1"),
                                                          VoiceFixture::stateJson("u6", "c2")}}}});
        }) << QStringList{"me", "u5"} << true;
        // The update replaces u2 by the identity rule and keeps the spelling the hub sent, "U-2".
        QTest::newRow("updated state replaces by the identity rule") << Step([](Connected& f) {
            f.hubEvent("voiceStateUpdated",
                       {VoiceFixture::stateJson("U-2", "c1", {{"isMuted", true}})});
        }) << QStringList{"U-2", "me"} << true;
        QTest::newRow("updated state of another channel is ignored") << Step([](Connected& f) {
            f.hubEvent("voiceStateUpdated", {VoiceFixture::stateJson("u7", "c9")});
        }) << QStringList{"u2", "me"} << true;
        // The channel is given as "C1" and still matches "c1".
        QTest::newRow("removed state") << Step([](Connected& f) {
            f.hubEvent("voiceStateRemoved", {QJsonObject{{"channelId", "C1"}, {"userId", "u2"}}});
        }) << QStringList{"me"} << true;
        // A removal is ignored while that user is still in the media room.
        QTest::newRow("removed state of someone still in the room stays") << Step([](Connected& f) {
            f.room()->addRemote("u2");
            f.hubEvent("voiceStateRemoved", {QJsonObject{{"channelId", "c1"}, {"userId", "u2"}}});
        }) << QStringList{"u2", "me"} << true;
        // The update for "c2" already drops u2 from this channel. The removal that follows has
        // nothing left to take out and must not fail.
        QTest::newRow("moved user: removed here, listed elsewhere") << Step([](Connected& f) {
            f.hubEvent("voiceStateUpdated", {VoiceFixture::stateJson("u2", "c2")});
            f.hubEvent("voiceStateRemoved", {QJsonObject{{"channelId", "c1"}, {"userId", "u2"}}});
        }) << QStringList{"me"} << true;
        // The hub's answer to its own re-join: the own state goes and comes back.
        QTest::newRow("the own state removed while the room is up stays") << Step([](Connected& f) {
            // The own entry, named "ME", survives its removal while the room is up.
            f.hubEvent("voiceStateRemoved", {QJsonObject{{"channelId", "c1"}, {"userId", "ME"}}});
        }) << QStringList{"u2", "me"} << true;
        // A kick from the current channel ends the call and empties the list. A kick naming
        // another channel leaves both untouched.
        QTest::newRow("kicked from this channel")
            << Step([](Connected& f) { f.hubEvent("voiceKickedFromChannel", {"c1"}); })
            << QStringList{} << false;
        QTest::newRow("kicked from another channel")
            << Step([](Connected& f) { f.hubEvent("voiceKickedFromChannel", {"c2"}); })
            << QStringList{"u2", "me"} << true;
    }

    // The fixture starts with u2 listed in "c1".
    void hubEvents() {
        QFETCH(Step, step);
        Connected f({VoiceFixture::state("u2", "c1")});
        step(f);
        f.drain();
        QTEST(f.userIds(), "ids");
        QTEST(f.voice->isConnected(), "connected");
    }

    // The hub answers its own re-join (after a reconnection, or when the window comes back)
    // with the own state afresh: the user stays muted in the list and the hub hears it again,
    // so the others see it.
    void theHubForgettingTheOwnStateHearsItAgain() {
        // The user mutes first. The hub then drops the own entry and sends it back unmuted. The
        // own entry stays muted and the hub is told once with the first flag set. The hub's later
        // echo with `isMuted` true matches, so nothing more is sent.
        Connected f({VoiceFixture::state("u2", "c1")});
        runTask(f.voice->toggleMute());
        f.media.log->clear();
        f.hubEvent("voiceStateRemoved", {QJsonObject{{"channelId", "c1"}, {"userId", "me"}}});
        f.hubEvent("voiceStateUpdated", {VoiceFixture::stateJson("me", "c1")});
        QCOMPARE(f.userIds(), (QStringList{"u2", "me"}));
        QVERIFY(f.voice->isMuted());
        QVERIFY(f.voice->participants().last().isMuted);
        QCOMPARE(f.media.log->filtered({"hub UpdateVoiceState"}),
                 QStringList{"hub UpdateVoiceState true false false false false"});
        // The hub's echo agrees now: nothing more is sent.
        f.hubEvent("voiceStateUpdated", {VoiceFixture::stateJson("me", "c1", {{"isMuted", true}})});
        QCOMPARE(f.media.log->filtered({"hub UpdateVoiceState"}).size(), 1);
    }

    // Someone listed before their microphone came (or again after a reconnection) is shown as
    // the room receives them: muted exactly while no microphone of theirs flows.
    void aRoomEntryFollowsTheRoomsMicrophone() {
        // A participant known only from the room, with no microphone, counts as muted. Publishing
        // a microphone unmutes it, a track mute flips it both ways, and unpublishing mutes it
        // again. With no hub list, the own entry is first.
        Connected f;
        const auto u2 = f.room()->addRemote("u2");
        f.room()->emitParticipantConnected(u2);
        f.drain();
        const auto isMuted = [&] {
            return f.voice->participants().last().isMuted;
        };
        QVERIFY(isMuted());
        const auto mic = u2->publish(TrackSource::Microphone);
        f.room()->emitTrackPublished(u2, mic);
        f.drain();
        QVERIFY(!isMuted());
        f.room()->emitTrackMuted(u2, mic, true);
        QVERIFY(isMuted());
        f.room()->emitTrackMuted(u2, mic, false);
        QVERIFY(!isMuted());
        f.room()->emitTrackUnpublished(u2, mic);
        QVERIFY(isMuted());
        QCOMPARE(f.userIds(), (QStringList{"me", "u2"}));
    }

    // After the room's or the hub's link comes back, the others' marks are the server's and
    // the own entry keeps the user's own choices.
    void afterAReconnectTheMarksAreTheServers_data() {
        // The two rows restore either the room's link (reconnecting, then reconnected) or the
        // hub's link (`dropAndReconnect`). Both must end with the same list.
        QTest::addColumn<Step>("reconnect");
        QTest::newRow("the room's link") << Step([](Connected& f) {
            f.room()->emitReconnecting();
            f.room()->emitReconnected();
        });
        QTest::newRow("the hub's link") << Step([](Connected& f) { f.hub().dropAndReconnect(); });
    }
    void afterAReconnectTheMarksAreTheServers() {
        QFETCH(Step, reconnect);
        Connected f;
        runTask(f.voice->toggleMute());
        const auto u2 = f.room()->addRemote("u2");
        f.room()->emitParticipantConnected(u2);
        f.drain();
        QVERIFY(f.voice->participants().last().isMuted);
        // The scripted server list has u2 unmuted and speaking, the own entry unmuted, and u9 in
        // "c2". After the reconnect, u2 takes the server's marks, u9 stays out, and the own entry
        // keeps the user's mute.
        f.hub().results.insert(
            "GetServerVoiceStates",
            QJsonArray{VoiceFixture::stateJson("u2", "c1", {{"isSpeaking", true}}),
                       VoiceFixture::stateJson("me", "c1"), VoiceFixture::stateJson("u9", "c2")});
        reconnect(f);
        f.drain();
        QCOMPARE(f.userIds(), (QStringList{"me", "u2"}));
        const VoiceStateDto& other = f.voice->participants().last();
        QVERIFY(!other.isMuted);
        QVERIFY(other.isSpeaking);
        QVERIFY(f.voice->participants().first().isMuted);
        QVERIFY(f.voice->isConnected());
    }

    // Columns: the hub event, its payload, the expected server mute, the microphone calls and the
    // sounds. Only a mute aimed at the user, or a channel-wide mute of the current channel, turns
    // the microphone off and plays "mute".
    void moderatorMute_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<bool>("serverMuted");
        QTest::addColumn<QStringList>("micCalls");
        QTest::addColumn<QStringList>("sounds");
        QTest::newRow("a moderator mutes me")
            << "voiceParticipantMutedByAdmin"
            << QJsonObject{{"channelId", "c1"}, {"targetUserId", "me"}, {"mute", true}} << true
            << QStringList{"room1.mic off"} << QStringList{"mute"};
        QTest::newRow("a moderator mutes someone else")
            << "voiceParticipantMutedByAdmin"
            << QJsonObject{{"channelId", "c1"}, {"targetUserId", "u2"}, {"mute", true}} << false
            << QStringList{} << QStringList{};
        QTest::newRow("server mute toggled on")
            << "voiceServerMuteToggled" << QJsonObject{{"channelId", "c1"}, {"mute", true}} << true
            << QStringList{"room1.mic off"} << QStringList{"mute"};
        QTest::newRow("another channel")
            << "voiceServerMuteToggled" << QJsonObject{{"channelId", "c2"}, {"mute", true}} << false
            << QStringList{} << QStringList{};
    }

    void moderatorMute() {
        QFETCH(QString, event);
        QFETCH(QJsonObject, payload);
        Connected f({VoiceFixture::state("u2", "c1")});
        f.hubEvent(event, {payload});
        QTEST(f.voice->isServerMuted(), "serverMuted");
        QTEST(f.media.log->filtered({"room1.mic"}), "micCalls");
        QTEST(f.sounds_(), "sounds");
        // A moderator's mute of someone else leaves the user unaffected and marks only that
        // person's entry as server-muted. u2 is the first entry.
        if (payload.value("targetUserId") == "u2")
            QVERIFY(f.voice->participants().first().isServerMuted);
    }

    // While server-muted, a mute toggle makes no call at all. Lifting the server mute leaves the
    // user muted and opens no microphone.
    void serverMuteBlocksMuteAndLiftingItLeavesMeMuted() {
        Connected f;
        f.hubEvent("voiceServerMuteToggled", {QJsonObject{{"channelId", "c1"}, {"mute", true}}});
        f.media.log->clear();
        runTask(f.voice->toggleMute());
        QVERIFY(f.media.log->entries().isEmpty());
        f.hubEvent("voiceServerMuteToggled", {QJsonObject{{"channelId", "c1"}, {"mute", false}}});
        QVERIFY(!f.voice->isServerMuted());
        QVERIFY(f.voice->isMuted());
        QVERIFY(f.media.log->filtered({"room1.mic"}).isEmpty());
    }

    // A mute the media server applies to the own microphone is the user's mute; its unmute does
    // not open a microphone the user keeps muted.
    void aMuteTheMediaServerApplies_data() {
        // The first row: the media server mutes an open microphone. This becomes the user's mute
        // and is told to the hub, with no microphone call of its own. The second row: the media
        // server unmutes while the user is muted. The microphone is turned off again and the hub
        // is not told.
        QTest::addColumn<bool>("userMutedFirst");
        QTest::addColumn<bool>("serverMutes");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QStringList>("micCalls");
        QTest::addColumn<QStringList>("hubCalls");
        QTest::newRow("the server mutes me")
            << false << true << true << QStringList{}
            << QStringList{"hub UpdateVoiceState true false false false false"};
        QTest::newRow("the server unmutes me while I am muted")
            << true << false << true << QStringList{"room1.mic off"} << QStringList{};
    }
    void aMuteTheMediaServerApplies() {
        QFETCH(bool, userMutedFirst);
        QFETCH(bool, serverMutes);
        Connected f;
        QVERIFY(f.room()->local->publication(livekit::TrackSource::Microphone));
        if (userMutedFirst) runTask(f.voice->toggleMute());
        f.media.log->clear();
        QSignalSpy changed(f.voice.get(), &VoiceProvider::changed);
        f.room()->emitLocalTrackMuted(livekit::TrackSource::Microphone, serverMutes);
        f.drain();
        QTEST(f.voice->isMuted(), "muted");
        QVERIFY(!changed.isEmpty());
        QTEST(f.media.log->filtered({"room1.mic"}), "micCalls");
        QTEST(f.media.log->filtered({"hub UpdateVoiceState"}), "hubCalls");
    }

    // Action strings starting with "server " become channel-wide server mute events; the others
    // call toggleMute ("mute") or toggleDeafen. In each hub entry, the first flag is muted and the
    // second is deafened.
    void toggles_data() {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("deafened");
        QTest::addColumn<QStringList>("micCalls");
        QTest::addColumn<QStringList>("hubCalls");
        QTest::addColumn<QStringList>("sounds");
        QTest::newRow("mute") << QStringList{"mute"} << true << false
                              << QStringList{"room1.mic off"}
                              << QStringList{"hub UpdateVoiceState true false false false false"}
                              << QStringList{"mute"};
        QTest::newRow("mute, unmute")
            << QStringList{"mute", "mute"} << false << false
            << QStringList{"room1.mic off", "room1.mic on"}
            << QStringList{"hub UpdateVoiceState true false false false false",
                           "hub UpdateVoiceState false false false false false"}
            << QStringList{"mute", "unmute"};
        QTest::newRow("deafen") << QStringList{"deafen"} << true << true
                                << QStringList{"room1.mic off"}
                                << QStringList{"hub UpdateVoiceState true true false false false"}
                                << QStringList{"deafen"};
        // Deafening also mutes. Undeafening gives back the unmuted microphone held before.
        QTest::newRow("deafen, undeafen gives the microphone back")
            << QStringList{"deafen", "deafen"} << false << false
            << QStringList{"room1.mic off", "room1.mic on"}
            << QStringList{"hub UpdateVoiceState true true false false false",
                           "hub UpdateVoiceState false false false false false"}
            << QStringList{"deafen", "undeafen"};
        // The muted state from before deafening survives undeafening. The microphone call on
        // undeafen is "off", not "on".
        QTest::newRow("muted before deafening stays muted after")
            << QStringList{"mute", "deafen", "deafen"} << true << false
            << QStringList{"room1.mic off", "room1.mic off"}
            << QStringList{"hub UpdateVoiceState true false false false false",
                           "hub UpdateVoiceState true true false false false",
                           "hub UpdateVoiceState true false false false false"}
            << QStringList{"mute", "deafen", "undeafen"};
        // What the user chose while deafened is what undeafening gives back.
        QTest::newRow("unmute while deafened, then undeafen")
            << QStringList{"mute", "deafen", "mute", "deafen"} << false << false
            << QStringList{"room1.mic off", "room1.mic off", "room1.mic off", "room1.mic on"}
            << QStringList{"hub UpdateVoiceState true false false false false",
                           "hub UpdateVoiceState true true false false false",
                           "hub UpdateVoiceState false true false false false",
                           "hub UpdateVoiceState false false false false false"}
            << QStringList{"mute", "deafen", "unmute", "undeafen"};
        // Deafening mutes; the first "mute" unmutes and the second mutes again. The microphone
        // stays off throughout, the hub hears each choice, and the last choice, muted, survives
        // undeafening.
        QTest::newRow("mute twice while deafened, then undeafen")
            << QStringList{"deafen", "mute", "mute", "deafen"} << true << false
            << QStringList{"room1.mic off", "room1.mic off", "room1.mic off"}
            << QStringList{"hub UpdateVoiceState true true false false false",
                           "hub UpdateVoiceState false true false false false",
                           "hub UpdateVoiceState true true false false false",
                           "hub UpdateVoiceState true false false false false"}
            << QStringList{"deafen", "unmute", "mute", "undeafen"};
        // The server mute arrives while the user is already muted by deafening. It plays "mute"
        // but sends the hub nothing. Undeafening keeps the microphone off.
        QTest::newRow("server mute while deafened, then undeafen")
            << QStringList{"deafen", "server mute", "deafen"} << true << false
            << QStringList{"room1.mic off", "room1.mic off"}
            << QStringList{"hub UpdateVoiceState true true false false false",
                           "hub UpdateVoiceState true false false false false"}
            << QStringList{"deafen", "mute", "undeafen"};
        // The mute toggle during the server mute is refused: no call, no hub entry and no sound.
        QTest::newRow("server mute while deafened, a mute refused, then undeafen")
            << QStringList{"deafen", "server mute", "mute", "deafen"} << true << false
            << QStringList{"room1.mic off", "room1.mic off"}
            << QStringList{"hub UpdateVoiceState true true false false false",
                           "hub UpdateVoiceState true false false false false"}
            << QStringList{"deafen", "mute", "undeafen"};
        // The server mute lifted while deafened sends the hub nothing. The undeafen then gives
        // back the unmuted state from before deafening and opens the microphone.
        QTest::newRow("server mute lifted while deafened, then undeafen")
            << QStringList{"deafen", "server mute", "server unmute", "deafen"} << false << false
            << QStringList{"room1.mic off", "room1.mic off", "room1.mic on"}
            << QStringList{"hub UpdateVoiceState true true false false false",
                           "hub UpdateVoiceState false false false false false"}
            << QStringList{"deafen", "mute", "undeafen"};
        // Without an undeafen, lifting the server mute keeps the microphone off and the user
        // deafened.
        QTest::newRow("server mute lifted while deafened keeps the microphone off")
            << QStringList{"deafen", "server mute", "server unmute"} << true << true
            << QStringList{"room1.mic off", "room1.mic off"}
            << QStringList{"hub UpdateVoiceState true true false false false"}
            << QStringList{"deafen", "mute"};
    }

    // Every step runs to completion, so the microphone and hub calls are logged in the order the
    // actions happen.
    void toggles() {
        QFETCH(QStringList, actions);
        Connected f;
        for (const QString& action : actions) {
            if (action.startsWith("server "))
                f.hubEvent("voiceServerMuteToggled",
                           {QJsonObject{{"channelId", "c1"}, {"mute", action == "server mute"}}});
            else
                runTask(action == "mute" ? f.voice->toggleMute() : f.voice->toggleDeafen());
        }
        // The microphone sends exactly when the user is neither muted, server-muted nor deafened.
        const auto mic = f.room()->local->publication(livekit::TrackSource::Microphone);
        QVERIFY(mic);
        // The microphone publication is checked against all three flags, not just against the
        // mute.
        QCOMPARE(!mic->isMuted(),
                 !f.voice->isMuted() && !f.voice->isServerMuted() && !f.voice->isDeafened());
        QTEST(f.voice->isMuted(), "muted");
        QTEST(f.voice->isDeafened(), "deafened");
        QTEST(f.media.log->filtered({"room1.mic"}), "micCalls");
        QTEST(f.media.log->filtered({"hub UpdateVoiceState"}), "hubCalls");
        QTEST(f.sounds_(), "sounds");
    }

    // carol is muted for me before deafening. Deafening zeroes the gain of every remote track and
    // disables its media. Undeafening restores bob's default gain of 1.6, while carol stays
    // silent.
    void deafenSilencesEveryRemoteTrackAndUndeafenKeepsLocalMutes() {
        Connected f;
        const auto bob = f.room()->addRemote("u2");
        const auto carol = f.room()->addRemote("u3");
        const auto bobMic = bob->publish(TrackSource::Microphone);
        const auto carolMic = carol->publish(TrackSource::Microphone);
        bobMic->attachTrack();
        carolMic->attachTrack();
        runTask(f.voice->setParticipantLocallyMuted("u3", true));
        runTask(f.voice->toggleDeafen());
        f.drain();
        QCOMPARE(bobMic->audioTrack()->gain, 0.0);
        QVERIFY(!bobMic->audioTrack()->mediaEnabled);
        runTask(f.voice->toggleDeafen());
        f.drain();
        QCOMPARE(bobMic->audioTrack()->gain, 1.6);
        QVERIFY(bobMic->audioTrack()->mediaEnabled);
        QVERIFY(!carolMic->audioTrack()->mediaEnabled);
        QCOMPARE(carolMic->audioTrack()->gain, 0.0);
    }

    // The media room restores a broken connection by itself: the call stays as it is and says
    // so meanwhile, and only a room that gives up ends it.
    void reconnectingKeepsTheCall_data() {
        // The "notified" column is -1 in rows where `changed` is not counted; there the list is
        // not checked either.
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("reconnecting");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("notified");  // how often; -1: not counted
        QTest::newRow("the connection breaks")
            << Step([](Connected& f) { f.room()->emitReconnecting(); }) << true << true
            << QStringList{} << 1;
        QTest::newRow("and is restored") << Step([](Connected& f) {
            f.room()->emitReconnecting();
            f.drain();
            f.room()->emitReconnected();
        }) << false << true << QStringList{}
                                         << 2;
        // A reconnected event with no reconnecting before it changes nothing and emits no
        // `changed`.
        QTest::newRow("restored without having broken")
            << Step([](Connected& f) { f.room()->emitReconnected(); }) << false << true
            << QStringList{} << 0;
        QTest::newRow("the room gives up")
            << Step([](Connected& f) {
                   f.room()->emitReconnecting();
                   f.drain();
                   f.room()->emitDisconnected();
               })
            << false << false
            << QStringList{"room1.disconnect", "room1.dispose", "hub LeaveVoiceChannel"} << -1;
        // Leaving during a reconnect closes the first room. The new join goes through a second
        // room, connected with a token and with the microphone on, before the hub hears the join.
        QTest::newRow("the user leaves meanwhile, then joins again")
            << Step([](Connected& f) {
                   f.room()->emitReconnecting();
                   f.drain();
                   runTask(f.voice->leaveVoice());
                   f.join(QStringLiteral("c1"));
               })
            << false << true
            << QStringList{"room1.disconnect",       "room1.dispose",
                           "hub LeaveVoiceChannel",  "room2.connect wss://media.test tok",
                           "room2.listen",           "room2.mic on",
                           "hub JoinVoiceChannel c1"}
            << -1;
    }
    // The log is filtered to hub joins and leaves and to every room call, so the rows can list the
    // full lifecycle.
    void reconnectingKeepsTheCall() {
        QFETCH(Step, step);
        Connected f({VoiceFixture::state("u2", "c1")});
        QSignalSpy changes(f.voice.get(), &VoiceProvider::changed);
        step(f);
        f.drain();
        QTEST(f.voice->isReconnecting(), "reconnecting");
        QTEST(f.voice->isConnected(), "connected");
        QTEST(f.media.log->filtered({"hub JoinVoiceChannel", "hub LeaveVoiceChannel", "room"}),
              "calls");
        QFETCH(int, notified);
        if (notified >= 0) QCOMPARE(int(changes.count()), notified);
        // After a counted row that stays connected, the list must still be u2 then me.
        if (notified >= 0 && f.voice->isConnected())
            QCOMPARE(f.userIds(), (QStringList{"u2", "me"}));
    }

    // Both moderation requests reach the hub with the current channel "c1" and the target as
    // given.
    void moderationRequests() {
        Connected f;
        runTask(f.voice->muteParticipant("u2", true));
        runTask(f.voice->disconnectParticipant("u2"));
        QCOMPARE(f.media.log->filtered({"hub"}),
                 (QStringList{"hub MuteVoiceParticipant c1 u2 true",
                              "hub DisconnectVoiceParticipant c1 u2"}));
    }

    // Volumes are clamped to between 0 and 2: 2.5 is stored as 2.0 and -0.3 as 0.0. The getter
    // ignores letter case, since "AB-1" reads back as "ab-1", but not the dash, since "ab1" gives
    // the default 1.0. Playback does match "ab1" to the stored 2.0, giving 1.6 × 2.0 = 3.2.
    void participantVolumes() {
        Connected f;
        runTask(f.voice->setParticipantVolume("AB-1", 2.5));
        QCOMPARE(f.voice->getParticipantVolume("ab-1"), 2.0);
        runTask(f.voice->setParticipantVolume("u2", -0.3));
        QCOMPARE(f.voice->getParticipantVolume("u2"), 0.0);
        QCOMPARE(f.voice->getParticipantVolume("ab1"), 1.0);  // the dialog reads the exact key only
        // ...while the room's "ab1" plays at the stored volume.
        const auto remote = f.room()->addRemote("ab1");
        const auto mic = remote->publish(TrackSource::Microphone);
        f.room()->emitTrackSubscribed(remote, mic);
        f.drain();
        QCOMPARE(mic->audioTrack()->gain, 3.2);
    }
};

QTEST_MAIN(TestVoiceEvents)
#include "tst_voice_events.moc"

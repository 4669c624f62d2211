/*
 * Data-driven Qt tests of how the voice provider handles media. They cover the choice and later
 * selection of audio devices, the master volume, and the microphone processing options. They also
 * cover screen-share presets, starting and stopping a share, the camera, looking up and watching
 * remote shares, and the call layout. Each test scripts a fake media layer through a VoiceFixture
 * or a Connected fixture, with device lists, desktop defaults, failing or held scripts and emitted
 * room events. It then drives VoiceProvider through its public calls and checks the fake media
 * log, stored settings, hub calls, notices and the provider's own state. Step columns carry
 * lambdas, so one test body can replay different action sequences against a connected fixture.
 */
#include <QTest>
#include <functional>

#include "voice_fixture.h"

using namespace std::chrono_literals;
using fakemedia::FakeRoom;
using livekit::MediaDevice;
using livekit::TrackSource;

namespace {

// Builds an audio capture device from an id and a label, with an empty last field.
// deviceListFollowsChanges shows that the kind string, not the label, decides which device list an
// entry lands in.
MediaDevice input(const QString& id, const QString& label) {
    return {id, label, QStringLiteral("audioinput"), {}};
}
// The playback counterpart of input(): the same shape with the kind "audiooutput".
MediaDevice output(const QString& id, const QString& label) {
    return {id, label, QStringLiteral("audiooutput"), {}};
}

using Step = std::function<void(Connected&)>;

}  // namespace

// The lambda type and the two enums must be registered with Qt's meta-type system, because
// QTest::addColumn and QFETCH only accept registered types as table columns.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(ScreenSharePreset)
Q_DECLARE_METATYPE(VoiceLayoutMode)

class TestVoiceMedia : public QObject {
    Q_OBJECT

  private slots:
    // Each row fixes what is connected, what the settings hold and what the desktop reports as
    // default, then expects the exact device switches made at join. A stored or default id that is
    // empty or not listed falls through to the next rule.
    void devicesAtJoin_data() {
        QTest::addColumn<QList<MediaDevice>>("devices");
        QTest::addColumn<QString>("storedInput");
        QTest::addColumn<QString>("storedOutput");
        // Each entry is split at the first '=' in devicesAtJoin, so "audiooutput=o2" makes o2 the
        // desktop default for playback.
        QTest::addColumn<QStringList>("desktopDefaults");  // kind=id
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<bool>("notice");  // the user is told a saved device is missing
        QTest::addColumn<QString>(
            "captureDevice");  // the microphone's device id asked for; "" none
        // With nothing stored and no desktop default, a label reading like a communications device
        // loses to an ordinary one: i2 is chosen over i1.
        QTest::newRow("inputs avoid communication devices")
            << QList<MediaDevice>{input("i1", "Communications Headset"),
                                  input("i2", "USB Microphone")}
            << ""
            << "" << QStringList{} << QStringList{"room1.input i2"} << false << "";
        // The same avoidance applies to playback: a hands-free output is passed over for the
        // speakers.
        QTest::newRow("outputs avoid hands-free")
            << QList<MediaDevice>{output("o1", "Headset Hands-Free AG Audio"),
                                  output("o2", "Speakers")}
            << ""
            << "" << QStringList{} << QStringList{"room1.output o2"} << false << "";
        // Avoidance is only a preference: when the lone output is a communication device, it is
        // still used rather than leaving playback unset.
        QTest::newRow("the only output is a communication device")
            << QList<MediaDevice>{output("o1", "Communications Device")} << ""
            << "" << QStringList{} << QStringList{"room1.output o1"} << false << "";
        // Only a saved device that is really connected is pinned: the microphone is then asked for
        // i2 by id, while in the other rows the capture id stays empty.
        QTest::newRow("a stored input that is connected")
            << QList<MediaDevice>{input("i1", "A"), input("i2", "B")} << "i2"
            << "" << QStringList{} << QStringList{"room1.input i2"} << false << "i2";
        // The saved id "gone" matches nothing, so the fallback picks i1 and raises the
        // missing-device notice. The microphone request carries no explicit device.
        QTest::newRow("a stored input that is not connected: the default, and the user is told")
            << QList<MediaDevice>{input("i1", "A")} << "gone"
            << "" << QStringList{} << QStringList{"room1.input i1"} << true << "";
        // With a missing saved output, the desktop default o2 wins over the first entry o1, and
        // the notice is still raised.
        QTest::newRow(
            "a stored output that is not connected: the desktop's default, and the user is told")
            << QList<MediaDevice>{output("o1", "A"), output("o2", "B")} << ""
            << "gone" << QStringList{"audiooutput=o2"} << QStringList{"room1.output o2"} << true
            << "";
        // Without a saved choice, the desktop defaults pick i2 and o2 even though i1 and o1 come
        // first in the list.
        QTest::newRow("nothing stored: the desktop's default, not the first entry")
            << QList<MediaDevice>{input("i1", "Webcam Microphone"), input("i2", "Headset"),
                                  output("o1", "HDMI"), output("o2", "Speakers")}
            << ""
            << "" << QStringList{"audioinput=i2", "audiooutput=o2"}
            << QStringList{"room1.input i2", "room1.output o2"} << false << "";
        // A desktop default naming an absent device is ignored, and selection drops back to the
        // label rule, which here leaves only i1.
        QTest::newRow("a desktop default that is not listed: the label rule")
            << QList<MediaDevice>{input("i1", "A")} << ""
            << "" << QStringList{"audioinput=gone"} << QStringList{"room1.input i1"} << false << "";
    }

    // Everything the choice depends on must be set up before connectHub, make and join, because
    // the devices are picked during the join itself.
    void devicesAtJoin() {
        QFETCH(QList<MediaDevice>, devices);
        QFETCH(QString, storedInput);
        QFETCH(QString, storedOutput);
        QFETCH(QStringList, desktopDefaults);
        VoiceFixture f;
        f.media.devices->devices = devices;
        // Fills the fake desktop defaults: section('=', 0, 0) gives the kind and section('=', 1)
        // gives everything after the first '='.
        for (const QString& pair : desktopDefaults)
            f.media.devices->defaults.insert(pair.section('=', 0, 0), pair.section('=', 1));
        // An empty column means the key is never written, so the "nothing stored" rows test an
        // absent setting, not one holding an empty id.
        if (!storedInput.isEmpty())
            f.rest.storage->settings().setString(StorageKeys::audioInputDeviceId, storedInput);
        if (!storedOutput.isEmpty())
            f.rest.storage->settings().setString(StorageKeys::audioOutputDeviceId, storedOutput);
        // The hub is connected and the provider built before join("c1") starts the call.
        f.connectHub();
        f.make();
        f.join("c1");
        // Only switch calls are kept from the log, so the order and count of input and output
        // switches must match the row exactly.
        QTEST(f.media.log->filtered({"room1.input", "room1.output"}), "switches");
        // The default rule picks; it stores nothing, and a missing saved device stays saved.
        QCOMPARE(f.rest.storage->getAudioInputDeviceId().value_or(QString()), storedInput);
        QCOMPARE(f.rest.storage->getAudioOutputDeviceId().value_or(QString()), storedOutput);
        const auto& notice = f.voice->notice();
        // The notice column is true only when a notice exists and its kind is deviceMissing; any
        // other notice counts as false.
        QTEST(notice.has_value() && notice->kind == VoiceNotice::Kind::deviceMissing, "notice");
        QVERIFY(f.voice->isConnected());
        // The join must have published a microphone; its recorded options show whether a specific
        // capture device was requested.
        const auto asked = f.room()->local->lastMicrophoneOptions;
        QVERIFY(asked);
        QTEST(asked->deviceId.value_or(QString()), "captureDevice");
    }

    // Checks that the provider's device lists follow the device source, both on an explicit
    // refresh and on a pushed change, and survive a failing refresh.
    void deviceListFollowsChanges() {
        VoiceFixture f;
        VoiceProvider& voice = f.make();
        f.media.devices->devices = {input("i1", "A")};
        runTask(voice.refreshAudioDevices());
        QCOMPARE(voice.audioInputs().size(), 1);
        QSignalSpy changes(&voice, &VoiceProvider::changed);
        // A pushed change with four entries yields two inputs and one output: the "videoinput"
        // camera belongs to neither audio list, and one changed signal covers the whole update.
        f.media.devices->change({input("i1", "A"),
                                 input("i2", "B"),
                                 output("o1", "S"),
                                 {"v1", "Cam", "videoinput", {}}});
        QCOMPARE(changes.count(), 1);
        QCOMPARE(voice.audioInputs().size(), 2);
        QCOMPARE(voice.audioOutputs().size(), 1);
        // After this, listing devices fails; the refresh must keep the previous two inputs and
        // only log the error with its text.
        f.media.devices->listScript.failWith("no sound server");
        LogCapture logs;
        runTask(voice.refreshAudioDevices());
        QCOMPARE(voice.audioInputs().size(), 2);
        QVERIFY(logs.contains("VoiceProvider.refreshAudioDevices error: no sound server"));
    }

    // A selection while idle goes to the device source, and an output selection during a call goes
    // to the room instead. optOuts is the expected rise of the fixture's duckingOptOuts counter:
    // one for every output selection, none for an input.
    void selectingDevices_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("isOutput");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("optOuts");
        QTest::newRow("input while idle")
            << false << false << QStringList{"devices.selectInput d1"} << 0;
        QTest::newRow("output while idle")
            << false << true << QStringList{"devices.selectOutput d1"} << 1;
        QTest::newRow("output in a call") << true << true << QStringList{"room1.output d1"} << 1;
    }

    // The log is cleared and the counter sampled after the optional join, so the switches made
    // while joining don't count. In every row the chosen id "d1" must end up stored under the
    // matching key.
    void selectingDevices() {
        QFETCH(bool, connected);
        QFETCH(bool, isOutput);
        VoiceFixture f;
        f.connectHub();
        VoiceProvider& voice = f.make();
        if (connected) f.join("c1");
        f.media.log->clear();
        const int before = f.duckingOptOuts;
        if (isOutput)
            runTask(voice.selectAudioOutput(output("d1", "Speakers")));
        else
            runTask(voice.selectAudioInput(input("d1", "Mic")));
        QTEST(f.media.log->filtered({"devices.select", "room1.input", "room1.output"}), "calls");
        QTEST(f.duckingOptOuts - before, "optOuts");
        const auto stored = isOutput ? f.rest.storage->getAudioOutputDeviceId()
                                     : f.rest.storage->getAudioInputDeviceId();
        QCOMPARE(stored, std::optional<QString>("d1"));
    }

    // The master volume 2.7 is clamped to 2.0, then stored and applied. The remote microphone's
    // gain is the participant volume times the master volume: 2.0 × 2.0 = 4.0.
    void masterVolumeIsClampedStoredAndApplied() {
        Connected f;
        const auto bob = f.room()->addRemote("u2");
        const auto mic = bob->publish(TrackSource::Microphone);
        mic->attachTrack();
        runTask(f.voice->setParticipantVolume("u2", 2.0));
        runTask(f.voice->setMasterOutputVolume(2.7));
        f.drain();
        QCOMPARE(f.voice->masterOutputVolume(), 2.0);
        QCOMPARE(f.rest.storage->getVoiceOutputVolume(), 2.0);
        QCOMPARE(mic->audioTrack()->gain, 4.0);
        // A publication without a track gets its preference but no volume call.
        const auto pending = bob->publish(TrackSource::Microphone, "second");
        f.media.log->clear();
        runTask(f.voice->setMasterOutputVolume(1.0));
        f.drain();
        QVERIFY(f.media.log->entries().contains("u2/second.enable"));
        QVERIFY(f.media.log->filtered({"u2/second.volume"}).isEmpty());
    }

    // The expected log lines of one toggle on a connected microphone. The microphone starts as
    // "device=- agc", so turning built-in noise suppression on restarts it with the extra listed
    // flags. With the platform filter the flags are absent; instead filter1 is created and set as
    // the processor before the restart.
    void captureOptions_data() {
        QTest::addColumn<Step>("toggle");
        QTest::addColumn<bool>("filterSupported");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("noise suppression on, built in")
            << Step([](Connected& f) { runTask(f.voice->toggleNoiseSuppression()); }) << false
            << QStringList{"mic.restart device=- ns vi tnd agc"};
        QTest::newRow("noise suppression on, with the platform filter")
            << Step([](Connected& f) { runTask(f.voice->toggleNoiseSuppression()); }) << true
            << QStringList{"filter1.create", "mic.setProcessor filter1",
                           "mic.restart device=- agc processor=filter1"};
        // Turning the filter off undoes the setup in reverse: the filter is put in bypass, the
        // processor is stopped, and the filter is disposed before the restart without a processor.
        QTest::newRow("noise suppression on then off, with the platform filter")
            << Step([](Connected& f) {
                   runTask(f.voice->toggleNoiseSuppression());
                   runTask(f.voice->toggleNoiseSuppression());
               })
            << true << QStringList{"filter1.create",
                                   "mic.setProcessor filter1",
                                   "mic.restart device=- agc processor=filter1",
                                   "filter1.bypass on",
                                   "mic.stopProcessor",
                                   "filter1.dispose",
                                   "mic.restart device=- agc"};
        QTest::newRow("echo cancellation")
            << Step([](Connected& f) { runTask(f.voice->toggleEchoCancellation()); }) << false
            << QStringList{"mic.restart device=- ec agc"};
        // Automatic gain control starts on, so one toggle turns it off and the restart carries no
        // flags beyond the device.
        QTest::newRow("automatic gain control")
            << Step([](Connected& f) { runTask(f.voice->toggleAutoGainControl()); }) << false
            << QStringList{"mic.restart device=-"};
    }

    // supportNoiseFilter must be called before any toggle, so the provider chooses the filter
    // path; the first microphone's options are checked before the toggle runs.
    void captureOptions() {
        QFETCH(Step, toggle);
        QFETCH(bool, filterSupported);
        Connected f;
        if (filterSupported) f.media.supportNoiseFilter();
        // The first microphone: everything off but automatic gain control.
        QCOMPARE(fakemedia::describe(*f.room()->local->lastMicrophoneOptions),
                 QString("device=- agc"));
        toggle(f);
        QTEST(f.media.log->filtered({"mic.", "filter"}), "calls");
    }

    // While not in a call, each toggle emits changed and stores the new value but makes no media
    // call. Noise suppression and echo cancellation end up on and gain control off, since it
    // starts on. Without supportNoiseFilter, the static support check reports false.
    void processingTogglesWhileIdleOnlyStore() {
        VoiceFixture f;
        VoiceProvider& voice = f.make();
        QSignalSpy changes(&voice, &VoiceProvider::changed);
        runTask(voice.toggleNoiseSuppression());
        runTask(voice.toggleEchoCancellation());
        runTask(voice.toggleAutoGainControl());
        QCOMPARE(changes.count(), 3);
        QVERIFY(f.rest.storage->getNoiseSuppression());
        QCOMPARE(f.rest.storage->getEchoCancellation(), std::optional<bool>(true));
        QVERIFY(!f.rest.storage->getAutoGainControl());
        QVERIFY(f.media.log->entries().isEmpty());
        QVERIFY(!VoiceProvider::isNoiseFilterSupported());
    }

    // A failing microphone restart must not roll back the preference: echo cancellation stays on,
    // and the error is logged with the script's message.
    void aFailingRestartLogsAndKeepsThePreference() {
        Connected f;
        f.room()->local->microphoneTrack()->restartScript.failWith("device busy");
        LogCapture logs;
        runTask(f.voice->toggleEchoCancellation());
        QVERIFY(f.voice->echoCancellationEnabled());
        QVERIFY(logs.contains("VoiceProvider: Error restarting local audio track: device busy"));
    }

    // The capture parameters expected for each preset; "source" is the largest, at 3840×2160, 60
    // fps and 8'000'000 bps.
    void presets_data() {
        QTest::addColumn<ScreenSharePreset>("preset");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("bitrate");
        QTest::newRow("480p30") << ScreenSharePreset::preset480p30 << 854 << 480 << 30 << 1'000'000;
        QTest::newRow("720p30") << ScreenSharePreset::preset720p30 << 1280 << 720 << 30
                                << 2'200'000;
        QTest::newRow("1080p30") << ScreenSharePreset::preset1080p30 << 1920 << 1080 << 30
                                 << 4'500'000;
        QTest::newRow("1080p60") << ScreenSharePreset::preset1080p60 << 1920 << 1080 << 60
                                 << 5'500'000;
        QTest::newRow("source") << ScreenSharePreset::source << 3840 << 2160 << 60 << 8'000'000;
    }

    // toCaptureOptions copies the fps into maxFrameRate, the window id into sourceId and the audio
    // flag into captureScreenAudio. Every row passes true and "window:7", so those three checks
    // are the same for all presets.
    void presets() {
        QFETCH(ScreenSharePreset, preset);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, fps);
        QFETCH(int, bitrate);
        const auto options =
            ScreenSharePresets::toCaptureOptions(preset, true, QString("window:7"));
        QCOMPARE(options.params, (livekit::VideoParameters{{width, height}, {fps, bitrate}}));
        QCOMPARE(options.maxFrameRate, std::optional<double>(fps));
        QCOMPARE(options.sourceId, std::optional<QString>("window:7"));
        QVERIFY(options.captureScreenAudio);
    }

    // audioFailure makes only the attempt with audio fail, which should be followed by a
    // video-only retry. failure makes the share call itself fail, so nothing is shared.
    void screenShareStart_data() {
        QTest::addColumn<bool>("captureAudio");
        QTest::addColumn<QString>("audioFailure");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("sharing");
        QTest::newRow("video only") << false << ""
                                    << "" << QStringList{"room1.screen on"} << true;
        QTest::newRow("with audio") << true << ""
                                    << "" << QStringList{"room1.screen on audio"} << true;
        QTest::newRow("audio fails, video-only retry")
            << true << "no loopback"
            << "" << QStringList{"room1.screen on audio", "room1.screen on"} << true;
        QTest::newRow("the window closed")
            << false << ""
            << "window gone" << QStringList{"room1.screen on"} << false;
    }

    // A second participant u2 is in the channel, and the grid is set first so the test can see the
    // user's own share move the layout to spotlight.
    void screenShareStart() {
        QFETCH(bool, captureAudio);
        QFETCH(QString, audioFailure);
        QFETCH(QString, failure);
        Connected f({VoiceFixture::state("u2", "c1")});
        VoiceProvider& voice = *f.voice;
        voice.setLayoutMode(VoiceLayoutMode::grid);
        if (!audioFailure.isEmpty()) f.room()->local->screenAudioFailure = audioFailure;
        if (!failure.isEmpty()) f.room()->local->screenShareScript.failWith(failure);
        LogCapture logs;
        QSignalSpy changes(&voice, &VoiceProvider::changed);
        // The user's own share overrides the pinned grid, unlike a remote share in
        // layoutTransitions. The stage goes to "me", and the last participant entry shows the
        // share.
        runTask(voice.startScreenShare(captureAudio, ScreenSharePreset::preset720p30));
        QTEST(f.media.log->filtered({"room1.screen"}), "calls");
        QFETCH(bool, sharing);
        QCOMPARE(voice.isScreenSharing(), sharing);
        // The preset is recorded even when the start fails, as the "window closed" row still
        // expects 720p30 here.
        QCOMPARE(ScreenSharePresets::toString(voice.screenSharePreset()),
                 ScreenSharePresets::toString(ScreenSharePreset::preset720p30));
        // The hub hears one state update, with its last flag true, only when sharing began;
        // changed is emitted exactly once on success and never on failure.
        QCOMPARE(f.media.log->filtered({"hub UpdateVoiceState"}),
                 sharing ? QStringList{"hub UpdateVoiceState false false false false true"}
                         : QStringList{});
        QCOMPARE(changes.count(), sharing ? 1 : 0);
        if (sharing) {
            QCOMPARE(toString(voice.layoutMode()), toString(VoiceLayoutMode::spotlight));
            QCOMPARE(voice.spotlightUserId(), std::optional<QString>("me"));
            QVERIFY(voice.participants().last().isScreenSharing);
        }
        if (!audioFailure.isEmpty())
            QVERIFY(logs.contains(
                "Screen share with audio failed (no loopback), retrying video-only..."));
        if (!failure.isEmpty())
            QVERIFY(logs.contains("Screen share start failed or cancelled: window gone"));
    }

    // While idle, a start request is ignored entirely: the preset keeps the 1080p60 default
    // instead of taking 480p30.
    void screenShareWhileIdleChangesNothing() {
        VoiceFixture f;
        VoiceProvider& voice = f.make();
        runTask(voice.startScreenShare(false, ScreenSharePreset::preset480p30));
        QCOMPARE(ScreenSharePresets::toString(voice.screenSharePreset()),
                 ScreenSharePresets::toString(ScreenSharePreset::preset1080p60));
        QVERIFY(!voice.isScreenSharing());
    }

    // failures is how many upcoming screen-share calls fail. With one failing call the share still
    // ends and the hub is told. With two it stays published, so the hub gets no update.
    void stopScreenShare_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("sharingAfter");
        QTest::addColumn<QStringList>("hubCalls");
        QTest::newRow("stops") << 0 << false
                               << QStringList{"hub UpdateVoiceState false false false false false"};
        QTest::newRow("a failure is forced off")
            << 1 << false << QStringList{"hub UpdateVoiceState false false false false false"};
        QTest::newRow("still published: the hub hears nothing") << 2 << true << QStringList{};
    }

    // The log is cleared after the share starts, so only hub updates caused by the stop are
    // compared.
    void stopScreenShare() {
        QFETCH(int, failures);
        Connected f;
        runTask(f.voice->startScreenShare(false, ScreenSharePreset::preset1080p60));
        f.media.log->clear();
        if (failures > 0) f.room()->local->screenShareScript.failNext("encoder stuck", failures);
        runTask(f.voice->stopScreenShare());
        QTEST(f.voice->isScreenSharing(), "sharingAfter");
        QTEST(f.media.log->filtered({"hub UpdateVoiceState"}), "hubCalls");
    }

    // u2 is already sharing, so when the user's own share stops, the stage passes to u2 and the
    // layout stays spotlight instead of returning to the grid.
    void stopHandsTheStageToAnotherSharer() {
        Connected f({VoiceFixture::state("u2", "c1", true)});
        runTask(f.voice->startScreenShare(false, ScreenSharePreset::preset1080p60));
        runTask(f.voice->stopScreenShare());
        QCOMPARE(f.voice->spotlightUserId(), std::optional<QString>("u2"));
        QCOMPARE(toString(f.voice->layoutMode()), toString(VoiceLayoutMode::spotlight));
    }

    // The hub flags expected after switching the camera on: the fourth flag is the camera. A
    // failed start or a room that never connected sends nothing.
    void camera_data() {
        QTest::addColumn<bool>("failOn");
        QTest::addColumn<bool>("connectedRoom");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("hubCalls");
        QTest::newRow("on") << false << true << true
                            << QStringList{"hub UpdateVoiceState false false false true false"};
        QTest::newRow("on fails") << true << true << false << QStringList{};
        QTest::newRow("no local participant") << false << false << false << QStringList{};
    }

    // When the room cannot connect, the camera toggle must leave the flag off; this row returns
    // early, because there is no local participant to inspect.
    void camera() {
        QFETCH(bool, failOn);
        QFETCH(bool, connectedRoom);
        VoiceFixture f;
        f.connectHub();
        if (!connectedRoom) {
            // A room that never connected: the session must not claim a camera.
            f.media.roomFactory->configure = [](FakeRoom& room) {
                room.connectScript.failWith("down");
            };
        }
        f.make();
        f.join("c1");
        if (!connectedRoom) {
            QVERIFY(!f.voice->isConnected());
            runTask(f.voice->toggleCamera());
            QVERIFY(!f.voice->isCameraEnabled());
            return;
        }
        f.media.log->clear();
        // The failure is scripted after the join, so only the camera call fails, not the
        // connection.
        if (failOn) f.room()->local->cameraScript.failWith("no camera");
        runTask(f.voice->toggleCamera());
        QTEST(f.voice->isCameraEnabled(), "enabled");
        QTEST(f.media.log->filtered({"hub UpdateVoiceState"}), "hubCalls");
        // The camera is asked for 1280×720 at 30 fps and 1'700'000 bps even when starting it
        // fails, so the options are recorded in both rows.
        QCOMPARE(f.room()->local->lastCameraOptions.has_value(), true);
        QCOMPARE(f.room()->local->lastCameraOptions->params,
                 (livekit::VideoParameters{{1280, 720}, {30, 1'700'000}}));
        QFETCH(bool, enabled);
        // "ME" in upper case still finds the user's own camera track, which exists exactly when
        // the camera ended up enabled.
        QCOMPARE(f.voice->getCameraTrack("ME") != nullptr, enabled);
    }

    // A camera the room unpublishes by itself (the server took it down, its capture stopped) is off
    // for the user and the hub, and said; the share and the microphone go on. The user's own
    // switch-off, whose unpublish the room reports as well, says nothing.
    void aCameraThatStopsDuringTheCallSaysSo_data() {
        // Whether the unpublish event comes from the user's own switch-off or from the room by
        // itself.
        QTest::addColumn<bool>("byTheUser");
        QTest::newRow("the capture stopped") << false;
        QTest::newRow("switched off by the user") << true;
    }
    // The screen share is started first so the test can prove that losing the camera leaves the
    // share published.
    void aCameraThatStopsDuringTheCallSaysSo() {
        QFETCH(bool, byTheUser);
        Connected f;
        runTask(f.voice->startScreenShare(false, ScreenSharePreset::preset1080p60));
        runTask(f.voice->toggleCamera());
        QVERIFY(f.voice->isCameraEnabled());
        QVERIFY(!f.voice->notice());
        f.media.log->clear();
        if (byTheUser) {
            // The room reports the unpublish while the switch-off still runs.
            f.room()->local->cameraScript.hold();
            auto off = f.voice->toggleCamera();
            QTRY_COMPARE(f.room()->local->cameraScript.waiting(), 1);
            f.room()->emitLocalTrackUnpublished(TrackSource::Camera);
            f.room()->local->cameraScript.release();
            runTask(std::move(off));
        } else {
            f.room()->emitLocalTrackUnpublished(TrackSource::Camera);
        }
        // QTRY waits for the event handling to settle. Either way, the hub must end with camera
        // off and sharing on, as a single update.
        QTRY_VERIFY(!f.voice->isCameraEnabled());
        QTRY_COMPARE(f.media.log->filtered({"hub UpdateVoiceState"}),
                     QStringList{"hub UpdateVoiceState false false false false true"});
        if (byTheUser) {
            QVERIFY(!f.voice->notice());
        } else {
            QVERIFY(f.voice->notice());
            QCOMPARE(int(f.voice->notice()->kind), int(VoiceNotice::Kind::cameraStopped));
        }
        QVERIFY(!f.voice->getCameraTrack("ME"));
        QVERIFY(f.voice->isScreenSharing());
        QVERIFY(f.room()->local->publication(TrackSource::ScreenShare));
        QVERIFY(f.room()->local->publication(TrackSource::Microphone));
        QVERIFY(!f.voice->participants().first().isCameraEnabled);
        QVERIFY(f.voice->participants().first().isScreenSharing);
        QVERIFY(f.voice->isConnected() && !f.voice->isReconnecting());
    }

    // A camera that does not start (none on this machine) says so and disturbs nothing else:
    // the screen share and the microphone go on, the hub hears no change.
    void aFailingCameraSaysSoAndDisturbsNothingElse() {
        // The share is started and checked for no notice first, so the notice seen afterwards can
        // only come from the camera.
        Connected f;
        runTask(f.voice->startScreenShare(false, ScreenSharePreset::preset1080p60));
        QVERIFY(f.voice->isScreenSharing());
        QVERIFY(!f.voice->notice());
        f.room()->local->cameraScript.failWith("no camera device");
        f.media.log->clear();
        const QList<VoiceStateDto> before = f.voice->participants();
        runTask(f.voice->toggleCamera());
        QVERIFY(f.voice->notice());
        // The notice kind is camera, which is distinct from cameraStopped, the kind used for a
        // camera that stops during the call.
        QCOMPARE(int(f.voice->notice()->kind), int(VoiceNotice::Kind::camera));
        QVERIFY(!f.voice->isCameraEnabled());
        QVERIFY(f.voice->isScreenSharing());
        QVERIFY(f.voice->getScreenShareTrack("me"));
        QVERIFY(!f.voice->isMuted());
        QVERIFY(f.room()->local->publication(TrackSource::Microphone));
        QVERIFY(!f.room()->local->publication(TrackSource::Microphone)->isMuted());
        // No hub update and an unchanged participant count show that the failed start left the
        // shared state untouched.
        QVERIFY(f.media.log->filtered({"hub UpdateVoiceState"}).isEmpty());
        QCOMPARE(f.voice->participants().size(), before.size());
        QCOMPARE(f.voice->participants().first().isScreenSharing, true);
        QVERIFY(f.voice->isConnected() && !f.voice->isReconnecting());
    }

    // When switching the camera off fails, the flag stays on and the hub hears nothing, so the
    // flag and the hub keep matching the camera that is still published.
    void cameraOffFailureKeepsTheFlagUntilItIsOff() {
        Connected f;
        runTask(f.voice->toggleCamera());
        f.room()->local->cameraScript.failWith("busy");
        f.media.log->clear();
        runTask(f.voice->toggleCamera());
        QVERIFY(f.voice->isCameraEnabled());
        QVERIFY(f.media.log->filtered({"hub UpdateVoiceState"}).isEmpty());
    }

    // Each Step publishes remote tracks; "asked" is the id or name given to getScreenShareTrack,
    // and an empty expectedSid means no track may be returned.
    void screenShareTrackLookup_data() {
        QTest::addColumn<Step>("setup");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("expectedSid");  // empty: none
        // "U2" still finds the share of the participant "u-2", so the lookup is not an exact
        // string match.
        QTest::newRow("the share of that participant") << Step([](Connected& f) {
            f.room()->addRemote("u-2")->publish(TrackSource::ScreenShare)->attachTrack();
        }) << "U2"
                                                       << "TR_TP_u-2_0";
        // A lone video of unknown source counts as that participant's share.
        QTest::newRow("a single video of another source") << Step([](Connected& f) {
            f.room()->addRemote("u2")->publish(TrackSource::Unknown, "capture")->attachTrack();
        }) << "u2"
                                                          << "TR_TP_u2_0";
        // Two unknown-source videos are ambiguous, so neither is returned.
        QTest::newRow("two videos of another source") << Step([](Connected& f) {
            const auto p = f.room()->addRemote("u2");
            p->publish(TrackSource::Unknown, "a")->attachTrack();
            p->publish(TrackSource::Unknown, "b")->attachTrack();
        }) << "u2"
                                                      << "";
        QTest::newRow("the camera is no share") << Step([](Connected& f) {
            f.room()->addRemote("u2")->publish(TrackSource::Camera)->attachTrack();
        }) << "u2"
                                                << "";
        // For an id the room does not know, the first remote screen share is returned: u3's share,
        // skipping u2's camera and coming before u4.
        QTest::newRow("someone the room does not know: the first remote share")
            << Step([](Connected& f) {
                   f.room()->addRemote("u2")->publish(TrackSource::Camera)->attachTrack();
                   f.room()->addRemote("u3")->publish(TrackSource::ScreenShare)->attachTrack();
                   f.room()->addRemote("u4")->publish(TrackSource::ScreenShare)->attachTrack();
               })
            << "hub-only"
            << "TR_TP_u3_0";
        // The fallback skips a share the user stopped watching and returns nothing rather than
        // that share.
        QTest::newRow("someone the room does not know: not a share the user stopped watching")
            << Step([](Connected& f) {
                   f.room()->addRemote("u3")->publish(TrackSource::ScreenShare)->attachTrack();
                   runTask(f.voice->stopWatchingScreenShare("u3"));
               })
            << "hub-only"
            << "";
        QTest::newRow("someone the room does not know, and no share") << Step([](Connected& f) {
            f.room()->addRemote("u2")->publish(TrackSource::Camera)->attachTrack();
        }) << "hub-only"
                                                                      << "";
        // Asking for the participant directly does not return a share the user stopped watching
        // either.
        QTest::newRow("an unwatched share") << Step([](Connected& f) {
            f.room()->addRemote("u2")->publish(TrackSource::ScreenShare)->attachTrack();
            runTask(f.voice->stopWatchingScreenShare("u2"));
        }) << "u2"
                                            << "";
        // A lookup by display name ignores case: "bob" finds the participant whose name is "Bob".
        QTest::newRow("by display name") << Step([](Connected& f) {
            f.room()->addRemote("u2", "Bob")->publish(TrackSource::ScreenShare)->attachTrack();
        }) << "bob"
                                         << "TR_TP_u2_0";
    }

    // The Step runs on a fresh connected fixture, and the returned track's sid, or an empty
    // string, is compared with the row.
    void screenShareTrackLookup() {
        QFETCH(Step, setup);
        QFETCH(QString, asked);
        Connected f;
        setup(f);
        const auto track = f.voice->getScreenShareTrack(asked);
        QTEST(track ? track->sid() : QString(), "expectedSid");
    }

    // The server subscribes everyone to a new share: one re-published by someone the user
    // stopped watching is refused, whether the subscription comes before or after the event.
    void aShareRepublishedBySomeoneUnwatchedIsRefused_data() {
        QTest::addColumn<bool>("subscribedFirst");
        QTest::newRow("published, then subscribed") << false;
        QTest::newRow("already subscribed when published") << true;
    }
    // u2 is marked as sharing and watched until the user stops watching. The first share is then
    // unpublished before a new one named "screen_share_2" is published.
    void aShareRepublishedBySomeoneUnwatchedIsRefused() {
        QFETCH(bool, subscribedFirst);
        Connected f({VoiceFixture::state("u2", "c1", true)});
        const auto bob = f.room()->addRemote("u2");
        const auto first = bob->publish(TrackSource::ScreenShare);
        first->attachTrack();
        runTask(f.voice->stopWatchingScreenShare("u2"));
        f.room()->emitTrackUnpublished(bob, first);
        f.drain();
        f.media.log->clear();
        const auto again = bob->publish(TrackSource::ScreenShare, "screen_share_2");
        // In one row the new share already has its track when the publish event arrives; in the
        // other, the subscribe event follows after the drain.
        if (subscribedFirst) again->attachTrack();
        f.room()->emitTrackPublished(bob, again);
        f.drain();
        if (!subscribedFirst) f.room()->emitTrackSubscribed(bob, again);
        f.drain();
        // In both orders the provider unsubscribes and never subscribes, so the refusal holds
        // whichever event arrives last.
        QVERIFY(!again->isSubscribed());
        QVERIFY(f.media.log->count("u2/screen_share_2.unsubscribe") >= 1);
        QCOMPARE(f.media.log->count("u2/screen_share_2.subscribe"), 0);
        // Someone watched is not refused.
        const auto carol = f.room()->addRemote("u3");
        const auto hers = carol->publish(TrackSource::ScreenShare);
        f.room()->emitTrackPublished(carol, hers);
        f.room()->emitTrackSubscribed(carol, hers);
        f.drain();
        QVERIFY(hers->isSubscribed());
        QCOMPARE(f.media.log->count("u3/screen_share.unsubscribe"), 0);
    }

    // Stopping with "U2" in upper case still applies to u2. The share stays unsubscribed even
    // after draining pending events, and only startWatchingScreenShare subscribes it again and
    // makes it the active share.
    void unwatchedSharesAreNotSubscribedBehindTheUsersBack() {
        Connected f({VoiceFixture::state("u2", "c1", true)});
        const auto bob = f.room()->addRemote("u2");
        const auto share = bob->publish(TrackSource::ScreenShare);
        share->attachTrack();
        runTask(f.voice->stopWatchingScreenShare("U2"));
        QVERIFY(!share->isSubscribed());
        QVERIFY(!f.voice->isWatchingScreenShare("u2"));
        QCOMPARE(f.voice->activeScreenShareTrack(), nullptr);
        f.drain();
        QVERIFY(!share->isSubscribed());
        runTask(f.voice->startWatchingScreenShare("u2"));
        QVERIFY(share->isSubscribed());
        QVERIFY(f.voice->activeScreenShareTrack());
        QVERIFY(f.voice->isWatchingScreenShare("me"));
    }

    // Each Step starts from a call with u2 and u3. The columns give the layout expected afterwards
    // and the stage user, where an empty string means none.
    void layoutTransitions_data() {
        QTest::addColumn<Step>("steps");
        QTest::addColumn<VoiceLayoutMode>("mode");
        QTest::addColumn<QString>("spotlight");
        QTest::newRow("a hub share takes the stage") << Step([](Connected& f) {
            f.hub().emitEvent("voiceStateUpdated",
                              {VoiceFixture::stateJson("u2", "c1", {{"isScreenSharing", true}})});
        }) << VoiceLayoutMode::spotlight << "u2";
        // A grid the user set explicitly is pinned, so a remote share does not move the stage.
        QTest::newRow("a pinned grid stays when someone shares") << Step([](Connected& f) {
            f.voice->setLayoutMode(VoiceLayoutMode::grid);
            f.hub().emitEvent("voiceStateUpdated",
                              {VoiceFixture::stateJson("u2", "c1", {{"isScreenSharing", true}})});
        }) << VoiceLayoutMode::grid << "";
        // When the only share ends, the automatic layout returns to the grid and clears the stage.
        QTest::newRow("the last share ends: back to the automatic grid") << Step([](Connected& f) {
            f.hub().emitEvent("voiceStateUpdated",
                              {VoiceFixture::stateJson("u2", "c1", {{"isScreenSharing", true}})});
            f.drain();
            f.hub().emitEvent("voiceStateUpdated", {VoiceFixture::stateJson("u2", "c1")});
        }) << VoiceLayoutMode::grid << "";
        // Switching to grid and back keeps the stage on the participant pinned before.
        QTest::newRow("grid, then spotlight, keeps the stage user") << Step([](Connected& f) {
            f.voice->setSpotlightPresenter("u3");
            f.voice->setLayoutMode(VoiceLayoutMode::grid);
            f.voice->setLayoutMode(VoiceLayoutMode::spotlight);
        }) << VoiceLayoutMode::spotlight << "u3";
        // The speaker layout puts the first participant, u2, on stage when nobody is pinned.
        QTest::newRow("speaker in a call: the first participant")
            << Step([](Connected& f) { f.voice->setLayoutMode(VoiceLayoutMode::speaker); })
            << VoiceLayoutMode::speaker << "u2";
        QTest::newRow("pin a participant")
            << Step([](Connected& f) { f.voice->setSpotlightPresenter("u3"); })
            << VoiceLayoutMode::spotlight << "u3";
        // Only screen shares trigger the automatic spotlight; a remote camera publication leaves
        // the grid as it was.
        QTest::newRow("a remote camera does not change the automatic grid")
            << Step([](Connected& f) {
                   const auto p = f.room()->addRemote("u2");
                   f.room()->emitTrackPublished(p, p->publish(TrackSource::Camera));
               })
            << VoiceLayoutMode::grid << "";
    }

    // The fixture is drained after the steps, so hub and room events are handled before the layout
    // and stage are checked.
    void layoutTransitions() {
        QFETCH(Step, steps);
        Connected f({VoiceFixture::state("u2", "c1"), VoiceFixture::state("u3", "c1")});
        steps(f);
        f.drain();
        QFETCH(VoiceLayoutMode, mode);
        QCOMPARE(toString(f.voice->layoutMode()), toString(mode));
        QTEST(f.voice->spotlightUserId().value_or(QString()), "spotlight");
    }

    // With nobody in the call, the speaker layout is still accepted, but there is neither a stage
    // user nor an active speaker.
    void speakerLayoutInAnEmptyCall() {
        VoiceFixture f(QString{});
        VoiceProvider& voice = f.make();
        voice.setLayoutMode(VoiceLayoutMode::speaker);
        QCOMPARE(toString(voice.layoutMode()), toString(VoiceLayoutMode::speaker));
        QCOMPARE(voice.spotlightUserId(), std::nullopt);
        QCOMPARE(voice.activeSpeaker(), std::nullopt);
    }
};

// QTEST_MAIN generates the test's main. The .moc include is needed because the Q_OBJECT class is
// declared in this source file rather than in a header.
QTEST_MAIN(TestVoiceMedia)
#include "tst_voice_media.moc"

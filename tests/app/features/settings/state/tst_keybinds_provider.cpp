/*
 * Tests the provider that loads the stored keybind list, registers its shortcuts with a fake
 * hotkey host through WindowsHotkeyService, and turns host presses into voice actions. Each test
 * builds a Keybinds holder: the voice fixture is made first, the list is optionally written to
 * storage, and then the service and provider are created on top. Most tests call initialize()
 * before pressing, so host.calls holds only what later edits or recording changes did. The tests
 * check the calls the host saw, the per-entry error markers, the mute and deafen state after
 * presses, what is stored, and how the provider behaves when host replies arrive late or after
 * dispose.
 */
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

#include "app/features/voice/state/voice_fixture.h"
#include "core/services/windows_hotkey_service.h"
#include "core/storage/storage_service.h"
#include "features/settings/state/keybinds_provider.h"
#include "support/fake_hotkey_host.h"
#include "support/test_environment.h"

namespace {
// Windows virtual-key codes; each one shows up as the last number of a "register" call, so 77 is
// Ctrl+M and 116 is F5.
constexpr int vkD = 68, vkK = 75, vkM = 77, vkF5 = 116;

KeybindShortcut ctrl(int vk, const QString& key) {
    return KeybindShortcut(vk, true, false, false, false, "Ctrl + " + key);
}
// Differs from ctrl() only in the fourth flag, which the host sees as modifier mask 6 instead of
// 2.
KeybindShortcut ctrlShift(int vk, const QString& key) {
    return KeybindShortcut(vk, true, false, true, false, "Ctrl + Shift + " + key);
}

// A: Ctrl+M mutes; B: disabled Ctrl+D; C: Ctrl+M again, deafens; D: Ctrl+Shift+F5 deafens.
QList<KeybindEntry> fourBindings() {
    // Registration numbers follow list order and skip entries that are not registered: A gets 1, B
    // is disabled, C repeats A's shortcut, and D gets 2.
    return {KeybindEntry("A", KeybindAction::toggleMute, ctrl(vkM, "M"), true),
            KeybindEntry("B", KeybindAction::toggleMute, ctrl(vkD, "D"), false),
            KeybindEntry("C", KeybindAction::toggleDeafen, ctrl(vkM, "M"), true),
            KeybindEntry("D", KeybindAction::toggleDeafen, ctrlShift(vkF5, "F5"), true)};
}

// The holder over the voice fixture's holder and store, talking to a fake host.
struct Keybinds {
    VoiceFixture voiceFixture;
    FakeHotkeyHost host;
    std::unique_ptr<WindowsHotkeyService> service;
    std::unique_ptr<KeybindsProvider> provider;

    // Passing std::nullopt leaves storage empty so the provider falls back to its default. The
    // provider is created last because it takes references to the storage, the service and the
    // voice provider.
    explicit Keybinds(const std::optional<QList<KeybindEntry>>& stored = fourBindings()) {
        voiceFixture.make();
        if (stored)
            runTask(storage().setWindowsKeybindsJson(KeybindEntry::storedListText(*stored)));
        service = std::make_unique<WindowsHotkeyService>(&host.appMessenger());
        provider = std::make_unique<KeybindsProvider>(storage(), *service, voice());
    }
    // The destructor body runs before the members are destroyed, so draining after the provider is
    // reset lets its leftover work finish while the service and the fixture still exist.
    ~Keybinds() {
        provider.reset();
        drain();
    }
    StorageService& storage() { return *voiceFixture.rest.storage; }
    VoiceProvider& voice() { return *voiceFixture.voice; }
    void initialize() {
        runTask(provider->initialize());
        // Clearing the call log after startup lets tests compare only the calls that their own
        // edits caused.
        host.calls.clear();
    }
    QString markers() const {
        QStringList parts;
        for (const KeybindEntry& entry : provider->keybinds())
            parts << entry.id() + ":" + provider->errorFor(entry.id()).value_or("-");
        return parts.join(' ');
    }
    // Presses a hotkey and lets what it started run.
    void press(int number) {
        host.press(number);
        drain();
    }
    static void drain() { VoiceFixture::drain(); }
};
}  // namespace

class TestKeybindsProvider : public QObject {
    Q_OBJECT
  private slots:
    void nothingStoredGivesTheDefaultBinding() {
        Keybinds k(std::nullopt);
        QSignalSpy changes(k.provider.get(), &KeybindsProvider::changed);
        runTask(k.provider->initialize());
        QCOMPARE(k.provider->keybinds(), QList<KeybindEntry>{KeybindEntry::defaultEntry()});
        // Even with nothing to register, the host's hotkeys are cleared once.
        QCOMPARE(k.host.calls, QStringList{"unregisterAll"});
        QCOMPARE(k.markers(), QString("default_toggle_mute:-"));
        // Loading emits changed exactly once.
        QCOMPARE(changes.count(), 1);
    }

    void registersTheList_data() {
        QTest::addColumn<bool>("refuseA");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("held");
        QTest::addColumn<QString>("markers");
        QTest::addColumn<bool>("firstNumberMutes");
        QTest::newRow("host accepts all")
            << false << QStringList{"unregisterAll", "register 1 2 77", "register 2 6 116"}
            << QStringList{"1 2 77", "2 6 116"} << "A:- B:- C:duplicate D:-" << true;
        // The refused first binding still wins over its repeat, and still uses up number 1.
        QTest::newRow("host refuses A")
            << true << QStringList{"unregisterAll", "register 1 2 77", "register 2 6 116"}
            << QStringList{"2 6 116"} << "A:conflict B:- C:duplicate D:-" << false;
    }
    void registersTheList() {
        QFETCH(bool, refuseA);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, held);
        QFETCH(QString, markers);
        QFETCH(bool, firstNumberMutes);
        Keybinds k;
        if (refuseA)
            k.host.accepts = [](int id, int, int) {
                // Only registration number 1, which is A, is refused.
                return id != 1;
            };
        runTask(k.provider->initialize());
        QCOMPARE(k.host.calls, calls);
        QCOMPARE(k.host.registrations(), held);
        QCOMPARE(k.markers(), markers);

        // Number 1 mutes only when A's registration was accepted. When A is refused, number 1 was
        // still used up, so the press does nothing.
        k.press(1);
        QCOMPARE(k.voice().isMuted(), firstNumberMutes);
        QVERIFY(!k.voice().isDeafened());
        k.press(2);  // D
        QVERIFY(k.voice().isDeafened());
        // No binding holds number 3, so the press leaves the deafen state unchanged.
        k.press(3);  // no such number
        QVERIFY(k.voice().isDeafened());
    }

    // A key the keyboard does not have is said to be missing, not taken by another program.
    void missingKeyIsNotAConflict() {
        Keybinds k;
        k.host.hasKey = [](int vk) {
            // With M missing, Ctrl+M cannot be registered, so only D is held.
            return vk != 77;
        };  // A and C are Ctrl+M
        runTask(k.provider->initialize());
        QCOMPARE(k.markers(), QString("A:keyUnavailable B:- C:duplicate D:-"));
        QCOMPARE(k.host.registrations(), QStringList{"2 6 116"});
    }

    void recordingDropsRegistrationsAndIgnoresLatePresses() {
        Keybinds k;
        k.initialize();
        // Recording unregisters everything and clears all markers, including C's duplicate marker.
        runTask(k.provider->setRecording(true));
        QCOMPARE(k.host.calls, QStringList{"unregisterAll"});
        QVERIFY(k.host.registered.empty());
        QCOMPARE(k.markers(), QString("A:- B:- C:- D:-"));
        runTask(k.provider->setRecording(true));  // the same value does nothing
        QCOMPARE(k.host.calls.size(), 1);

        // A press that was queued before the unregister must not act, even though A is still in
        // the list.
        k.press(1);  // a press the host sent before it dropped the hotkey
        QVERIFY(!k.voice().isMuted());

        // Leaving recording registers the same list again, with the same numbers.
        runTask(k.provider->setRecording(false));
        QCOMPARE(k.host.registrations(), QStringList({"1 2 77", "2 6 116"}));
        k.press(1);
        QVERIFY(k.voice().isMuted());
    }

    void pressOfABindingDisabledSinceTheLastSyncDoesNothing() {
        Keybinds k;
        k.initialize();
        k.host.holdReplies = true;  // the sync of the edit waits for the host
        startDetached(k.provider->toggleEnabled("A", false));
        Keybinds::drain();
        QVERIFY(k.host.heldReplies() > 0);
        // The provider checks its current list when a press arrives, and A is already disabled, so
        // the press does nothing before the sync finishes.
        k.press(1);
        QVERIFY(!k.voice().isMuted());
        k.host.holdReplies = false;
        k.host.releaseReplies();
        Keybinds::drain();
        // With A disabled, C becomes the first user of Ctrl+M, so it gets number 1 and is no
        // longer a duplicate.
        QCOMPARE(k.host.registrations(), QStringList({"1 2 77", "2 6 116"}));
        QCOMPARE(k.markers(), QString("A:- B:- C:- D:-"));  // C now owns Ctrl+M
        k.press(1);
        QVERIFY(k.voice().isDeafened());
    }

    void disconnectActionNeedsACall_data() {
        QTest::addColumn<bool>("inCall");
        QTest::newRow("in a call") << true;
        QTest::newRow("not in a call") << false;
    }
    void disconnectActionNeedsACall() {
        QFETCH(bool, inCall);
        Keybinds k({{KeybindEntry("L", KeybindAction::disconnectVoice, ctrl(vkD, "D"), true)}});
        k.initialize();
        if (inCall) {
            k.voiceFixture.connectHub();
            k.voiceFixture.join("c1");
            QVERIFY(k.voice().isConnected());
        }
        k.voiceFixture.player->calls.clear();
        k.press(1);
        // Pressing leaves the call in both cases; outside a call there was no connection to begin
        // with.
        QVERIFY(!k.voice().isConnected());
        // Leaving plays its sound; outside a call nothing happens at all.
        QCOMPARE(!k.voiceFixture.player->calls.filter("left.wav").isEmpty(), inCall);
    }

    // In a call, through the hotkeys: 1 is A (mute), 2 is D (deafen); "server mute" and
    // "server unmute" are a moderator's event in between.
    void pressesToggleTheCall_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("deafened");
        QTest::addColumn<QStringList>("micCalls");
        // Each row lists the expected microphone calls in order. In "unmute while deafened, then
        // undeafen", the mic is turned on only by the last undeafen, because the unmute happened
        // while deafened.
        QTest::newRow("mute") << QStringList{"1"} << true << false << QStringList{"room1.mic off"};
        QTest::newRow("deafen, undeafen") << QStringList{"2", "2"} << false << false
                                          << QStringList{"room1.mic off", "room1.mic on"};
        QTest::newRow("unmute while deafened, then undeafen")
            << QStringList{"1", "2", "1", "2"} << false << false
            << QStringList{"room1.mic off", "room1.mic off", "room1.mic off", "room1.mic on"};
        QTest::newRow("mute twice while deafened, then undeafen")
            << QStringList{"2", "1", "1", "2"} << true << false
            << QStringList{"room1.mic off", "room1.mic off", "room1.mic off"};
        QTest::newRow("server mute while deafened, mute refused, then undeafen")
            << QStringList{"2", "server mute", "1", "2"} << true << false
            << QStringList{"room1.mic off", "room1.mic off"};
        QTest::newRow("server mute lifted while deafened, then undeafen")
            << QStringList{"2", "server mute", "server unmute", "2"} << false << false
            << QStringList{"room1.mic off", "room1.mic off", "room1.mic on"};
    }
    void pressesToggleTheCall() {
        QFETCH(QStringList, steps);
        Keybinds k;
        k.initialize();
        k.voiceFixture.connectHub();
        k.voiceFixture.join("c1");
        QVERIFY(k.voice().isConnected());
        k.voiceFixture.media.log->clear();
        for (const QString& step : steps) {
            if (step.startsWith("server ")) {
                // This is the event a moderator's server mute sends; "server unmute" sends
                // mute=false.
                QVERIFY(k.voiceFixture.hub().emitEvent(
                    "voiceServerMuteToggled",
                    {QJsonObject{{"channelId", "c1"}, {"mute", step == "server mute"}}}));
                Keybinds::drain();
            } else {
                k.press(step.toInt());
            }
        }
        QTEST(k.voice().isMuted(), "muted");
        QTEST(k.voice().isDeafened(), "deafened");
        QTEST(k.voiceFixture.media.log->filtered({"room1.mic"}), "micCalls");
        const auto mic =
            k.voiceFixture.room()->local->publication(livekit::TrackSource::Microphone);
        QVERIFY(mic);
        // The published microphone track is muted exactly when the user is muted, server-muted or
        // deafened.
        QCOMPARE(!mic->isMuted(),
                 !k.voice().isMuted() && !k.voice().isServerMuted() && !k.voice().isDeafened());
    }

    void editsAreStoredAndRestored() {
        Keybinds k;
        k.initialize();
        runTask(k.provider->updateAction("B", KeybindAction::disconnectVoice));
        runTask(k.provider->addKeybind());
        const QList<KeybindEntry> edited = k.provider->keybinds();
        QCOMPARE(edited.size(), 5);
        QCOMPARE(edited[1].action(), KeybindAction(KeybindAction::disconnectVoice));
        QVERIFY(!QUuid::fromString(edited[4].id()).isNull());
        QCOMPARE(edited[4].action(), KeybindAction(KeybindAction::toggleMute));
        QVERIFY(!edited[4].shortcut() && edited[4].enabled());
        // Changing an action and adding an empty binding only store the list; neither one
        // registers anything with the host.
        QCOMPARE(k.host.calls, QStringList());  // neither edit registers anything

        // Removing every binding leaves an empty list, and it stays empty after a restart.
        for (const KeybindEntry& entry : edited) runTask(k.provider->removeKeybind(entry.id()));
        // An empty list is stored as "[]", which is not the same as having nothing stored. That is
        // why the restart below gives an empty list instead of the default binding.
        QCOMPARE(k.storage().getWindowsKeybindsJson(), std::optional<QString>("[]"));
        // A second provider over the same storage and service stands in for an app restart.
        KeybindsProvider restarted(k.storage(), *k.service, k.voice());
        runTask(restarted.initialize());
        QVERIFY(restarted.keybinds().isEmpty());
    }

    // Two edits whose syncs overlap while the host answers late: the host ends holding the
    // final list's registrations, and nothing else.
    void overlappingSyncsEndWithTheFinalList() {
        Keybinds k;
        k.initialize();
        k.host.holdReplies = true;
        bool updated = false, removed = false;
        // These flags record when each edit has fully finished, including its sync.
        auto update = [&]() -> QCoro::Task<void> {
            co_await k.provider->updateShortcut("C", ctrlShift(vkK, "K"));
            updated = true;
        };
        auto remove = [&]() -> QCoro::Task<void> {
            co_await k.provider->removeKeybind("A");
            removed = true;
        };
        startDetached(update());
        Keybinds::drain();
        k.host.releaseReplies();  // the walk of the update takes its list and registers A
        Keybinds::drain();
        // The update's walk has already registered A as number 1 when the removal starts, so the
        // two syncs overlap.
        QCOMPARE(k.host.calls.last(), QString("register 1 2 77"));
        startDetached(remove());
        // The loop is capped at 50 turns so the test cannot hang, and it stops once both edits are
        // done.
        for (int turn = 0; turn < 50 && !(updated && removed); ++turn) {
            Keybinds::drain();
            k.host.releaseReplies();
        }
        QVERIFY(updated && removed);
        // The final list is B, C and D. C, now Ctrl+Shift+K, takes number 1 with mask 6 and key
        // 75, and D takes number 2.
        QCOMPARE(k.host.registrations(), QStringList({"1 6 75", "2 6 116"}));
        QCOMPARE(k.markers(), QString("B:- C:- D:-"));
        // Each walk starts with one unregisterAll; a count of two shows that the second walk
        // started only after the first one finished.
        QCOMPARE(k.host.calls.count("unregisterAll"), 2);  // the second walk waited its turn
        k.host.holdReplies = false;
        // Number 1 is now C, which deafens.
        k.press(1);
        QVERIFY(k.voice().isDeafened());
    }

    void disposeDropsEverythingAndEndsTheHolder() {
        Keybinds k;
        k.initialize();
        QCOMPARE(k.host.registered.size(), size_t(2));
        QSignalSpy changes(k.provider.get(), &KeybindsProvider::changed);
        k.host.holdReplies = true;
        // Enabling B starts a sync that stalls on the held host replies.
        startDetached(k.provider->toggleEnabled("B", true));  // its sync waits for the host
        Keybinds::drain();
        k.provider->dispose();
        k.host.holdReplies = false;
        k.host.releaseReplies();
        Keybinds::drain();
        // After dispose, the last host call is unregisterAll. The pending sync registers nothing
        // once it resumes, and no changed signal is emitted.
        QCOMPARE(k.host.calls.last(), QString("unregisterAll"));
        QCOMPARE(k.host.calls.filter("register ").size(), 0);  // nothing after the dispose
        QVERIFY(k.host.registered.empty());
        QCOMPARE(changes.count(), 0);
        // Presses after dispose reach no binding.
        k.press(1);
        QVERIFY(!k.voice().isMuted());
    }
};

DUNAP_TEST_MAIN(TestKeybindsProvider)
#include "tst_keybinds_provider.moc"

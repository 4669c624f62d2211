// The places that show the user's own voice state (the user bar, the call view's dock and own
// card, the sidebar's own line) under random interleavings of the user, the media room and the
// hub. After every step each of them must say what a model of the user's choices says.
#include <QtTest>
#include <ostream>

#include "app/features/voice/screens/voice_screen_fixture.h"
#include "core/utils/async.h"
#include "features/shell/screens/channel_sidebar.h"
#include "features/user/screens/user_control_panel.h"
#include "features/voice/screens/voice_call_view.h"
#include "features/voice/screens/voice_control_dock.h"
#include "features/voice/screens/voice_participant_card.h"
#include "features/voice/screens/voice_participant_grid.h"
#include "features/voice/screens/voice_ui.h"
#include "support/property_check.h"
#include "support/test_environment.h"

namespace {

using livekit::TrackSource;

struct ViewCommand {
    enum Kind {
        toggleMute,
        toggleDeafen,
        join,
        leave,
        holdMicrophone,  // the next switch of the microphone waits (a publish in flight)
        releaseMicrophone,
        serverMute,        // arg: 0 lifts it
        moderatorMutesMe,  // arg: 0 lifts it
        mediaServerMutes,  // arg: 0 lifts it
        remoteJoins,
        ownHubState,  // the hub repeats the own entry with flags of its own (arg: bits)
        kinds
    };
    ViewCommand() = default;
    ViewCommand(int k, int a) : kind(Kind(k)), arg(a) {}
    Kind kind = toggleMute;
    int arg = 0;
};

std::ostream& operator<<(std::ostream& os, const ViewCommand& command) {
    static const char* names[] = {"toggleMute",  "toggleDeafen",     "join",
                                  "leave",       "holdMicrophone",   "releaseMicrophone",
                                  "serverMute",  "moderatorMutesMe", "mediaServerMutes",
                                  "remoteJoins", "ownHubState"};
    return os << names[command.kind] << "(" << command.arg << ")";
}

struct ViewModel {
    bool muted = false;
    bool deafened = false;
    bool mutedBeforeDeafen = false;
    bool serverMuted = false;
    bool inChannel = false;
};

struct Views : VoiceScreenFixture {
    ViewModel model;
    bool holdNextPublish = false;
    VoiceCallView* call = nullptr;
    ChannelSidebar* sidebar = nullptr;
    UserControlPanel* bar = nullptr;

    Views() {
        media.roomFactory->configure = [this](fakemedia::FakeRoom& room) {
            room.onLocal = [this](fakemedia::FakeLocalParticipant& local) {
                if (std::exchange(holdNextPublish, false)) local.microphoneScript.hold();
            };
        };
        f.window->resize(1300, 700);
        sidebar = new ChannelSidebar(scope(), f.window.get());
        sidebar->setGeometry(0, 0, 260, 640);
        bar = new UserControlPanel(scope(), f.window.get());
        bar->setGeometry(0, 640, 260, 60);
        call = new VoiceCallView(scope(), {}, f.window.get());
        call->setGeometry(260, 0, 1040, 700);
        f.window->show();
        drain();
    }
    ~Views() { releaseEverything(); }

    void releaseEverything() {
        for (int round = 0; round < 3; ++round) {
            for (const auto& each : media.roomFactory->rooms)
                if (each->local) each->local->microphoneScript.release();
            drain();
        }
    }

    bool inSession() { return voice().isConnected() || voice().isConnecting(); }
    std::shared_ptr<fakemedia::FakeRoom> liveRoom() {
        const auto last = room();
        return last && inSession() && !last->disposed ? last : nullptr;
    }

    void apply(const ViewCommand& command) {
        ViewModel& m = model;
        switch (command.kind) {
            case ViewCommand::toggleMute:
                if (!m.serverMuted) {
                    m.muted = !m.muted;
                    if (m.deafened) m.mutedBeforeDeafen = m.muted;
                }
                startDetached(voice().toggleMute());
                break;
            case ViewCommand::toggleDeafen:
                m.deafened = !m.deafened;
                if (m.deafened) {
                    m.mutedBeforeDeafen = m.muted;
                    m.muted = true;
                } else if (!m.serverMuted) {
                    m.muted = m.mutedBeforeDeafen;
                }
                startDetached(voice().toggleDeafen());
                break;
            case ViewCommand::join:
                if (!m.inChannel) {
                    m.inChannel = true;
                    m.serverMuted = false;
                }
                startDetached(
                    voice().joinVoice(voiceChannelId, QStringLiteral("General"), {}, serverId));
                // The token comes over loopback: wait for the join to end or to wait on a held
                // publish, so that no later step races it.
                if (!QTest::qWaitFor([this] { return !voice().isConnecting() || microphoneHeld(); },
                                     10000))
                    RC_FAIL("the join hangs");
                break;
            case ViewCommand::leave:
                m.inChannel = false;
                m.serverMuted = false;
                startDetached(voice().leaveVoice());
                if (!QTest::qWaitFor([this] { return !inSession(); }, 10000))
                    RC_FAIL("the leave hangs");
                break;
            case ViewCommand::holdMicrophone:
                if (const auto live = liveRoom(); live && live->local)
                    live->local->microphoneScript.hold();
                else
                    holdNextPublish = true;
                break;
            case ViewCommand::releaseMicrophone:
                for (const auto& each : media.roomFactory->rooms)
                    if (each->local) each->local->microphoneScript.release();
                break;
            case ViewCommand::serverMute:
            case ViewCommand::moderatorMutesMe: {
                const bool mute = command.arg % 2 == 1;
                if (m.inChannel) {
                    m.serverMuted = mute;
                    if (mute) m.muted = true;
                }
                if (command.kind == ViewCommand::serverMute)
                    hub().emitEvent("voiceServerMuteToggled",
                                    {QJsonObject{{"channelId", voiceChannelId}, {"mute", mute}}});
                else
                    hub().emitEvent("voiceParticipantMutedByAdmin",
                                    {QJsonObject{{"channelId", voiceChannelId},
                                                 {"targetUserId", f.userId},
                                                 {"mute", mute}}});
                break;
            }
            case ViewCommand::mediaServerMutes: {
                const auto live = liveRoom();
                if (!live || !live->local || !live->local->publication(TrackSource::Microphone))
                    break;
                const bool mute = command.arg % 2 == 1;
                if (mute) m.muted = true;
                live->emitLocalTrackMuted(TrackSource::Microphone, mute);
                break;
            }
            case ViewCommand::remoteJoins: {
                const QString id = QStringLiteral("id-%1").arg(command.arg % 2);
                if (const auto live = liveRoom();
                    live && live->state == livekit::ConnectionState::Connected &&
                    !live->remote(id)) {
                    live->emitParticipantConnected(live->addRemote(id, id));
                    drain();
                    hub().emitEvent("voiceStateUpdated", {stateJson(id, id)});
                }
                break;
            }
            case ViewCommand::ownHubState:
                // The hub's word on the own mute and deafen is not the user's choice: the holder's
                // stays. Its server mute is what the server holds.
                if (m.inChannel)
                    hub().emitEvent("voiceStateUpdated",
                                    {stateJson(f.userId, QStringLiteral("alice"),
                                               {{"isMuted", (command.arg & 1) != 0},
                                                {"isDeafened", (command.arg & 2) != 0},
                                                {"isServerMuted", m.serverMuted}})});
                break;
            case ViewCommand::kinds:
                break;
        }
        drain();
    }

    bool microphoneHeld() const {
        for (const auto& each : media.roomFactory->rooms)
            if (each->local && each->local->microphoneScript.waiting() > 0) return true;
        return false;
    }

    // The grid is built only while there is someone to show.
    VoiceParticipantCard* ownCard() const {
        if (!call->grid()) return nullptr;
        for (VoiceParticipantCard* card : call->grid()->cards())
            if (card->participant().userId == f.userId) return card;
        return nullptr;
    }
    VoiceParticipantLine* ownLine() const {
        return sidebar->findChild<VoiceParticipantLine*>(QStringLiteral("voice_participant_") +
                                                         f.userId.toLower());
    }
};

// Names the place that disagrees in the report.
#define VIEWS_AGREE(condition)                               \
    do {                                                     \
        if (!(condition)) RC_FAIL("disagrees: " #condition); \
    } while (false)

void checkViews(Views& s) {
    const ViewModel& m = s.model;
    VoiceProvider& voice = s.voice();
    VIEWS_AGREE(voice.isMuted() == m.muted);
    VIEWS_AGREE(voice.isDeafened() == m.deafened);
    VIEWS_AGREE(voice.isServerMuted() == m.serverMuted);
    VIEWS_AGREE(voice.currentChannelId().has_value() == m.inChannel);

    // The user bar: glyph, active look and the name a screen reader reads.
    using Button = UserControlPanel::UserBarIconButton;
    const auto* barMic = s.bar->findChild<Button*>(QStringLiteral("user_bar_mic_button"));
    const auto* barDeafen = s.bar->findChild<Button*>(QStringLiteral("user_bar_deafen_button"));
    VIEWS_AGREE(barMic && barDeafen);
    VIEWS_AGREE(barMic->isActive() == m.muted);
    VIEWS_AGREE(barMic->glyph() == (m.muted ? VoiceUi::Icon::micOff : VoiceUi::Icon::mic));
    const AppLocalizations& l10n = s.scope().appLocalizations();
    VIEWS_AGREE(barMic->accessibleName() == l10n.t(m.muted ? "voice.unmuteMic" : "voice.muteMic"));
    VIEWS_AGREE(barDeafen->isActive() == m.deafened);
    VIEWS_AGREE(barDeafen->glyph() ==
                (m.deafened ? VoiceUi::Icon::headsetOff : VoiceUi::Icon::headset));
    VIEWS_AGREE(barDeafen->accessibleName() ==
                l10n.t(m.deafened ? "voice.undeafenAudio" : "voice.deafenAudio"));

    // The call view's dock.
    const auto* dock = s.call->findChild<VoiceControlDock*>();
    VIEWS_AGREE(dock);
    VIEWS_AGREE(dock->button(0)->isActive() == m.muted);
    VIEWS_AGREE(dock->button(0)->glyph() == (m.muted ? VoiceUi::Icon::micOff : VoiceUi::Icon::mic));
    VIEWS_AGREE(dock->button(1)->isActive() == m.deafened);
    VIEWS_AGREE(dock->button(1)->glyph() ==
                (m.deafened ? VoiceUi::Icon::headsetOff : VoiceUi::Icon::headset));

    // The own card and the own sidebar line, while in the channel; neither after.
    const VoiceParticipantCard* card = s.ownCard();
    const VoiceParticipantLine* line = s.ownLine();
    if (!m.inChannel) {
        VIEWS_AGREE(!line);
        return;
    }
    // Until the session is up the sidebar shows the server's list, which may not hold the user.
    VIEWS_AGREE(line || !voice.isConnected());
    if (line) {
        VIEWS_AGREE(line->state().isMuted == m.muted);
        VIEWS_AGREE(line->state().isDeafened == m.deafened);
    }
    if (voice.isConnected()) {
        VIEWS_AGREE(card);
        VIEWS_AGREE(card->badges().contains(VoiceUi::Icon::micOff) == m.muted);
        VIEWS_AGREE(card->badges().contains(VoiceUi::Icon::headsetOff) == m.deafened);
    }
}

rc::Gen<int> anyViewArg(int count) {
    return rc::gen::resize(rc::kNominalSize, rc::gen::inRange(0, count));
}

void runViewCommands(const std::vector<ViewCommand>& commands) {
    Views s;
    checkViews(s);
    for (const ViewCommand& command : commands) {
        s.apply(command);
        checkViews(s);
    }
    s.releaseEverything();
    checkViews(s);
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<ViewCommand>)

class TestVoiceViewsProperties : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }

    void everyPlaceShowsTheOwnState() {
        QVERIFY(propertyHolds(
            "voice views agree",
            [] {
                const auto commands =
                    *rc::gen::container<std::vector<ViewCommand>>(rc::gen::construct<ViewCommand>(
                        anyViewArg(int(ViewCommand::kinds)), anyViewArg(4)));
                runViewCommands(commands);
            },
            30, 30));
    }

    // What the property found, kept as it was shrunk.
    void fixedCases_data() {
        QTest::addColumn<std::vector<ViewCommand>>("commands");
        using C = ViewCommand;
        // The own entry of a join said unmuted although the user had muted before joining.
        QTest::newRow("mute, then join") << std::vector<C>{{C::toggleMute, 0}, {C::join, 0}};
        // While joining, the sidebar showed the hub's word on the own mute over the user's.
        QTest::newRow("hub's own state while joining")
            << std::vector<C>{{C::holdMicrophone, 0}, {C::join, 0}, {C::ownHubState, 1}};
        // A toggle was shown only once the microphone's switch had ended.
        QTest::newRow("undeafen while the publish is held") << std::vector<C>{
            {C::toggleDeafen, 0}, {C::holdMicrophone, 0}, {C::join, 0}, {C::toggleDeafen, 0}};
        QTest::newRow("mute while the switch is held")
            << std::vector<C>{{C::join, 0}, {C::holdMicrophone, 0}, {C::toggleMute, 0}};
        QTest::newRow("deafen while the switch is held")
            << std::vector<C>{{C::join, 0}, {C::holdMicrophone, 0}, {C::toggleDeafen, 0}};
        // A moderator's mute lifted by the channel's toggle left the own card "muted" after the
        // user unmuted.
        QTest::newRow("a moderator's mute lifted by the toggle, then unmute") << std::vector<C>{
            {C::join, 0}, {C::moderatorMutesMe, 1}, {C::serverMute, 0}, {C::toggleMute, 0}};
    }
    void fixedCases() {
        QFETCH(std::vector<ViewCommand>, commands);
        QVERIFY(propertyHolds(
            "fixed case", [commands] { runViewCommands(commands); }, 1));
    }
};

DUNAP_TEST_MAIN(TestVoiceViewsProperties)
#include "tst_voice_views_properties.moc"

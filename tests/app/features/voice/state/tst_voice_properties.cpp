// The voice holder under random interleavings of what the user does (mute, deafen, join,
// leave), what the media room does (a microphone publish that takes its time, reconnecting,
// giving up, participants coming and going) and what the hub says (server mutes, a
// moderator's mute, voice states, kicks). After every step the holder must agree with a model
// of the user's choices, and the microphone may send only while the user is neither muted,
// server-muted nor deafened.
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <ostream>

#include "app/features/voice/state/voice_fixture.h"
#include "core/utils/ids.h"
#include "support/property_check.h"
#include "support/test_environment.h"

namespace {

using livekit::TrackSource;

struct Command {
    enum Kind {
        toggleMute,
        toggleDeafen,
        join,  // arg: channel c1 or c2
        leave,
        holdMicrophone,  // the next switch of the microphone waits (a publish in flight)
        releaseMicrophone,
        serverMute,        // arg: 0 lifts it
        moderatorMutesMe,  // arg: 0 lifts it
        reconnecting,
        reconnected,
        roomGivesUp,
        remoteJoins,  // arg: who
        remoteLeaves,
        hubStateUpdated,  // arg: who, spelt another way now and then
        hubStateRemoved,
        kicked,
        mediaServerMutes,  // the media server mutes the own microphone (arg: 0 lifts it)
        holdConnect,       // the next room's connection waits
        releaseConnect,
        slowLeave,  // the room's disconnection never answers: a leave waits out its limits
        timePasses,
        kinds
    };
    Command() = default;
    Command(int k, int a) : kind(Kind(k)), arg(a) {}
    Kind kind = toggleMute;
    int arg = 0;
};

const char* kindName(Command::Kind kind) {
    static const char* names[] = {"toggleMute",     "toggleDeafen",     "join",
                                  "leave",          "holdMicrophone",   "releaseMicrophone",
                                  "serverMute",     "moderatorMutesMe", "reconnecting",
                                  "reconnected",    "roomGivesUp",      "remoteJoins",
                                  "remoteLeaves",   "hubStateUpdated",  "hubStateRemoved",
                                  "kicked",         "mediaServerMutes", "holdConnect",
                                  "releaseConnect", "slowLeave",        "timePasses"};
    return names[kind];
}

std::ostream& operator<<(std::ostream& os, const Command& command) {
    return os << kindName(command.kind) << "(" << command.arg << ")";
}

// The same two people as the room and the hub may spell them.
QString roomIdentity(int who) {
    return who % 2 == 0 ? QStringLiteral("u2") : QStringLiteral("u3");
}
QString hubSpelling(int who) {
    static const QStringList spellings{"u2", "u3", "U2", "u-3"};
    return spellings.at(who % 4);
}

// What the user chose and what the server imposed, as the holder should have it.
struct Model {
    bool muted = false;
    bool deafened = false;
    bool mutedBeforeDeafen = false;
    bool serverMuted = false;
    std::optional<QString> channel;  // joined or joining
};

struct Session : VoiceFixture {
    Model model;
    bool holdNextPublish = false;
    bool holdNextConnect = false;

    Session() {
        media.roomFactory->configure = [this](fakemedia::FakeRoom& room) {
            if (std::exchange(holdNextConnect, false)) room.connectScript.hold();
            room.onLocal = [this](fakemedia::FakeLocalParticipant& local) {
                if (holdNextPublish) local.microphoneScript.hold();
                holdNextPublish = false;
            };
        };
        connectHub();
        make();
    }

    ~Session() {
        releaseEverything();
        // The holder's last clean-up (at its end) runs without anyone moving the clock.
        for (const auto& room : media.roomFactory->rooms) room->disconnectHangs = false;
        voice->dispose();
        drain();
        voice.reset();
        // A room gone wakes the disconnection it never answered; that frame ends here.
        media.roomFactory->rooms.clear();
        drain();
    }

    void releaseEverything() {
        for (int round = 0; round < 3; ++round) {
            for (const auto& room : media.roomFactory->rooms) {
                room->connectScript.release();
                if (room->local) room->local->microphoneScript.release();
            }
            drain();
            // A room that does not answer is given up after its limits.
            for (int step = 0; step < 4; ++step) {
                clock.advance(std::chrono::milliseconds(500));
                drain();
            }
        }
    }

    bool inSession() const { return voice->isConnected() || voice->isConnecting(); }

    std::shared_ptr<fakemedia::FakeRoom> liveRoom() const {
        const auto last = room();
        // A room that a leave still ends is no longer the session's (a switch waits for it).
        return last && inSession() && !last->disposed && !beingEnded(*last) ? last : nullptr;
    }

    void hubEvent(const QString& name, const QJsonArray& arguments) {
        hub().emitEvent(name, arguments);
    }

    void apply(const Command& command) {
        Model& m = model;
        switch (command.kind) {
            case Command::toggleMute:
                if (!m.serverMuted) {
                    m.muted = !m.muted;
                    if (m.deafened) m.mutedBeforeDeafen = m.muted;
                }
                startDetached(voice->toggleMute());
                break;
            case Command::toggleDeafen:
                m.deafened = !m.deafened;
                if (m.deafened) {
                    m.mutedBeforeDeafen = m.muted;
                    m.muted = true;
                } else if (!m.serverMuted) {
                    m.muted = m.mutedBeforeDeafen;
                }
                startDetached(voice->toggleDeafen());
                break;
            case Command::join: {
                const QString channel =
                    command.arg % 2 == 0 ? QStringLiteral("c1") : QStringLiteral("c2");
                const bool same = m.channel && *m.channel == channel;
                if (!same) {
                    m.channel = channel;
                    m.serverMuted = false;
                }
                startJoin(channel);
                break;
            }
            case Command::leave:
                if (inSession()) {
                    m.channel.reset();
                    m.serverMuted = false;
                }
                startDetached(voice->leaveVoice());
                break;
            case Command::holdMicrophone:
                if (const auto live = liveRoom(); live && live->local)
                    live->local->microphoneScript.hold();
                else
                    holdNextPublish = true;
                break;
            case Command::releaseMicrophone:
                for (const auto& each : media.roomFactory->rooms) {
                    if (each->local) each->local->microphoneScript.release();
                }
                break;
            case Command::serverMute:
            case Command::moderatorMutesMe: {
                const bool mute = command.arg % 2 == 1;
                const QString channel = m.channel.value_or(QStringLiteral("c1"));
                if (m.channel) {
                    m.serverMuted = mute;
                    if (mute) m.muted = true;
                }
                if (command.kind == Command::serverMute)
                    hubEvent("voiceServerMuteToggled",
                             {QJsonObject{{"channelId", channel}, {"mute", mute}}});
                else
                    hubEvent("voiceParticipantMutedByAdmin",
                             {QJsonObject{
                                 {"channelId", channel}, {"targetUserId", "ME"}, {"mute", mute}}});
                break;
            }
            case Command::reconnecting:
                if (const auto live = liveRoom();
                    live && live->state == livekit::ConnectionState::Connected)
                    live->emitReconnecting();
                break;
            case Command::reconnected:
                if (const auto live = liveRoom();
                    live && live->state == livekit::ConnectionState::Reconnecting)
                    live->emitReconnected();
                break;
            case Command::roomGivesUp:
                if (const auto live = liveRoom();
                    live && live->state != livekit::ConnectionState::Disconnected &&
                    live->state != livekit::ConnectionState::Connecting) {
                    if (inSession()) {
                        m.channel.reset();
                        m.serverMuted = false;
                    }
                    live->emitDisconnected();
                }
                break;
            case Command::remoteJoins:
                if (const auto live = liveRoom();
                    live && live->state == livekit::ConnectionState::Connected &&
                    !live->remote(roomIdentity(command.arg)))
                    live->emitParticipantConnected(live->addRemote(roomIdentity(command.arg)));
                break;
            case Command::remoteLeaves:
                if (const auto live = liveRoom()) {
                    if (const auto who = live->remote(roomIdentity(command.arg))) {
                        live->remotes.removeAll(who);
                        live->emitParticipantDisconnected(who);
                    }
                }
                break;
            case Command::hubStateUpdated:
                hubEvent("voiceStateUpdated",
                         {stateJson(hubSpelling(command.arg),
                                    m.channel.value_or(QStringLiteral("c1")))});
                break;
            case Command::hubStateRemoved:
                hubEvent("voiceStateRemoved",
                         {QJsonObject{{"channelId", m.channel.value_or(QStringLiteral("c1"))},
                                      {"userId", hubSpelling(command.arg)}}});
                break;
            case Command::kicked: {
                const QString channel = m.channel.value_or(QStringLiteral("c1"));
                if (m.channel && inSession()) {
                    m.channel.reset();
                    m.serverMuted = false;
                }
                hubEvent("voiceKickedFromChannel", {channel});
                break;
            }
            case Command::mediaServerMutes: {
                const auto live = liveRoom();
                if (!live || !live->local || !live->local->publication(TrackSource::Microphone))
                    break;
                const bool mute = command.arg % 2 == 1;
                // The user is muted from then on; a lift leaves that to the user.
                if (mute) m.muted = true;
                live->emitLocalTrackMuted(TrackSource::Microphone, mute);
                break;
            }
            case Command::holdConnect:
                holdNextConnect = true;
                break;
            case Command::releaseConnect:
                for (const auto& each : media.roomFactory->rooms) each->connectScript.release();
                break;
            case Command::slowLeave:
                if (const auto live = liveRoom()) live->disconnectHangs = true;
                break;
            case Command::timePasses:
                clock.advance(std::chrono::milliseconds(500));
                break;
            case Command::kinds:
                break;
        }
        drain();
    }

    // A room asked to disconnect that does not answer: abandoned once its limits pass.
    bool beingEnded(const fakemedia::FakeRoom& each) const {
        return each.disconnectHangs && !each.disposed &&
               media.log->count(each.prefix + QStringLiteral(".disconnect")) > 0;
    }

    // Whether any microphone switch still waits for the media layer.
    bool microphoneBusy() const {
        for (const auto& each : media.roomFactory->rooms) {
            if (each->local &&
                (each->local->microphoneScript.waiting() > 0 || each->local->publishingMicrophone))
                return true;
        }
        return false;
    }
};

// Checks what must hold after every step; RC_ASSERT ends the case with its text.
void checkInvariants(const Session& s) {
    const VoiceProvider& voice = *s.voice;
    RC_ASSERT(voice.isMuted() == s.model.muted);
    RC_ASSERT(voice.isDeafened() == s.model.deafened);
    RC_ASSERT(voice.isServerMuted() == s.model.serverMuted);
    RC_ASSERT(!(voice.isConnected() && voice.isConnecting()));
    RC_ASSERT(voice.currentChannelId() == s.model.channel);
    RC_ASSERT(!voice.isReconnecting() || voice.isConnected() || voice.isConnecting());

    // Only the session's own room may be up; every other one has been ended.
    const auto live = s.liveRoom();
    for (const auto& each : s.media.roomFactory->rooms) {
        // A room whose connection is still held is ended once it answers, one that does not
        // answer its disconnection once its limits pass.
        if (each != live && each->connectScript.waiting() == 0 && !s.beingEnded(*each))
            RC_ASSERT(each->disposed);
    }

    // The microphone sends only while the user's state says so; once nothing waits for the
    // media layer, it sends whenever the state says so.
    const bool wanted = !voice.isMuted() && !voice.isDeafened() && !voice.isServerMuted();
    if (!s.microphoneBusy()) {
        for (const auto& each : s.media.roomFactory->rooms) {
            const auto mic =
                each->local ? each->local->publication(TrackSource::Microphone) : nullptr;
            const bool sending = mic && !mic->isMuted() && !each->disposed && !s.beingEnded(*each);
            RC_ASSERT(!sending || (each == live && wanted));
        }
        if (live && live->local && voice.isConnected()) {
            const auto mic = live->local->publication(TrackSource::Microphone);
            RC_ASSERT((mic && !mic->isMuted()) == wanted);
        }
    }

    // Nobody twice (by the identity rule), the user once while in a channel, nobody after.
    const QList<VoiceStateDto>& people = voice.participants();
    if (!voice.currentChannelId()) {
        RC_ASSERT(people.isEmpty());
        return;
    }
    int own = 0;
    for (int i = 0; i < people.size(); ++i) {
        own += ids::equalsIgnoreCase(people[i].userId, QStringLiteral("me"));
        for (int j = i + 1; j < people.size(); ++j)
            RC_ASSERT(!VoiceProvider::_matchesIdentity(people[i].userId, people[j].userId));
    }
    RC_ASSERT(own == 1);
    // Whoever the room lists is in the holder's list, from the moment the room's events count.
    if (live && live->liveListeners() > 0) {
        for (const auto& remote : live->remotes) {
            bool listed = false;
            for (const VoiceStateDto& entry : people)
                listed =
                    listed || VoiceProvider::_matchesIdentity(remote->identity(), entry.userId);
            RC_ASSERT(listed);
        }
    }
}

// The hub's last voice call: "JoinVoiceChannel <channel>", "LeaveVoiceChannel" or nothing.
QString lastVoiceCall(const Session& s) {
    const QStringList calls =
        s.media.log->filtered({"hub JoinVoiceChannel", "hub LeaveVoiceChannel"});
    return calls.isEmpty() ? QString() : calls.last().mid(4);
}

// Once a join has reached the hub, the hub has the user in the holder's channel.
void checkHub(const Session& s) {
    const VoiceProvider& voice = *s.voice;
    if (!voice.isConnected()) return;
    RC_ASSERT(lastVoiceCall(s) == QStringLiteral("JoinVoiceChannel ") + *voice.currentChannelId());
    RC_ASSERT(s.signalR->lastVoiceChannelId() == voice.currentChannelId());
}

void runCommands(const std::vector<Command>& commands) {
    Session s;
    for (const Command& command : commands) {
        s.apply(command);
        checkInvariants(s);
        checkHub(s);
    }
    // Whatever was held comes through, and the state it ends in holds too.
    s.releaseEverything();
    checkInvariants(s);
    checkHub(s);
    // Every join ends: connected, failed or left, and a user out of voice is out on the hub.
    RC_ASSERT(!s.voice->isConnecting());
    if (!s.voice->isConnected()) {
        const QString last = lastVoiceCall(s);
        RC_ASSERT(last.isEmpty() || last == QStringLiteral("LeaveVoiceChannel"));
        RC_ASSERT(!s.signalR->lastVoiceChannelId());
    }
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<Command>)

class TestVoiceProperties : public QObject {
    Q_OBJECT
  private slots:
    void interleavingsKeepTheMicrophoneWithTheUser() {
        QVERIFY(commandsHold("voice holder interleavings",
                             rc::gen::construct<Command>(anyOf(int(Command::kinds)), anyOf(4)),
                             runCommands, 100, 40));
    }

    // What the property found with a guard of the holder taken out, kept as it was shrunk.
    void fixedCases_data() {
        QTest::addColumn<std::vector<Command>>("commands");
        // Without the second look at the flags once a held publish ends, the microphone
        // went live although the user had muted meanwhile.
        QTest::newRow("mute while the join's publish is held")
            << std::vector<Command>{{Command::toggleDeafen, 0},
                                    {Command::holdMicrophone, 0},
                                    {Command::toggleDeafen, 0},
                                    {Command::join, 0},
                                    {Command::toggleMute, 0}};
        // Without the choice made while deafened being remembered, undeafening undid it.
        QTest::newRow("mute twice while deafened")
            << std::vector<Command>{{Command::toggleDeafen, 0},
                                    {Command::toggleMute, 0},
                                    {Command::toggleMute, 0},
                                    {Command::toggleDeafen, 0}};
        // Kept whatever the generator draws: undeafening under a server mute.
        QTest::newRow("server mute while deafened")
            << std::vector<Command>{{Command::join, 0},
                                    {Command::toggleDeafen, 0},
                                    {Command::serverMute, 1},
                                    {Command::toggleDeafen, 0}};
        // The room's link restored while the join waited for its publish ended the join.
        QTest::newRow("reconnect while the join's publish is held")
            << std::vector<Command>{{Command::holdMicrophone, 0},
                                    {Command::join, 0},
                                    {Command::reconnecting, 0},
                                    {Command::reconnected, 0},
                                    {Command::releaseMicrophone, 0}};
        // A join during a leave that waits for its room: the old leave reached the hub after
        // the new join and took the user out of the new channel.
        QTest::newRow("join while a slow leave ends its room") << std::vector<Command>{
            {Command::join, 0}, {Command::slowLeave, 0},  {Command::leave, 0},
            {Command::join, 1}, {Command::timePasses, 0}, {Command::timePasses, 0}};
        // A join superseding a switch that waits for a slow leave: its own leave must reach the
        // hub after the slow one, and the last join after both.
        QTest::newRow("a second switch while the first waits for a slow leave")
            << std::vector<Command>{{Command::join, 0},       {Command::slowLeave, 0},
                                    {Command::join, 1},       {Command::join, 0},
                                    {Command::timePasses, 0}, {Command::timePasses, 0}};
    }
    void fixedCases() {
        QFETCH(std::vector<Command>, commands);
        QVERIFY(propertyHolds(
            "fixed case", [commands] { runCommands(commands); }, 1));
    }
};

DUNAP_TEST_MAIN(TestVoiceProperties)
#include "tst_voice_properties.moc"

/*
 * Qt Test cases for the shell's panes: the side rail, the channel sidebar, the community chat view
 * and the member list, each placed on its own in the fixture's window. The `Panes` fixture
 * connects the hub client, loads the server list and waits for a current server; `place` then
 * builds a pane from the scope, shows it and settles. Tests drive the panes through fake hub
 * events (`emitEvent`), provider calls, changes to the fake backend's model and synthetic mouse
 * input. They then check rendered specs, object names, geometry or open dialogs. `init` puts the
 * layout direction back to left-to-right before every test, since several tests change it
 * application-wide.
 */
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "core/utils/outside_text.h"
#include "core/widgets/dunap_dialog.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_popup_menu.h"
#include "features/chat/screens/chat_feed.h"
#include "features/chat/screens/composer_text_field.h"
#include "features/chat/screens/message_input_bar.h"
#include "features/chat/state/chat_provider.h"
#include "features/direct_messages/state/direct_message_provider.h"
#include "features/shell/screens/channel_sidebar.h"
#include "features/shell/screens/community_chat_view.h"
#include "features/shell/screens/member_list_panel.h"
#include "features/shell/screens/member_list_view.h"
#include "features/shell/screens/side_rail.h"
#include "features/user/screens/user_control_panel.h"
#include "features/voice/state/voice_provider.h"
#include "shell_fixture.h"
#include "support/animations.h"
#include "support/ink.h"

namespace {
using Statuses = QHash<QString, QString>;

// Builds a voice state for one user in one channel. The username falls back to the user id when no
// name is given, so `state("u1", "c1")` yields username "u1".
VoiceStateDto state(const QString& userId, const QString& channelId, const QString& name = {}) {
    VoiceStateDto s;
    s.userId = userId;
    s.username = name.isEmpty() ? userId : name;
    s.channelId = channelId;
    return s;
}

// Flattens states to "id=name" strings so a merge result, including its order, compares as one
// QStringList. For example, `state("u1", "c1", "ONE")` becomes "u1=ONE".
QStringList usersOf(const QList<VoiceStateDto>& states) {
    QStringList users;
    for (const VoiceStateDto& s : states) users << s.userId + u'=' + s.username;
    return users;
}

// The JSON shape the voice hub events carry. Username equals the user id and mute and deafen are
// always false, so only `speaking` varies between calls.
QJsonObject stateJson(const QString& serverId, const QString& channelId, const QString& userId,
                      bool speaking = false) {
    return {{"userId", userId},       {"username", userId}, {"serverId", serverId},
            {"channelId", channelId}, {"isMuted", false},   {"isDeafened", false},
            {"isSpeaking", speaking}};
}

// Dialogs the placeholders opened, by the component they stand for.
int openDialogs(const QString& name) {
    // Counts only visible top-level widgets with that object name, so a dialog that has been
    // hidden but not yet deleted no longer counts.
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible()) ++n;
    return n;
}

// Shown within `view`: parts a layout does not use are hidden, not absent.
bool shown(const QWidget* view, const char* name) {
    // findChild searches all descendants. isVisibleTo judges visibility relative to `view`, so the
    // check does not depend on whether `view` itself is on screen. A missing child counts as not
    // shown.
    const auto* w = view->findChild<QWidget*>(QLatin1String(name));
    return w && w->isVisibleTo(view);
}

// Exact, case-sensitive name match over the current server's channels; the first match wins. Gives
// nullopt when no server is current or no channel has that name.
std::optional<ServerChannelDto> channelNamed(ServerProvider& servers, const QString& name) {
    const ServerDetailPtr& d = servers.currentServer();
    if (!d) return std::nullopt;
    for (const ServerChannelDto& c : d->channels)
        if (c.name == name) return c;
    return std::nullopt;
}

// Shell pieces placed on their own in the fixture's window, over a loaded community.
struct Panes : ShellFixture {
    // Each setup step runs to completion through runTask before the wait for a server. A failing
    // QVERIFY here returns from the constructor and marks the test failed.
    Panes() {
        runTask(scope->signalRService().connect());
        runTask(scope->serverProvider().loadServers());
        QVERIFY(waitForServer());
    }
    ServerProvider& servers() { return scope->serverProvider(); }
    // Extra arguments go between the scope and the parent window, so `place<SideRail>(70, 600,
    // kind, fn)` constructs `SideRail(*scope, kind, fn, window)`. The window parents the widget
    // and so deletes it with the fixture.
    template <typename W, typename... Args>
    W* place(int width, int height, Args&&... args) {
        auto* w = new W(*scope, std::forward<Args>(args)..., window.get());
        w->setGeometry(0, 0, width, height);
        w->show();
        // Settling before returning lets callers inspect the pane after it has been shown and laid
        // out.
        settle();
        return w;
    }
    // Selects a server and settles, so later checks see the rows and details of the newly selected
    // server.
    void select(const QString& serverId) {
        runTask(servers().selectServer(serverId));
        settle();
    }
    // Dereferences the lookup directly, so the name must exist in the current server's channels.
    QString id(const QString& channelName) { return channelNamed(servers(), channelName)->id; }
};
}  // namespace

class TestShellPanes : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { ShellFixture::prepareApplication(); }
    // The layout direction is application-wide and some tests set right-to-left, so it is reset
    // here to keep later tests independent.
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }
    void cleanup() { ShellFixture::closeDialogs(); }

    // --- side rail ---

    void railBadgeText_data() {
        // The rail's badge caps at 99: counts up to 99 print as they are, 100 and above print as
        // "99+".
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("99") << 99 << "99";
        QTest::newRow("100") << 100 << "99+";
        QTest::newRow("250") << 250 << "99+";
        QTest::newRow("1") << 1 << "1";
    }
    void railBadgeText() {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(SideRail::badgeText(count), text);
    }

    // The expected index is the sum of the name's UTF-16 code units modulo 6. For "ab" that is 97
    // + 98 = 195, and 195 mod 6 = 3. An empty name gives the letter "S" and index 0, and a
    // lowercase first letter comes back uppercased.
    void railLetterAndGradient_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letter");
        QTest::addColumn<int>("index");
        QTest::newRow("empty") << ""
                               << "S" << 0;
        QTest::newRow("ab: 195 mod 6") << "ab"
                                       << "A" << 3;
        QTest::newRow("lower first letter") << "zeta"
                                            << "Z" << (122 + 101 + 116 + 97) % 6;
        // The whole emoji, not half of its surrogate pair; the sum counts both halves.
        const QString emoji = QString::fromUtf8("🚀 Rockets");
        // Iterating a QString yields UTF-16 units, so a character outside the basic plane adds
        // both surrogate halves to the sum, matching what gradientIndex is expected to count.
        int sum = 0;
        for (QChar c : emoji) sum += c.unicode();
        QTest::newRow("emoji first") << emoji << QString::fromUtf8("🚀") << sum % 6;
        // A flag is two characters of its own, each a surrogate pair, so the expected letter is
        // the whole four-unit sequence rather than only its first character.
        const QString flag = QString::fromUtf8("🇮🇷 Tehran");
        sum = 0;
        for (QChar c : flag) sum += c.unicode();
        QTest::newRow("flag first") << flag << QString::fromUtf8("🇮🇷") << sum % 6;
    }
    void railLetterAndGradient() {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        QFETCH(int, index);
        QCOMPARE(SideRail::initialLetter(name), letter);
        QCOMPARE(SideRail::gradientIndex(name), index);
    }

    // Ids are matched after trimming and ignoring case: " Conv-A " finds "conv-a". Counts for
    // conversations not in the list are ignored, so the total is 2 + 3 = 5, and an empty list
    // totals 0.
    void railDirectMessageTotal() {
        QList<DirectConversationSummaryDto> conversations(2);
        conversations[0].id = QStringLiteral(" Conv-A ");
        conversations[1].id = QStringLiteral("conv-b");
        const QHash<QString, int> counts{{"conv-a", 2}, {"conv-b", 3}, {"not-listed", 40}};
        QCOMPARE(SideRail::directMessageTotal(conversations, counts), 5);
        QCOMPARE(SideRail::directMessageTotal({}, counts), 0);
    }

    void railEntriesFollowTheHolder() {
        Panes f;
        auto* rail =
            f.place<SideRail>(70, 600, AppViewKind::community, std::function<void(AppViewKind)>());
        // Rail entries are found by "rail_server_" plus the server id. Atlas starts out selected
        // and Borealis not.
        auto* atlas = rail->findChild<RailItem*>("rail_server_" + f.atlas->id);
        auto* borealis = rail->findChild<RailItem*>("rail_server_" + f.borealis->id);
        QVERIFY(atlas && borealis);
        QVERIFY(atlas->spec().isSelected);
        QVERIFY(!borealis->spec().isSelected);
        QCOMPARE(atlas->spec().label, QString("Atlas"));

        // Unread counts show for the selected server only.
        f.servers().incrementUnread(f.id("design"));
        f.settle();
        QCOMPARE(atlas->spec().badgeCount, 1);
        QCOMPARE(borealis->spec().badgeCount, 0);

        // Muted: the mark instead of the badge, and the tooltip says so.
        runTask(f.servers().toggleServerMute(f.atlas->id));
        f.settle();
        QVERIFY(atlas->spec().isMuted);
        QCOMPARE(atlas->spec().badgeCount, 0);
        QCOMPARE(atlas->spec().label, QString("Atlas (Server muted)"));

        // In the direct-message view no server is selected, though one is current.
        rail->setViewKind(AppViewKind::directMessages);
        f.settle();
        QVERIFY(!atlas->spec().isSelected);
        QVERIFY(rail->findChild<RailItem*>("rail_direct_messages")->spec().isSelected);
        QVERIFY(f.servers().currentServer());
    }

    void railClicks() {
        Panes f;
        // Records every view kind the rail passes to its switch callback, in order.
        QList<AppViewKind> switches;
        auto* rail = f.place<SideRail>(
            70, 600, AppViewKind::community,
            std::function<void(AppViewKind)>([&](AppViewKind k) { switches << k; }));
        auto* atlas = rail->findChild<RailItem*>("rail_server_" + f.atlas->id);
        const QString detailRoute = "/api/servers/" + f.atlas->id;
        // Baseline count of detail fetches, so the check below looks for exactly one more request
        // rather than an absolute number.
        const int before = f.server.requestCount("GET", detailRoute);
        // The selected server again: its detail is fetched again.
        QTest::mouseClick(atlas, Qt::LeftButton);
        // The fetch is asynchronous, so QTRY_COMPARE polls until the request arrives. The click
        // also reports the community view once.
        QTRY_COMPARE(f.server.requestCount("GET", detailRoute), before + 1);
        QCOMPARE(switches, QList<AppViewKind>{AppViewKind::community});

        // The direct-messages entry only switches the view.
        f.server.clearRequests();
        QTest::mouseClick(rail->findChild<RailItem*>("rail_direct_messages"), Qt::LeftButton);
        f.settle();
        QCOMPARE(switches.last(), AppViewKind::directMessages);
        QCOMPARE(f.server.requests().size(), 0);

        // The menu gets the selected server's detail only for that server.
        QVERIFY(SideRail::menuDetailFor(f.servers().currentServer(), f.atlas->id) ==
                f.servers().currentServer());
        QVERIFY(!SideRail::menuDetailFor(f.servers().currentServer(), f.borealis->id));
        QVERIFY(!SideRail::menuDetailFor(nullptr, f.atlas->id));
        // A right click on the unselected Borealis entry opens one popup menu and leaves Atlas as
        // the current server.
        QTest::mouseClick(rail->findChild<RailItem*>("rail_server_" + f.borealis->id),
                          Qt::RightButton);
        QTRY_COMPARE(openDialogs("DunapPopupMenu"), 1);
        QCOMPARE(f.servers().currentServer()->server.id, f.atlas->id);  // not selected
    }

    // --- channel sidebar ---

    void voiceParticipantMerge_data() {
        QTest::addColumn<QList<VoiceStateDto>>("serverStates");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QList<VoiceStateDto>>("session");
        QTest::addColumn<QStringList>("expected");
        // U1 and u2 sit in channel c1 under ids of different case, and u3 sits in c2. The tested
        // channel is "c1", so channel ids match ignoring case and u3 is left out.
        const QList<VoiceStateDto> states{state("U1", "c1", "one"), state("u2", "C1", "two"),
                                          state("u3", "c2", "three")};
        QTest::newRow("this channel ignoring case")
            << states << false << QList<VoiceStateDto>{} << QStringList{"U1=one", "u2=two"};
        QTest::newRow("session ignored while not connected")
            << states << false << QList<VoiceStateDto>{state("u9", "c1", "nine")}
            << QStringList{"U1=one", "u2=two"};
        // While connected, a session entry whose user is already listed takes that entry's place
        // with the session's id and name: "U1=one" becomes "u1=ONE", so user ids also match
        // ignoring case. Session users not yet listed (u9) go after the server's entries.
        QTest::newRow("connected: the session's values in the state's place, newcomers after")
            << states << true
            << QList<VoiceStateDto>{state("u9", "c1", "nine"), state("u1", "c1", "ONE")}
            << QStringList{"u1=ONE", "u2=two", "u9=nine"};
        // Two states for u1: the later one's values land in the position of the first, before u2.
        QTest::newRow("a later state of a user replaces the earlier in place")
            << QList<VoiceStateDto>{state("u1", "c1", "old"), state("u2", "c1", "two"),
                                    state("u1", "c1", "new")}
            << false << QList<VoiceStateDto>{} << QStringList{"u1=new", "u2=two"};
    }
    void voiceParticipantMerge() {
        QFETCH(QList<VoiceStateDto>, serverStates);
        QFETCH(bool, connected);
        QFETCH(QList<VoiceStateDto>, session);
        QFETCH(QStringList, expected);
        ServerDetailDto detail;
        detail.voiceStates = serverStates;
        // Only the channel's id is set; the merge reads nothing else of the channel here.
        ServerChannelDto channel;
        channel.id = QStringLiteral("c1");
        QCOMPARE(usersOf(ChannelSidebar::voiceParticipants(detail, channel, connected, session)),
                 expected);
    }

    void participantChip_data() {
        QTest::addColumn<int>("people");
        QTest::addColumn<int>("lines");
        QTest::addColumn<QString>("chip");
        // Up to five participants are listed in full. Past five, four lines show and the chip
        // counts the rest (people minus four): 6 gives "+2 more" and 9 gives "+5 more".
        QTest::newRow("5: all") << 5 << 5 << QString();
        QTest::newRow("6: four and +2") << 6 << 4 << "+2 more";
        QTest::newRow("9: four and +5") << 9 << 4 << "+5 more";
    }
    void participantChip() {
        QFETCH(int, people);
        QFETCH(int, lines);
        QFETCH(QString, chip);
        Panes f;
        auto* sidebar = f.place<ChannelSidebar>(260, 700);
        const QString lounge = f.id("General");
        QJsonArray states;
        // All participants go into the General voice channel, each with a distinct user id
        // ("user0", "user1", …).
        for (int i = 0; i < people; ++i)
            states << stateJson(f.atlas->id, lounge, QStringLiteral("user%1").arg(i));
        // voiceStatesSynced carries a server id and its full list of states. The sidebar's
        // participant lines follow asynchronously, hence the QTRY below.
        f.hub()->emitEvent("voiceStatesSynced",
                           {QJsonObject{{"serverId", f.atlas->id}, {"states", states}}});
        QTRY_COMPARE(sidebar->findChildren<VoiceParticipantLine*>().size(), lines);
        auto* button = sidebar->findChild<QPushButton*>("voice_more_participants_" + lounge);
        // The chip exists exactly when the row expects one; with five or fewer participants the
        // test ends here.
        QCOMPARE(button != nullptr, !chip.isEmpty());
        if (!button) return;
        QCOMPARE(button->text(), chip);
        // The chip opens the voice view and joins nothing.
        button->click();
        // After the click, General is the active channel while voice is neither connecting nor
        // connected, so the chip only opens the channel's view.
        QCOMPARE(f.servers().activeChannelId(), std::optional<QString>(lounge));
        QVERIFY(!f.scope->voiceProvider().isConnecting() &&
                !f.scope->voiceProvider().isConnected());
    }

    void aSpeakingChangeUpdatesTheLineWithoutARebuild() {
        Panes f;
        auto* sidebar = f.place<ChannelSidebar>(260, 700);
        const QString lounge = f.id("General");
        f.hub()->emitEvent(
            "voiceStatesSynced",
            {QJsonObject{{"serverId", f.atlas->id},
                         {"states", QJsonArray{stateJson(f.atlas->id, lounge, "u1"),
                                               stateJson(f.atlas->id, lounge, "u2")}}}});
        QTRY_COMPARE(sidebar->findChildren<VoiceParticipantLine*>().size(), 2);
        // Baseline of full rebuilds and the current line for u2. Both must be unchanged after the
        // speaking updates below.
        const int rebuilds = sidebar->rebuildCount();
        auto* line = sidebar->findChild<VoiceParticipantLine*>("voice_participant_u2");
        // Three updates that end on speaking, so the line must reflect the last one. Its identity
        // is checked afterwards, so an update must not replace the widget.
        for (bool speaking : {true, false, true})
            f.hub()->emitEvent("voiceStateUpdated",
                               {stateJson(f.atlas->id, lounge, "u2", speaking)});
        QTRY_VERIFY(line->state().isSpeaking);
        QCOMPARE(sidebar->rebuildCount(), rebuilds);
        QCOMPARE(sidebar->findChild<VoiceParticipantLine*>("voice_participant_u2"), line);
    }

    // A press held on the column (a "+" button, a participant line) while someone joins or
    // leaves another voice channel: its release still does what the press began.
    void aHeldPressSurvivesAJoinElsewhere_data() {
        // Each row pairs the object name of the pressed widget with the object name of the dialog
        // its click should open.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("opens");
        QTest::newRow("+ button") << "create_channel_button"
                                  << "CreateChannelDialog";
        QTest::newRow("participant line") << "voice_participant_u1"
                                          << "participant_action_dialog";
    }
    void aHeldPressSurvivesAJoinElsewhere() {
        QFETCH(QString, target);
        QFETCH(QString, opens);
        Panes f;
        auto* sidebar = f.place<ChannelSidebar>(260, 700);
        const QString lounge = f.id("General");
        const QString studio = f.id("Studio");
        f.hub()->emitEvent(
            "voiceStatesSynced",
            {QJsonObject{{"serverId", f.atlas->id},
                         {"states", QJsonArray{stateJson(f.atlas->id, lounge, "u1"),
                                               stateJson(f.atlas->id, studio, "u2")}}}});
        QTRY_VERIFY(sidebar->findChild<VoiceParticipantLine*>("voice_participant_u1"));
        // A QPointer becomes null if the widget is deleted, so `QVERIFY(held)` after the join and
        // leave shows that the pressed widget survived any change to the column.
        QPointer<QWidget> held = sidebar->findChild<QWidget*>(target);
        QVERIFY(held);
        const QPoint centre = held->rect().center();
        // Press and release both happen at the widget's centre, so only the intervening hub events
        // can stop the click from completing.
        QTest::mousePress(held, Qt::LeftButton, {}, centre);
        // u3 joins Studio, then u2 leaves it.
        f.hub()->emitEvent("voiceStateUpdated", {stateJson(f.atlas->id, studio, "u3")});
        QTRY_VERIFY(sidebar->findChild<VoiceParticipantLine*>("voice_participant_u3"));
        f.hub()->emitEvent(
            "voiceStateRemoved",
            {QJsonObject{{"serverId", f.atlas->id}, {"channelId", studio}, {"userId", "u2"}}});
        QTRY_VERIFY(!sidebar->findChild<VoiceParticipantLine*>("voice_participant_u2"));
        QVERIFY(held);
        // The widget found under that name is still the same object, not a rebuilt one with the
        // same name.
        QCOMPARE(sidebar->findChild<QWidget*>(target), held.data());
        QTest::mouseRelease(held, Qt::LeftButton, {}, centre);
        QTRY_COMPARE(openDialogs(opens), 1);
    }

    void aServerSwitchShowsTheOtherServersRows() {
        Panes f;
        auto* sidebar = f.place<ChannelSidebar>(260, 700);
        // The rows top to bottom, each as its name and channel, against the holder's lists.
        auto shown = [&] {
            QList<ChannelTile*> tiles = sidebar->findChildren<ChannelTile*>();
            std::sort(tiles.begin(), tiles.end(),
                      [](ChannelTile* a, ChannelTile* b) { return a->y() < b->y(); });
            QStringList rows;
            for (ChannelTile* t : tiles)
                if (t->isVisible())
                    rows << t->objectName() + u'=' + t->spec().channel.id + u'=' + t->spec().name;
            return rows;
        };
        // The expected order is every text channel, then every voice channel, as the server
        // provider lists them.
        auto expected = [&] {
            QStringList rows;
            for (const auto& c : f.servers().textChannels() + f.servers().voiceChannels())
                rows << "channel_tile_" + c.id + u'=' + c.id + u'=' + c.name;
            return rows;
        };
        QCOMPARE(shown().size(), 4);
        QCOMPARE(shown(), expected());
        // A press begun on a row that meanwhile shows another server's channel taps nothing.
        auto* design = sidebar->findChild<ChannelTile*>("channel_tile_" + f.id("design"));
        // A press on Atlas's design tile, then a switch to Borealis. The same tile object stays
        // among the sidebar's children, and its release must neither change the active channel nor
        // join voice.
        QTest::mousePress(design, Qt::LeftButton);
        f.select(f.borealis->id);
        QCOMPARE(shown().size(), 2);
        QCOMPARE(shown(), expected());
        QVERIFY(sidebar->findChildren<ChannelTile*>().contains(design));
        const auto active = f.servers().activeChannelId();
        QTest::mouseRelease(design, Qt::LeftButton);
        f.settle();
        QCOMPARE(f.servers().activeChannelId(), active);
        QVERIFY(!f.scope->voiceProvider().isConnecting() &&
                !f.scope->voiceProvider().isConnected());
        // Back on Atlas the rows match again, and the design tile's selection follows whether
        // design is the active channel.
        f.select(f.atlas->id);
        QCOMPARE(shown(), expected());
        QCOMPARE(
            sidebar->findChild<ChannelTile*>("channel_tile_" + f.id("design"))->spec().isSelected,
            f.servers().activeChannelId() == f.id("design"));
    }

    void channelSelection() {
        Panes f;
        auto* sidebar = f.place<ChannelSidebar>(260, 700);
        const QString design = f.id("design");
        const QString studio = f.id("Studio");
        auto tile = [&](const QString& id) {
            return sidebar->findChild<ChannelTile*>("channel_tile_" + id);
        };
        // Text channels by the exact id.
        f.servers().selectChannel(design.toUpper());
        f.settle();
        QVERIFY(!tile(design)->spec().isSelected);
        f.servers().selectChannel(design);
        f.settle();
        QVERIFY(tile(design)->spec().isSelected);
        // Voice channels ignoring case.
        f.servers().selectChannel(studio.toUpper());
        f.settle();
        QVERIFY(tile(studio)->spec().isSelected);
        QVERIFY(!tile(studio)->spec().isConnected);

        // Clicking a voice channel joins it; connected, it stays selected with a text channel
        // active, and a second click does not join again.
        QTest::mouseClick(tile(studio), Qt::LeftButton);
        QTRY_VERIFY(f.scope->voiceProvider().isConnected());
        f.servers().selectChannel(design);
        f.settle();
        QVERIFY(tile(studio)->spec().isSelected);
        QVERIFY(tile(studio)->spec().isConnected);
        // Rooms created by the fake media factory so far. The second click on the joined channel
        // must create none and only make that channel active.
        const int rooms = int(f.media.roomFactory->rooms.size());
        QTest::mouseClick(tile(studio), Qt::LeftButton);
        f.settle();
        QCOMPARE(int(f.media.roomFactory->rooms.size()), rooms);
        QCOMPARE(f.servers().activeChannelId(), std::optional<QString>(studio));
        // Leaves the call before the fixture goes away.
        runTask(f.scope->voiceProvider().leaveVoice(false));
    }

    // A click on another voice channel while in a call moves the call and its view there,
    // whether the old call's view or a text channel was shown.
    void switchingVoiceChannelsShowsTheNewCall_data() {
        QTest::addColumn<bool>("fromText");
        QTest::newRow("from the call's view") << false;
        QTest::newRow("from a text channel") << true;
    }
    void switchingVoiceChannelsShowsTheNewCall() {
        QFETCH(bool, fromText);
        Panes f;
        auto* sidebar = f.place<ChannelSidebar>(260, 700);
        const QString lounge = f.id("General");
        const QString studio = f.id("Studio");
        auto tile = [&](const QString& id) {
            return sidebar->findChild<ChannelTile*>("channel_tile_" + id);
        };
        VoiceProvider& voice = f.scope->voiceProvider();
        // Joins General first and confirms the call is there before switching.
        QTest::mouseClick(tile(lounge), Qt::LeftButton);
        QTRY_VERIFY(voice.isConnected());
        QCOMPARE(voice.currentChannelId(), std::optional<QString>(lounge));
        if (fromText) {
            f.servers().selectChannel(f.id("design"));
            f.settle();
        }
        // The click on Studio must end with the call connected there, with a LeaveVoiceChannel
        // invocation for the old call seen by the fake hub.
        QTest::mouseClick(tile(studio), Qt::LeftButton);
        QTRY_VERIFY(voice.isConnected() &&
                    voice.currentChannelId() == std::optional<QString>(studio));
        // The old channel's leave has reached the hub.
        QTRY_VERIFY(f.hub()->invokedMethods().contains("LeaveVoiceChannel"));
        f.settle();
        // Studio is then both the active channel and the only selected voice tile, whether the
        // view came from the old call or a text channel.
        QCOMPARE(f.servers().activeChannelId(), std::optional<QString>(studio));
        QVERIFY(tile(studio)->spec().isSelected);
        QVERIFY(!tile(lounge)->spec().isSelected);
        runTask(voice.leaveVoice(false));
    }

    void rightsDecideTheButtonsAndTheMenu() {
        Panes f;
        auto* sidebar = f.place<ChannelSidebar>(260, 700);
        // The owner: "+" on both groups, and both menu entries.
        QCOMPARE(sidebar->findChildren<QAbstractButton*>("create_channel_button").size(), 2);
        QTest::mouseClick(sidebar->findChild<QWidget*>("channel_sidebar_header"), Qt::LeftButton);
        f.settle();
        QVERIFY(f.window->findChild<QWidget*>("server_menu_invite"));
        QVERIFY(f.window->findChild<QWidget*>("server_menu_settings"));
        // Deleting the sheet keeps the later findChild checks from finding this one.
        delete f.window->findChild<QWidget*>("server_menu_sheet");

        // A plain member of Borealis: no "+", and no menu at all without the invite right.
        f.select(f.borealis->id);
        QCOMPARE(sidebar->findChildren<QAbstractButton*>("create_channel_button").size(), 0);
        QTest::mouseClick(sidebar->findChild<QWidget*>("channel_sidebar_header"), Qt::LeftButton);
        f.settle();
        // As a plain member of Borealis there are no "+" buttons, and the header click opens no
        // menu sheet at all.
        QVERIFY(!f.window->findChild<QWidget*>("server_menu_sheet"));

        // With the invite right the invite entry, and still no settings.
        FakeRole inviter;
        // A role carrying only the invite right, added to the fake Borealis and given to the test
        // user.
        inviter.id = FakeBackendModel::newId();
        inviter.name = "Inviter";
        inviter.permissions = FakeRights::inviteMembers;
        f.borealis->roles << inviter;
        f.borealis->member(f.userId)->roleIds << inviter.id;
        // Borealis is selected again after its fake roles changed. The header then offers the
        // invite entry but still not settings.
        f.select(f.borealis->id);
        QTest::mouseClick(sidebar->findChild<QWidget*>("channel_sidebar_header"), Qt::LeftButton);
        f.settle();
        QVERIFY(f.window->findChild<QWidget*>("server_menu_invite"));
        QVERIFY(!f.window->findChild<QWidget*>("server_menu_settings"));
    }

    // The server menu sheet's entries start on the reading side in both languages.
    void serverMenuEntriesStartOnTheReadingSide_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void serverMenuEntriesStartOnTheReadingSide() {
        QFETCH(QString, language);
        Panes f;
        f.setLanguage(language);
        const bool rtl = language == "fa";
        // The fixture's language and the application's layout direction are both set, so the sheet
        // is both translated and mirrored.
        QGuiApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        f.window->resize(500, 700);
        auto* sidebar = f.place<ChannelSidebar>(260, 700);
        QTest::mouseClick(sidebar->findChild<QWidget*>("channel_sidebar_header"), Qt::LeftButton);
        f.settle();
        auto* sheet = f.window->findChild<QWidget*>("server_menu_sheet");
        QVERIFY(sheet);
        // Animations are finished first, so the ink is measured at the sheet's final geometry.
        finishAnimations(sheet);
        f.settle();
        for (const char* name : {"server_menu_invite", "server_menu_settings"}) {
            auto* entry = f.window->findChild<QWidget*>(name);
            QVERIFY(entry);
            // inkSpan gives the horizontal extent of what the entry actually draws. In
            // right-to-left the drawn content must begin past the entry's middle; in left-to-right
            // it must end before the middle.
            const InkSpan ink = inkSpan(entry);
            QVERIFY2(!ink.isEmpty(), name);
            if (rtl)
                QVERIFY2(ink.left > entry->width() / 2, name);
            else
                QVERIFY2(ink.right < entry->width() / 2, name);
        }
        ScopeFixture::saveShot(f.window.get(), "server-menu-sheet-" + language);
        delete sheet;
    }

    void unreadBadgeIsExact() {
        Panes f;
        auto* sidebar = f.place<ChannelSidebar>(260, 700);
        const QString design = f.id("design");
        // Unlike the rail's badge, a channel tile keeps the exact count: 250 increments give 250,
        // not a capped text.
        for (int i = 0; i < 250; ++i) f.servers().incrementUnread(design);
        f.settle();
        auto* tile = sidebar->findChild<ChannelTile*>("channel_tile_" + design);
        QCOMPARE(tile->spec().unreadCount, 250);
        // Muting the channel sets its muted flag but leaves the unread count untouched.
        runTask(f.servers().toggleChannelMute(design));
        f.settle();
        QVERIFY(tile->spec().isMuted);
        QCOMPARE(tile->spec().unreadCount, 250);
    }

    void aHeldRightButtonOpensOneMenu() {
        Panes f;
        auto* sidebar = f.place<ChannelSidebar>(260, 700);
        auto* tile = sidebar->findChild<ChannelTile*>("channel_tile_" + f.id("design"));
        // Held past a long press's time, which is what is under test: still one menu.
        QTest::mousePress(tile, Qt::RightButton);
        // 700 ms of waiting exceeds the long-press time, so a right press held that long must
        // still open one menu, not one for the press and one for the hold.
        QTest::qWait(700);
        QTest::mouseRelease(tile, Qt::RightButton);
        f.settle();
        QCOMPARE(openDialogs("DunapPopupMenu"), 1);
        // Closing the dialogs brings the count back to 0, so the next count starts clean.
        ShellFixture::closeDialogs();
        QCOMPARE(openDialogs("DunapPopupMenu"), 0);
        // A long press with the primary button opens it once too, and selects nothing.
        const auto active = f.servers().activeChannelId();
        // Held until the long press opens the menu (the press's own timer), then let go.
        QTest::mousePress(tile, Qt::LeftButton);
        // QTRY waits for the press's own timer to open the menu. Neither the release afterwards
        // nor the long press itself may open a second menu or change the active channel.
        QTRY_COMPARE(openDialogs("DunapPopupMenu"), 1);
        QTest::mouseRelease(tile, Qt::LeftButton);
        f.settle();
        QCOMPARE(openDialogs("DunapPopupMenu"), 1);
        QCOMPARE(f.servers().activeChannelId(), active);
    }

    void withoutAServerOnlyTheUserBar() {
        // A plain ShellFixture, not Panes: the Panes constructor waits for a current server, and
        // here there is none.
        ShellFixture f;
        f.community().removeServer(f.atlas->id);
        f.community().removeServer(f.borealis->id);
        runTask(f.scope->serverProvider().loadServers());
        // Built by hand for the same reason. With no server the header is hidden, there is no
        // channel list widget at all, and only the user panel shows.
        auto* sidebar = new ChannelSidebar(*f.scope, f.window.get());
        sidebar->setGeometry(0, 0, 260, 700);
        sidebar->show();
        f.settle();
        QVERIFY(!f.scope->serverProvider().currentServer());
        QVERIFY(!sidebar->findChild<QWidget*>("channel_sidebar_header")->isVisible());
        QVERIFY(!sidebar->findChild<QWidget*>("channel_list"));
        QVERIFY(sidebar->findChild<UserControlPanel*>()->isVisible());
    }

    // --- community view ---

    void handOver_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("handed");
        // The hand-over runs when the shown text channel changes. A visit to a voice channel in
        // between does not count as a change, so returning to general hands nothing again.
        // General, design, general hands all three, and repeated selections of one channel hand it
        // once.
        QTest::newRow("A, voice, A")
            << QStringList{"general", "Studio", "general"} << QStringList{"general"};
        QTest::newRow("A, C, A") << QStringList{"general", "design", "general"}
                                 << QStringList{"general", "design", "general"};
        QTest::newRow("rebuilds in between")
            << QStringList{"general", "general", "general"} << QStringList{"general"};
    }
    void handOver() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, handed);
        Panes f;
        auto* view = new CommunityChatView(*f.scope, {}, true, f.window.get());
        QStringList seen;
        // The callback maps each handed id back to its channel name. An id not among the current
        // server's channels adds nothing.
        view->setHandOver([&](const QString& serverId, const QString& channelId) {
            QCOMPARE(serverId, f.atlas->id);
            for (const ServerChannelDto& c : f.servers().currentServer()->channels)
                if (c.id == channelId) seen << c.name;
        });
        view->show();
        // Each step selects the channel, asks the view to refresh, then settles, so repeated steps
        // on one channel amount to refreshes of an unchanged state.
        for (const QString& step : steps) {
            f.servers().selectChannel(f.id(step));
            view->refresh();
            f.settle();
        }
        QCOMPARE(seen, handed);
        // A new view state hands the shown channel over again.
        delete view;
        auto* again = new CommunityChatView(*f.scope, {}, true, f.window.get());
        QStringList second;
        again->setHandOver([&](const QString&, const QString& id) { second << id; });
        again->refresh();
        f.settle();
        QCOMPARE(second, QStringList{f.servers().activeChannelId().value_or(QString())});
    }

    void noServerNoHandOver() {
        ShellFixture f;
        f.community().removeServer(f.atlas->id);
        f.community().removeServer(f.borealis->id);
        runTask(f.scope->serverProvider().loadServers());
        auto* view = new CommunityChatView(*f.scope, {}, true, f.window.get());
        QStringList seen;
        view->setHandOver([&](const QString&, const QString& id) { seen << id; });
        view->show();
        view->refresh();
        f.settle();
        // Without a server the refresh hands nothing over.
        QVERIFY(seen.isEmpty());
        // The desktop pane: no header, only the hint.
        QVERIFY(!shown(view, "community_header"));
        QVERIFY(view->findChild<QLabel*>("community_select_channel"));
        delete view;
        // The narrow one names the app in its header.
        AppShell* shell = f.makeShell(700);
        auto* compact = shell->findChild<CommunityChatView*>();
        QTRY_VERIFY(compact->findChild<QLabel*>("community_title"));
        QCOMPARE(compact->findChild<QLabel*>("community_title")->text(), QString("Dunap"));
    }

    void composerOnlyWithTheRightToWrite() {
        Panes f;
        // A non-public channel added to Borealis, where the test user is a plain member.
        FakeChannel& news = f.community().addChannel(*f.borealis, "news", 1);
        news.isPublic = false;
        f.select(f.borealis->id);
        // Constructor arguments after the scope: an empty member-list toggle and `true`.
        auto* view = f.place<CommunityChatView>(800, 600, std::function<void()>(), true);
        f.servers().selectChannel(news.id);
        f.settle();
        // In the channel the user may not write to, the feed shows but there is no input bar. The
        // default channel gets one.
        QVERIFY(view->findChild<ChatFeed*>());
        QVERIFY(!view->findChild<MessageInputBar*>());
        f.servers().selectChannel(f.borealis->defaultChannelId);
        f.settle();
        auto* composer = view->findChild<MessageInputBar*>();
        QVERIFY(composer);
        // The bare name, isolated: its own marks stay at its own ends in either language.
        QCOMPARE(composer->textField()->placeholderText(),
                 "Message " + OutsideText::isolated("general"));
    }

    void headerRules() {
        Panes f;
        bool toggled = false;
        // `toggled` records that the header's members button ran the callback given here.
        auto* view = f.place<CommunityChatView>(
            900, 600, std::function<void()>([&] { toggled = true; }), true);
        // No topic: no divider and no topic.
        QVERIFY(!shown(view, "community_topic_divider"));
        f.servers().selectChannel(f.id("design"));
        f.settle();
        // fullText is the unelided topic, so the check holds however narrow the label gets.
        QCOMPARE(view->findChild<DunapElidedLabel*>("community_topic")->fullText(),
                 QString("Mock-ups and reviews"));
        QVERIFY(shown(view, "community_topic_divider"));
        QVERIFY(!shown(view, "community_menu_button"));
        // The members button runs the shell's toggle on the desktop.
        QTest::mouseClick(view->findChild<QWidget*>("community_members_button"), Qt::LeftButton);
        QVERIFY(toggled);
        // The button's "lit" property follows the member-list flag: lit after the click, unlit
        // once setShowMemberList(false) is called.
        QVERIFY(view->findChild<QWidget*>("community_members_button")->property("lit").toBool());
        view->setShowMemberList(false);
        QVERIFY(!view->findChild<QWidget*>("community_members_button")->property("lit").toBool());
        // An empty topic is no topic.
        f.atlas->channel(f.id("design"))->topic = QString();
        f.select(f.atlas->id);
        f.servers().selectChannel(f.id("design"));
        f.settle();
        QVERIFY(!shown(view, "community_topic_divider"));
    }

    // The header's gaps stand on the same sides of the reading direction in both languages: the
    // start edge, the divider after the name, the end edge after the members button.
    void headerGapsFollowTheReadingDirection_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void headerGapsFollowTheReadingDirection() {
        QFETCH(QString, language);
        Panes f;
        f.setLanguage(language);
        auto* view = f.place<CommunityChatView>(1000, 600, std::function<void()>(), true);
        f.servers().selectChannel(f.id("design"));
        f.settle();
        auto* header = view->findChild<QWidget*>("community_header");
        QVERIFY(header);
        QCOMPARE(header->isRightToLeft(), language == "fa");
        // A child's rectangle in the header, counted from the header's start edge.
        const auto fromStart = [header](const char* name) {
            auto* w = header->findChild<QWidget*>(name);
            if (!w || !w->isVisible()) return QRect();
            QRect r(w->mapTo(header, QPoint(0, 0)), w->size());
            if (header->isRightToLeft()) r.moveLeft(header->width() - r.right() - 1);
            return r;
        };
        const QRect name = fromStart("community_channel_name");
        const QRect divider = fromStart("community_topic_divider");
        const QRect members = fromStart("community_members_button");
        QVERIFY(name.isValid() && divider.isValid() && members.isValid());
        // The divider begins 12 pixels after the name, the members button ends 12 pixels before
        // the end edge, and the name starts strictly between 16 and 60 pixels from the start edge.
        QCOMPARE(divider.left() - name.right() - 1, 12);
        QCOMPARE(header->width() - members.right() - 1, 12);
        QVERIFY2(name.left() > 16 && name.left() < 60, qPrintable(QString::number(name.left())));
    }

    // Qt mirrors a layout's items, not its margins: the sidebar header's 16 and 12 gaps stand
    // on the start and end sides in both languages.
    void sidebarHeaderEdgesFollowTheReadingDirection_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void sidebarHeaderEdgesFollowTheReadingDirection() {
        QFETCH(QString, language);
        Panes f;
        f.setLanguage(language);
        auto* sidebar = f.place<ChannelSidebar>(260, 700);
        f.settle();
        auto* header = sidebar->findChild<QWidget*>("channel_sidebar_header");
        QVERIFY(header);
        QCOMPARE(header->isRightToLeft(), language == "fa");
        const auto fromStart = [header](const char* name) {
            auto* w = header->findChild<QWidget*>(name);
            if (!w || !w->isVisible()) return QRect();
            // geometry() is in the parent's coordinates, so this counts from the header only for
            // its direct children.
            QRect r = w->geometry();
            if (header->isRightToLeft()) r.moveLeft(header->width() - r.right() - 1);
            return r;
        };
        const QRect name = fromStart("channel_sidebar_server_name");
        const QRect chevron = fromStart("channel_sidebar_chevron");
        QVERIFY(name.isValid() && chevron.isValid());
        // The name starts 16 pixels from the start edge and the chevron ends 12 pixels from the
        // end edge, whichever side reading begins on.
        QCOMPARE(name.left(), 16);
        QCOMPARE(header->width() - chevron.right() - 1, 12);
    }

    void compactHeaderRules() {
        ShellFixture f;
        AppShell* shell = f.makeShell(700);
        QVERIFY(f.waitForServer());
        auto* view = shell->findChild<CommunityChatView*>();
        // The shell at 700 wide holds the narrow view, in which the menu button shows and the
        // topic never does.
        QVERIFY(view->isCompact());
        f.scope->serverProvider().selectChannel(
            channelNamed(f.scope->serverProvider(), "design")->id);
        f.settle();
        // The narrow pane has the menu button and never the topic.
        QVERIFY(shown(view, "community_menu_button"));
        QVERIFY(!shown(view, "community_topic"));
        QVERIFY(!view->findChild<QWidget*>("community_members_button")->property("lit").toBool());
        // The menu button opens the start drawer. The test closes it itself before trying the
        // members button.
        QTest::mouseClick(view->findChild<QWidget*>("community_menu_button"), Qt::LeftButton);
        QVERIFY(shell->isStartDrawerOpen());
        shell->closeStartDrawer();
        // The members button works the end drawer: open, then closed again.
        QTest::mouseClick(view->findChild<QWidget*>("community_members_button"), Qt::LeftButton);
        QVERIFY(shell->isEndDrawerOpen());
        QVERIFY(shell->showMemberList());  // the desktop flag is not touched
        view->findChild<QAbstractButton*>("community_members_button")->click();
        QVERIFY(!shell->isEndDrawerOpen());
        // Picking a channel in the drawer's sidebar closes the drawer.
        shell->openStartDrawer();
        auto* tile = shell->findChild<ChannelTile*>("channel_tile_" + f.atlas->defaultChannelId);
        // The tile becomes visible only once the drawer has opened, hence QTRY. Clicking it closes
        // the drawer.
        QTRY_VERIFY(tile->isVisible());
        QTest::mouseClick(tile, Qt::LeftButton);
        QVERIFY(!shell->isStartDrawerOpen());
    }

    // --- member list ---

    void memberSplit_data() {
        // `online` decides the section a member goes into. `statuses` gives the status text, with
        // "online" as the default for missing ids. Keys are "member-online-" or "member-offline-"
        // plus the id. Both headings always appear, uppercased with their counts, even a count of
        // 0. Members keep their given order within each section.
        QTest::addColumn<QStringList>("online");  // user ids the presence calls online
        QTest::addColumn<Statuses>("statuses");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("headings");
        QTest::addColumn<QList<int>>("drawnStatus");
        const QList<int> none;
        QTest::newRow("three online, none offline")
            << QStringList{"a", "b", "c"} << Statuses{{"a", "idle"}, {"b", "dnd"}}
            << QStringList{"member-online-a", "member-online-b", "member-online-c"}
            << QStringList{"ONLINE — 3", "OFFLINE — 0"}
            << QList<int>{UserPresenceStatus::idle, UserPresenceStatus::dnd,
                          UserPresenceStatus::online};
        QTest::newRow("order kept, offline after")
            << QStringList{"c"} << Statuses{}
            << QStringList{"member-online-c", "member-offline-a", "member-offline-b"}
            << QStringList{"ONLINE — 1", "OFFLINE — 2"}
            << QList<int>{UserPresenceStatus::online, UserPresenceStatus::offline,
                          UserPresenceStatus::offline};
        // Presence decides the section, and the status text decides the drawn status: b is listed
        // online but drawn offline. Offline members are always drawn offline.
        QTest::newRow("online with the status text offline is drawn offline")
            << QStringList{"a", "b", "c"} << Statuses{{"b", "offline"}}
            << QStringList{"member-online-a", "member-online-b", "member-online-c"}
            << QStringList{"ONLINE — 3", "OFFLINE — 0"}
            << QList<int>{UserPresenceStatus::online, UserPresenceStatus::offline,
                          UserPresenceStatus::online};
    }
    void memberSplit() {
        QFETCH(QStringList, online);
        QFETCH(Statuses, statuses);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, headings);
        QFETCH(QList<int>, drawnStatus);
        QList<ServerMemberDto> members(3);
        members[0].userId = "a";
        members[1].userId = "b";
        members[2].userId = "c";
        MemberListModel model;
        // splitMembers gets the members, a presence test, a status-text lookup and the two heading
        // labels.
        model.setSplit(MemberListPanel::splitMembers(
            members, [&](const QString& id) { return online.contains(id); },
            [&](const QString& id) { return statuses.value(id, "online"); }, "Online", "Offline"));
        QStringList gotKeys;
        QStringList gotHeadings;
        QList<int> gotStatus;
        // Heading rows contribute their display text, member rows their key and drawn status. Rows
        // of any other kind are skipped.
        for (int i = 0; i < model.rowCount(); ++i) {
            const QModelIndex index = model.index(i);
            const int kind = index.data(MemberListModel::KindRole).toInt();
            if (kind == MemberListModel::headingRow) gotHeadings << index.data().toString();
            if (kind != MemberListModel::memberRow) continue;
            gotKeys << index.data(MemberListModel::KeyRole).toString();
            gotStatus << index.data(MemberListModel::StatusRole).toInt();
        }
        QCOMPARE(gotKeys, keys);
        QCOMPARE(gotHeadings, headings);
        QCOMPARE(gotStatus, drawnStatus);
    }

    void memberRowsFromTheServer() {
        Panes f;
        // Two roles given to bob; his row must name Admin.
        FakeRole first{FakeBackendModel::newId(), "Admin", "#ff0000", 2, 0, false};
        FakeRole second{FakeBackendModel::newId(), "Artist", "#00ff00", 1, 0, false};
        f.atlas->roles << first << second;
        f.atlas->member(f.bob)->roleIds << first.id << second.id;
        f.select(f.atlas->id);
        auto* panel = f.place<MemberListPanel>(240, 600);
        // bob comes online through the hub's presence table.
        f.hub()->emitEvent("presenceSync", QJsonArray{QJsonValue(QJsonArray{f.userId, f.bob})});
        // The lambda is called inside QTRY_VERIFY, so every retry scans the model afresh until
        // bob's online row appears.
        QTRY_VERIFY([&] {
            for (int i = 0; i < panel->model()->rowCount(); ++i)
                if (panel->model()->index(i).data(MemberListModel::KeyRole).toString() ==
                    "member-online-" + f.bob)
                    return true;
            return false;
        }());
        for (int i = 0; i < panel->model()->rowCount(); ++i) {
            const QModelIndex index = panel->model()->index(i);
            if (index.data(MemberListModel::KeyRole).toString() == "member-online-" + f.bob)
                QCOMPARE(index.data(MemberListModel::RoleNameRole).toString(), QString("Admin"));
        }
    }

    // A server shown again shows what changed while another one was shown: a member's
    // presence, a member who joined, a role renamed (the same members in a fresh reply).
    void memberRowsAfterShowingAnotherServer_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("came online") << "online";
        QTest::newRow("joined") << "joined";
        QTest::newRow("role renamed") << "role";
    }
    void memberRowsAfterShowingAnotherServer() {
        QFETCH(QString, change);
        Panes f;
        FakeRole admin{FakeBackendModel::newId(), "Admin", "#ff0000", 1, 0, false};
        f.atlas->roles << admin;
        f.atlas->member(f.bob)->roleIds << admin.id;
        f.select(f.atlas->id);
        // The panel is placed while Atlas is shown, and Borealis is selected before the change.
        // Every change below therefore happens while another server is on screen.
        auto* panel = f.place<MemberListPanel>(240, 600);
        f.select(f.borealis->id);
        // By default the change should show on bob's offline row with the role "Admin". Each case
        // adjusts the key or the role it expects.
        QString key = "member-offline-" + f.bob;
        QString role = "Admin";
        if (change == "online") {
            f.hub()->emitEvent("presenceSync", QJsonArray{QJsonValue(QJsonArray{f.userId, f.bob})});
            key = "member-online-" + f.bob;
        } else if (change == "joined") {
            // The new user joins Atlas in the fake backend only. Their row is offline and names no
            // role, so the expected role text is empty.
            const QString erin =
                f.server.model().addUser("erin", "secret1", "09120000005", "erin@example.com").id;
            f.community().addMember(*f.atlas, erin);
            key = "member-offline-" + erin;
            role.clear();
        } else {
            for (FakeRole& r : f.atlas->roles)
                if (r.id == admin.id) r.name = "Curator";
            role = "Curator";
        }
        f.settle();
        f.select(f.atlas->id);
        // The role text of the row with the expected key, or nullopt while no such row exists.
        // QTRY_COMPARE retries until the row shows the new state.
        const auto roleOfRow = [&]() -> std::optional<QString> {
            for (int i = 0; i < panel->model()->rowCount(); ++i) {
                const QModelIndex index = panel->model()->index(i);
                if (index.data(MemberListModel::KeyRole).toString() == key)
                    return index.data(MemberListModel::RoleNameRole).toString();
            }
            return std::nullopt;
        };
        QTRY_COMPARE(roleOfRow(), std::optional<QString>(role));
    }

    // The list's rows sit where their kinds' heights put them, in both directions: three
    // online members, then 57 offline, in a viewport 100 pixels high.
    void memberListPlaces_data() {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("ltr") << Qt::LeftToRight;
        QTest::newRow("rtl") << Qt::RightToLeft;
    }
    void memberListPlaces() {
        QFETCH(Qt::LayoutDirection, direction);
        QGuiApplication::setLayoutDirection(direction);
        Panes f;
        f.select(f.atlas->id);
        auto* panel = f.place<MemberListPanel>(240, 100);
        MemberListView* view = panel->view();
        MemberListModel* model = panel->model();
        // Builds a split of `count` members with ids "0", "1", …; the first three are online, and
        // every member has the same status text.
        const auto split = [](int count, const QString& status) {
            QList<ServerMemberDto> members(count);
            for (int i = 0; i < count; ++i) members[i].userId = QString::number(i);
            return MemberListPanel::splitMembers(
                members, [](const QString& id) { return id.toInt() < 3; },
                [status](const QString&) { return status; }, "Online", "Offline");
        };
        model->setSplit(split(60, "online"));
        f.settle();
        QScrollBar* bar = view->verticalScrollBar();
        // The viewport is 232 wide beside an 8-pixel scroll bar, but rows stay 240 wide. In
        // right-to-left they therefore start 8 pixels before the viewport's left edge.
        QCOMPARE(view->viewport()->width(), 232);  // beside the scroll bar
        // Heading rows are 30 high, member rows 44, and the row between the sections 18. The
        // content is 30 + 3·44 + 18 + 30 + 57·44 = 2718, so the maximum is 2718 − 100 = 2618. One
        // step scrolls one heading height and one page is the viewport.
        QCOMPARE(bar->maximum(), 30 + 3 * 44 + 18 + 30 + 57 * 44 - 100);
        QCOMPARE(bar->singleStep(), 30);
        QCOMPARE(bar->pageStep(), 100);
        // The expected rows: the online heading at 0, members at 30, 74 and 118, the 18-high row
        // at 162, the offline heading at 180, the first offline member at 210, and row 62 (the
        // 57th offline member) at 210 + 56·44 = 2674.
        const QList<std::pair<int, QRect>> rows{{0, {0, 0, 240, 30}},    {1, {0, 30, 240, 44}},
                                                {3, {0, 118, 240, 44}},  {4, {0, 162, 240, 18}},
                                                {5, {0, 180, 240, 30}},  {6, {0, 210, 240, 44}},
                                                {62, {0, 2674, 240, 44}}};
        // A row is as wide as the panel: past the viewport's end by the scroll bar's width.
        const int left = direction == Qt::RightToLeft ? -8 : 0;
        for (const auto& [row, rect] : rows)
            QCOMPARE(view->visualRect(model->index(row)), rect.translated(left, 0));
        // Hit tests along x = 5 at row boundaries: y 29 is still the heading and 30 the first
        // member; 161 is row 3 and 162 the 18-high row. Points past the content's end at 2718, or
        // outside the row's horizontal span, hit no row.
        const QList<std::pair<int, int>> hits{{0, 0},   {29, 0},  {30, 1},  {74, 2},  {161, 3},
                                              {162, 4}, {179, 4}, {180, 5}, {209, 5}, {210, 6}};
        for (const auto& [y, row] : hits) QCOMPARE(view->indexAt(QPoint(5, y)).row(), row);
        QVERIFY(!view->indexAt(QPoint(5, 2718)).isValid());
        QVERIFY(!view->indexAt(QPoint(left + 240, 5)).isValid());
        QVERIFY(!view->indexAt(QPoint(left - 1, 5)).isValid());
        // Scrolled by 100, row 4 moves from 162 to 62, and y 0 falls in row 2, which spans 74 to
        // 117.
        bar->setValue(100);
        QCOMPARE(view->visualRect(model->index(4)), QRect(left, 62, 240, 18));
        QCOMPARE(view->indexAt(QPoint(5, 0)).row(), 2);
        // A status change keeps the scroll; so does a member less.
        model->setSplit(split(60, "idle"));
        f.settle();
        QCOMPARE(bar->value(), 100);
        // One member fewer shrinks the content by 44: the maximum becomes 2718 − 44 − 100 = 2574,
        // and the scroll value stays 100.
        model->setSplit(split(59, "idle"));
        f.settle();
        QCOMPARE(bar->value(), 100);
        QCOMPARE(bar->maximum(), 2574);
        // Row 50 is offline member 44, with its top at 210 + 44·44 = 2146. It lies below the view,
        // so scrolling brings its bottom to the viewport's bottom: 2146 + 44 − 100 = 2090, written
        // here as 30 + 3·44 + 18 + 30 + 45·44 − 100. Row 2 lies above the view, so scrolling puts
        // its top, 74, at the top.
        view->scrollTo(model->index(50));
        QCOMPARE(bar->value(), 30 + 3 * 44 + 18 + 30 + 45 * 44 - 100);
        view->scrollTo(model->index(2));
        QCOMPARE(bar->value(), 74);
    }

    // A list of 20 000 members is laid out without asking the delegate about each row, and
    // only the rows in view are painted, the hovered one with the hover state.
    void memberListPaintsWhatIsShown() {
        // A delegate that counts size-hint calls and records each painted row with whether it was
        // drawn hovered. Row 0 reports 30 high and every other row 44, matching the heading and
        // member heights.
        struct Recording : QStyledItemDelegate {
            mutable int sizeHints = 0;
            mutable QList<std::pair<int, bool>> painted;  // row, hovered
            QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
                ++sizeHints;
                return {240, index.row() == 0 ? 30 : 44};
            }
            void paint(QPainter*, const QStyleOptionViewItem& option,
                       const QModelIndex& index) const override {
                painted.append({index.row(), bool(option.state & QStyle::State_MouseOver)});
            }
        };
        Panes f;
        f.select(f.atlas->id);
        auto* panel = f.place<MemberListPanel>(240, 300);
        auto* recording = new Recording;
        recording->setParent(panel);
        panel->view()->setItemDelegate(recording);
        QList<ServerMemberDto> members(20000);
        // Ids "0" to "9" are one character long, so ten members are online and 19 990 offline.
        for (int i = 0; i < members.size(); ++i) members[i].userId = QString::number(i);
        panel->model()->setSplit(MemberListPanel::splitMembers(
            members, [](const QString& id) { return id.size() < 2; },
            [](const QString&) { return QString("online"); }, "Online", "Offline"));
        // Both records are cleared after the split is set, so only the repaint's own calls are
        // counted. Fewer than 100 size hints means the layout did not ask about every one of the
        // 20 000 rows.
        recording->sizeHints = 0;
        recording->painted.clear();
        panel->view()->viewport()->repaint();
        QVERIFY2(recording->sizeHints < 100, QByteArray::number(recording->sizeHints));
        QList<int> rows;
        for (const auto& [row, hovered] : recording->painted) rows << row;
        QCOMPARE(rows.first(), 0);
        // The heading fills 0–30 and members follow every 44 pixels. Row 7 starts at 294, still
        // inside the 300-pixel viewport, so rows 0 to 7 are painted.
        QCOMPARE(rows.last(), 7);  // 30 + 6 * 44 = 294: the seventh member ends below 300
        // y = 30 + 44 + 10 = 84 lies inside row 2 (74 to 118), so row 2 alone must be drawn
        // hovered.
        QTest::mouseMove(panel->view()->viewport(), QPoint(20, 30 + 44 + 10));
        recording->painted.clear();
        panel->view()->viewport()->repaint();
        QList<int> hovered;
        for (const auto& [row, over] : recording->painted)
            if (over) hovered << row;
        QCOMPARE(hovered, QList<int>{2});
        // New statuses for the same members: the rows in view are drawn again.
        recording->painted.clear();
        // The same members with a new status text. The rows in view must be painted again, which
        // QTRY waits for.
        panel->model()->setSplit(MemberListPanel::splitMembers(
            members, [](const QString& id) { return id.size() < 2; },
            [](const QString&) { return QString("idle"); }, "Online", "Offline"));
        QTRY_VERIFY(!recording->painted.isEmpty());
    }
};

// QTEST_MAIN supplies main(), which creates the application and runs every private slot. The moc
// include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestShellPanes)
#include "tst_shell_panes.moc"

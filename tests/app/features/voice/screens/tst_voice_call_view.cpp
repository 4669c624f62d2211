/*
 * Widget tests for the voice call view and the pieces it shows: the participant grid, the focus
 * stage with its filmstrip, the top bar, the control dock and the floating error note. Each test
 * builds a VoiceScreenFixture, optionally joins and adds remote participants or camera and screen
 * tracks through the fake media room, then builds the view with the View helper and checks the
 * body mode, the geometry and the texts against fixed numbers. Fixture changes are followed by
 * drain() before anything is read, so queued notifications have reached the widgets. Data-driven
 * tests carry their cases in the matching _data slots, and screenshots are saved for the layouts
 * worth looking at.
 */
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "app/features/voice/screens/voice_screen_fixture.h"
#include "core/widgets/dunap_floating_note.h"
#include "core/widgets/dunap_plain_text.h"
#include "features/shell/screens/channel_sidebar.h"
#include "features/voice/screens/voice_call_view.h"
#include "features/voice/screens/voice_control_dock.h"
#include "features/voice/screens/voice_focus_stage.h"
#include "features/voice/screens/voice_participant_card.h"
#include "features/voice/screens/voice_participant_grid.h"
#include "livekit/video_view.h"
#include "support/outside_names.h"
#include "support/plain_text_probe.h"
#include "support/rendering_check.h"

namespace {
using livekit::TrackSource;

// Builds a bare voice state whose id doubles as its username; every other field keeps its default,
// so the entry is unmuted and has no camera or screen share.
VoiceStateDto person(const QString& id, bool speaking = false) {
    VoiceStateDto entry;
    entry.userId = id;
    entry.username = id;
    entry.isSpeaking = speaking;
    return entry;
}

// A picture standing in for a decoded camera frame.
QImage cameraFrame(const QColor& tint) {
    // 640 x 360 is a 16:9 frame. A gradient from the tint to a much darker tint is drawn first,
    // then a skin-toned head and shoulders on top of it, so the pictures from different tints can
    // be told apart in screenshots.
    QImage frame(640, 360, QImage::Format_RGB32);
    QPainter p(&frame);
    QLinearGradient gradient(0, 0, 640, 360);
    gradient.setColorAt(0, tint);
    gradient.setColorAt(1, tint.darker(300));
    p.fillRect(frame.rect(), gradient);
    p.setBrush(QColor(240, 200, 170));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(320, 150), 70, 85);
    p.drawRoundedRect(QRect(200, 250, 240, 140), 60, 60);
    return frame;
}

// Fills the call with `count` people: some speak, some are muted, some have their camera on.
// Returns the camera tracks, to be given pictures once the view shows them.
QList<std::shared_ptr<fakemedia::FakeVideoTrack>> populate(VoiceScreenFixture& v, int count) {
    // Only remotes are added here, for i from 1 to count - 1, because the own entry comes from the
    // join. With count 4 the ids are id-1..id-3: id-1 is muted, id-2 has a camera, id-3 speaks,
    // and exactly one camera track comes back.
    QList<std::shared_ptr<fakemedia::FakeVideoTrack>> cameras;
    // The shared table's names among them: each must read in its own order on the cards.
    const QStringList names = {OutsideNames::bang(),
                               OutsideNames::slash(),
                               "مریم",
                               OutsideNames::emoji(),
                               "Lena",
                               OutsideNames::persian(),
                               "Omid",
                               OutsideNames::override_(),
                               OutsideNames::longName(),
                               "Tara",
                               "Kian"};
    QStringList speaking;
    // Starting at 1 leaves one slot for the local user, so the view lists `count` entries in all.
    for (int i = 1; i < count; ++i) {
        const QString id = QStringLiteral("id-%1").arg(i);
        QJsonObject flags;
        // With i % 3 == 1 the ids id-1, id-4, id-7 and id-10 are muted. Only id-4 is also
        // deafened. The cameras are on id-2, id-6 and id-10, which are the ids where i % 4 == 2.
        if (i % 3 == 1) flags.insert("isMuted", true);
        if (i == 4) flags.insert("isDeafened", true);
        if (i % 4 == 2) flags.insert("isCameraEnabled", true);
        if (i == 3 || i == 7) speaking << id;
        // Names cycle through the eleven-entry list by (i - 1) % 11, so with twelve or more people
        // the mixed-script names come back around.
        auto remote = v.addRemote(id, names[(i - 1) % names.size()], flags);
        if (i % 4 == 2) {
            auto camera = v.publishVideo(remote, livekit::TrackSource::Camera);
            // The cast keeps the fake track type, whose deliver() and sinks the tests use to paint
            // frames and to count the widgets attached to it.
            cameras << std::dynamic_pointer_cast<fakemedia::FakeVideoTrack>(camera->currentTrack);
        }
    }
    // A single active-speakers event marks id-3 and id-7 together. It is skipped when nobody is in
    // the list, so small calls see no empty event.
    if (!speaking.isEmpty()) v.room()->emitActiveSpeakers(speaking);
    v.drain();
    return cameras;
}

// Gives each camera a different hue, stepping by 67 degrees from 20: camera 0 gets hue 20, camera
// 1 gets 87, camera 2 gets 154. It has to run after the view is built, so the cards are already
// attached as sinks when the frames arrive.
void paintCameras(const QList<std::shared_ptr<fakemedia::FakeVideoTrack>>& cameras) {
    for (int i = 0; i < cameras.size(); ++i)
        cameras[i]->deliver(cameraFrame(QColor::fromHsv((i * 67 + 20) % 360, 150, 210)));
}

// Entries user0 .. user{count-1}, all silent, for tests that feed a VoiceParticipantGrid directly
// with no call behind it.
QList<VoiceStateDto> people(int count) {
    QList<VoiceStateDto> list;
    for (int i = 0; i < count; ++i) list << person(QStringLiteral("user%1").arg(i));
    return list;
}

// The call view filling the fixture's window.
using JoinSetup = std::function<void(VoiceScreenFixture&)>;

// Wraps one VoiceCallView built as a child of the fixture's window. The view keeps a reference to
// the fixture, so a View must not outlive the VoiceScreenFixture it was given.
struct View {
    VoiceScreenFixture& v;
    VoiceCallView* view;
    // The window is resized before the view gets the same geometry and is shown. The closing drain
    // lets the first layout and refresh settle before a test reads sizes or visibility.
    explicit View(VoiceScreenFixture& fixture, QSize size = QSize(1000, 700)) : v(fixture) {
        view = new VoiceCallView(v.scope(), {}, v.f.window.get());
        v.f.window->resize(size);
        view->setGeometry(QRect(QPoint(0, 0), size));
        view->show();
        v.drain();
    }
    template <typename T = QWidget>
    T* part(const char* name) const {
        return view->findChild<T*>(QLatin1String(name));
    }
    // Uses isVisibleTo(view) rather than isVisible(), so the answer does not depend on whether the
    // test window is on screen. A part that does not exist counts as hidden.
    bool shown(const char* name) const {
        QWidget* w = part(name);
        return w && w->isVisibleTo(view);
    }
    // Expects the named chip to hold a QLabel called voice_chip_text and returns that label's
    // text, such as "3 in room".
    QString chipText(const char* name) const {
        return part(name)->findChild<QLabel*>(QStringLiteral("voice_chip_text"))->text();
    }
};
}  // namespace

// Registers the setup callback type with Qt's metatype system, which QTest::addColumn<JoinSetup>
// and QFETCH need before they can carry it as test data.
Q_DECLARE_METATYPE(JoinSetup)

class TestVoiceCallView : public QObject {
    Q_OBJECT
  private slots:
    // Fonts and the dark theme are loaded once for the whole run, so every rendered size and
    // colour below is measured with the same fonts and palette.
    void initTestCase() {
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }
    // Each test starts left-to-right, whatever layout direction an earlier test left behind.
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    // The three voice states come from the hub before the view exists, so the view must show a
    // channel's people without being in the call. They are listed in arrival order, which puts cy
    // at index 1.
    void notJoinedShowsTheChannelsPeopleAndJoins() {
        VoiceScreenFixture v;
        for (const char* name : {"bob", "cy", "dee"})
            QVERIFY(v.hub().emitEvent("voiceStateUpdated",
                                      QJsonArray{v.stateJson(QStringLiteral("id-") + name, name)}));
        v.drain();
        View w(v);
        QVERIFY(w.view->body() == VoiceCallView::Body::grid);
        QCOMPARE(w.view->grid()->cards().size(), 3);
        QCOMPARE(w.view->grid()->cards()[1]->participant().username, QString("cy"));
        QVERIFY(w.shown("join_voice_channel_button"));
        QVERIFY(!w.view->dock()->isVisibleTo(w.view));
        // The status dot and the text are read separately. The colour for "not connected" differs
        // from the one for connected and the one for connecting checked further down.
        QCOMPARE(w.view->topBar()->statusColor(), QColor(0x8E, 0x9A, 0xA8));
        QCOMPARE(w.view->topBar()->statusText()->text(), QString("Not connected"));
        QCOMPARE(w.chipText("voice_call_count"), QString("3 in room"));
        QVERIFY(!w.shown("voice_call_latency"));
        QCOMPARE(w.view->topBar()->titleLabel()->text(), QString("General"));

        // The click starts the join asynchronously, so QTRY_VERIFY polls until the provider
        // reports that it is connected. The drain afterwards lets the view catch up before its
        // dock and top bar are checked.
        QTest::mouseClick(w.part("join_voice_channel_button"), Qt::LeftButton);
        QTRY_VERIFY(v.voice().isConnected());
        v.drain();
        QCOMPARE(v.room()->connectedUrl, QString("wss://media.test"));
        QVERIFY(w.view->dock()->isVisibleTo(w.view));
        QVERIFY(!w.shown("join_voice_channel_button"));
        QCOMPARE(w.view->topBar()->statusColor(), QColor(0x22, 0xC5, 0x5E));
        QCOMPARE(w.view->topBar()->statusText()->text(), QString("Connected · HD audio"));
    }

    // With nobody in the channel the body switches to the empty screen, which has its own join
    // button, and the count chip reads zero.
    void emptyChannelOffersToJoin() {
        VoiceScreenFixture v;
        View w(v);
        QVERIFY(w.view->body() == VoiceCallView::Body::empty);
        QVERIFY(w.shown("voice_empty_join_button"));
        QCOMPARE(w.chipText("voice_call_count"), QString("0 in room"));
        QTest::mouseClick(w.part("voice_empty_join_button"), Qt::LeftButton);
        QTRY_VERIFY(v.voice().isConnected());
        v.drain();
        // The own entry, alone: one large card.
        QVERIFY(w.view->body() == VoiceCallView::Body::grid);
        QCOMPARE(w.view->grid()->cards().size(), 1);
        QVERIFY(w.view->grid()->cards()[0]->isLarge());
        QCOMPARE(w.view->grid()->cards()[0]->participant().userId.toLower(), v.f.userId.toLower());
    }

    void joinWithoutServerDetailDoesNothing() {
        VoiceScreenFixture v;
        View w(v);
        // Once signed out there is no current server, so the join has no server detail to use.
        v.servers().onSignedOut();  // drops the current server
        v.drain();
        QTest::mouseClick(w.part("voice_empty_join_button"), Qt::LeftButton);
        v.drain();
        QVERIFY(!v.voice().isConnecting());
        QVERIFY(!v.voice().isConnected());
        // No fake room was ever requested, which shows the click stopped before any media connect
        // was tried.
        QVERIFY(v.media.roomFactory->rooms.isEmpty());
    }

    void connectingShowsTheCardAndCancelLeavesForTheTextChannel() {
        VoiceScreenFixture v;
        // Holding the connect script keeps the fake room stuck in its connect call, so the
        // connecting state can be looked at for as long as the test needs.
        v.media.roomFactory->configure = [](fakemedia::FakeRoom& room) {
            room.connectScript.hold();
        };
        View w(v);
        QTest::mouseClick(w.part("join_voice_channel_button"), Qt::LeftButton);
        // Waits until the room exists and exactly one connect call is held in the script.
        QTRY_VERIFY(v.room() && v.room()->connectScript.waiting() == 1);
        QVERIFY(v.voice().isConnecting());
        QVERIFY(w.view->body() == VoiceCallView::Body::connecting);
        QVERIFY(!w.view->dock()->isVisibleTo(w.view));
        QVERIFY(!w.shown("join_voice_channel_button"));
        QCOMPARE(w.view->topBar()->statusColor(), QColor(0xF5, 0x9E, 0x0B));
        QCOMPARE(w.view->topBar()->statusText()->text(), QString("Connecting…"));
        QCOMPARE(w.part<QLabel>("voice_connecting_title")->text(), QString("General"));

        // Cancel is clicked while the connect is still held. The release that follows lets the
        // pending connect finish late, and the call must still end up not connected.
        QTest::mouseClick(w.part("voice_connecting_cancel"), Qt::LeftButton);
        v.room()->connectScript.release();
        v.drain();
        QVERIFY(!v.voice().isConnecting());
        QVERIFY(!v.voice().isConnected());
        // After the cancel the active channel goes back to the server's text channel, not the
        // voice channel it tried to join.
        QCOMPARE(v.servers().activeChannelId().value_or(QString()), v.textChannelId);
    }

    // A join that fails says why in the call view, in the user's language: the server, the
    // sound system and the microphone each in their own words.
    // The own mute and deafen, switched in a call: the own card, the own sidebar line and the
    // dock show them together, at every notification on the way.
    void ownMuteShowsEverywhereAtOnce_data() {
        // Runs the same checks for mute and for deafen. The deafen row also expects the microphone
        // to read as off.
        QTest::addColumn<bool>("deafen");
        QTest::newRow("mute") << false;
        QTest::newRow("deafen") << true;
    }
    // Checks the own card, the own sidebar line and the dock button after each toggle. A listener
    // also records any notification in which the own entry and the provider's switches disagree,
    // even for a moment.
    void ownMuteShowsEverywhereAtOnce() {
        QFETCH(bool, deafen);
        VoiceScreenFixture v;
        v.join();
        v.addRemote(QStringLiteral("id-bob"), QStringLiteral("bob"));
        View w(v);
        auto* sidebar = new ChannelSidebar(v.scope(), v.f.window.get());
        sidebar->setGeometry(0, 0, 260, 700);
        sidebar->show();
        v.drain();
        const QString own = v.f.userId;
        // The card is found again at every call, because the grid may rebuild its cards after an
        // update and an old pointer could then point at a removed card.
        auto ownCard = [&]() -> VoiceParticipantCard* {
            for (VoiceParticipantCard* card : w.view->grid()->cards())
                if (card->participant().userId == own) return card;
            return nullptr;
        };
        auto ownLine = [&] {
            return sidebar->findChild<VoiceParticipantLine*>(QStringLiteral("voice_participant_") +
                                                             own.toLower());
        };
        QVERIFY(ownCard() && ownLine());
        QVERIFY(!ownCard()->badges().contains(VoiceUi::Icon::micOff));
        // At every notification the own entry says what the own switches say.
        QStringList disagreements;
        // The connection's context is w.view, so the listener goes away with the view. Each
        // mismatch is written down with the entry's values and the switches' values for the
        // failure message.
        QObject::connect(&v.voice(), &VoiceProvider::changed, w.view, [&] {
            for (const VoiceStateDto& entry : v.voice().participants())
                if (entry.userId == own && (entry.isMuted != v.voice().isMuted() ||
                                            entry.isDeafened != v.voice().isDeafened()))
                    disagreements << QStringLiteral("entry %1/%2, switches %3/%4")
                                         .arg(entry.isMuted)
                                         .arg(entry.isDeafened)
                                         .arg(v.voice().isMuted())
                                         .arg(v.voice().isDeafened());
        });
        // Toggling twice, first on and then off, checks both directions and leaves the call as it
        // began.
        for (bool on : {true, false}) {
            runTask(deafen ? v.voice().toggleDeafen() : v.voice().toggleMute());
            v.drain();
            QVERIFY2(disagreements.isEmpty(), qPrintable(disagreements.join(u'\n')));
            QCOMPARE(v.voice().isMuted(), on);
            QCOMPARE(ownCard()->badges().contains(VoiceUi::Icon::micOff), on);
            QCOMPARE(ownCard()->badges().contains(VoiceUi::Icon::headsetOff), deafen && on);
            QCOMPARE(ownLine()->state().isMuted, on);
            QCOMPARE(ownLine()->state().isDeafened, deafen && on);
            // Dock button 0 is the microphone and button 1 is the headset, matched to whichever
            // switch this row toggles.
            QCOMPARE(w.view->findChild<VoiceControlDock*>()->button(deafen ? 1 : 0)->isActive(),
                     on);
        }
        delete sidebar;
    }

    // Even with an empty participant list from the provider, participantList() gives one entry for
    // the local user, filled from the account ("alice") and the joined channel, and it carries the
    // mute that was just set.
    void connectedWithoutEntriesShowsTheLocalUser() {
        VoiceScreenFixture v;
        v.join();
        // The same account in another client leaves the room: the own entry goes with it while
        // this session stays up.
        const auto twin = v.room()->addRemote(v.f.userId);
        v.room()->emitParticipantDisconnected(twin);
        v.drain();
        QVERIFY(v.voice().participants().isEmpty());
        // The mute is set before the view exists, so the synthesized entry has to read the current
        // switch and not some older value.
        runTask(v.voice().toggleMute());
        View w(v);
        const QList<VoiceStateDto> list = w.view->participantList();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].username, QString("alice"));
        QCOMPARE(list[0].userId, v.f.userId);
        QCOMPARE(list[0].channelId, v.voiceChannelId);
        QVERIFY(list[0].isMuted);
        QCOMPARE(w.view->grid()->cards().size(), 1);
        QVERIFY(w.view->grid()->cards()[0]->isLarge());
        // A focus layout puts that entry on the stage, without a filmstrip.
        v.voice().setLayoutMode(VoiceLayoutMode::speaker);
        QVERIFY(w.view->body() == VoiceCallView::Body::focus);
        QVERIFY(!w.view->stage()->showsFilmstrip());
    }

    // The expected sizes for a single card: in 1000 x 500 the card is 620 x 400, in the shorter
    // 1000 x 300 it shrinks to 415 x 268, and in the narrow 400 x 600 it becomes 360 x 232. Each
    // keeps a width-to-height ratio near 1.55.
    void singleCardSize_data() {
        QTest::addColumn<QSize>("body");
        QTest::addColumn<QSize>("card");
        QTest::newRow("1000x500") << QSize(1000, 500) << QSize(620, 400);
        QTest::newRow("1000x300") << QSize(1000, 300) << QSize(415, 268);
        QTest::newRow("narrow") << QSize(400, 600) << QSize(360, 232);
    }
    // Sizes are checked to within one pixel of rounding, and the card's centre must match the
    // centre of the body.
    void singleCardSize() {
        QFETCH(QSize, body);
        QFETCH(QSize, card);
        VoiceScreenFixture v;
        VoiceParticipantGrid grid(v.scope(), v.f.window.get());
        grid.resize(body);
        grid.setParticipants(people(1));
        grid.show();
        QVERIFY(qAbs(grid.cards()[0]->width() - card.width()) <= 1);
        QVERIFY(qAbs(grid.cards()[0]->height() - card.height()) <= 1);
        QCOMPARE(grid.cards()[0]->geometry().center(), QRect(QPoint(0, 0), body).center());
    }

    // The grid gets usable + 40 in width, and the rows follow a 14-pixel column gap. For example,
    // "2 at 540" gives 2 x 263 + 14 = 540, while 539 is too little for two columns and falls back
    // to one column 539 wide. "5 at 900" gives 3 x 290 + 28 = 898, and the wide rows cap the row
    // width: 2 x 473 + 14 = 960 and 3 x 377 + 28 = 1159.
    void gridColumns_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("usable");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("cardWidth");
        QTest::newRow("2 at 540") << 2 << 540 << 2 << 263;
        QTest::newRow("2 at 539") << 2 << 539 << 1 << 539;
        QTest::newRow("4 wide, at most 960") << 4 << 1400 << 2 << 473;
        QTest::newRow("5 at 899") << 5 << 899 << 2 << 442;
        QTest::newRow("5 at 900") << 5 << 900 << 3 << 290;
        QTest::newRow("5 at 519") << 5 << 519 << 1 << 519;
        QTest::newRow("5 wide, at most 1160") << 5 << 1400 << 3 << 377;
        QTest::newRow("3 in one column, at most 1160") << 3 << 500 << 1 << 500;
    }
    void gridColumns() {
        QFETCH(int, count);
        QFETCH(int, usable);
        QFETCH(int, columns);
        QFETCH(int, cardWidth);
        VoiceScreenFixture v;
        VoiceParticipantGrid grid(v.scope(), v.f.window.get());
        // The height of 2000 is tall enough that width alone decides the columns.
        grid.resize(usable + 40, 2000);
        grid.setParticipants(people(count));
        grid.show();
        QCOMPARE(grid.columns(), columns);
        const auto cards = grid.cards();
        QVERIFY(qAbs(cards[0]->width() - cardWidth) <= 1);
        // Each card is about 1.6 times as wide as it is tall, with a 1.5-pixel allowance for
        // rounding.
        QVERIFY(qAbs(cards[0]->height() - cardWidth / 1.6) <= 1.5);
        QSet<int> lefts;
        for (auto* card : cards) lefts << card->x();
        QCOMPARE(lefts.size(), columns);
        // Centred in the body.
        int right = 0;
        for (auto* card : cards) right = std::max(right, card->geometry().right() + 1);
        // The left margin of the first card must equal the space left after the rightmost card's
        // edge, so the columns stand centred.
        QVERIFY(qAbs(cards[0]->x() - (usable + 40 - right)) <= 1);
    }

    // Six cards in a 1000 x 400 body fit without scrolling, while a seventh turns scrolling on and
    // the scroll contents become taller than the body. Both layouts begin 16 pixels from the top.
    void sixStandCentredSevenFillAndScroll() {
        VoiceScreenFixture v;
        VoiceParticipantGrid grid(v.scope(), v.f.window.get());
        grid.resize(1000, 400);
        grid.show();
        grid.setParticipants(people(6));
        QVERIFY(!grid.scrolls());
        const int top6 = grid.cards()[0]->y();
        grid.setParticipants(people(7));
        QVERIFY(grid.scrolls());
        QCOMPARE(grid.cards()[0]->y(), 16);
        auto* scroll = grid.findChild<QScrollArea*>();
        QVERIFY(scroll->widget()->height() > 400);
        QCOMPARE(top6, 16);  // six cards fill the 400-pixel body: no room to centre them in
        grid.resize(1000, 2000);
        grid.setParticipants(people(6));
        // In a 2000-pixel body the two rows of six, joined by a 14-pixel gap, are centred in the
        // height left after the 16-pixel padding at top and bottom.
        const int rowsHeight = 2 * grid.cards()[0]->height() + 14;
        QVERIFY(qAbs(grid.cards()[0]->y() - (16 + (2000 - 32 - rowsHeight) / 2)) <= 1);
    }

    // Up to six people the grid stands whole in the body, also where rows of the widest cells
    // would be too tall for it (four in a 1100 x 720 window).
    void aFewPeopleFitWithoutScrolling_data() {
        // Each row gives a window size, the number of people and the column count that fits
        // everything. The last two rows use a one-column body and a six-person call.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("columns");
        QTest::newRow("4 at 1100x720") << QSize(1100, 720) << 4 << 2;
        QTest::newRow("4 wide and low") << QSize(1400, 520) << 4 << 2;
        QTest::newRow("4 in one column") << QSize(560, 720) << 4 << 1;
        QTest::newRow("6 at 1100x720") << QSize(1100, 720) << 6 << 3;
    }
    void aFewPeopleFitWithoutScrolling() {
        QFETCH(QSize, size);
        QFETCH(int, count);
        QFETCH(int, columns);
        VoiceScreenFixture v;
        v.join();
        // The join adds the own entry, so populate brings the call to exactly `count` entries.
        populate(v, count);
        View w(v, size);
        VoiceParticipantGrid* grid = w.view->grid();
        QVERIFY(grid);
        QCOMPARE(grid->columns(), columns);
        QVERIFY(!grid->scrolls());
        QRect bounds;
        for (VoiceParticipantCard* card : grid->cards()) {
            bounds |= card->geometry();
            // Every card keeps its width about 1.6 times its height, with 1.5 pixels allowed for
            // rounding.
            QVERIFY(qAbs(card->width() / 1.6 - card->height()) <= 1.5);
        }
        // The union of all card rectangles has to stay inside the 16-pixel padding, and its bottom
        // is printed when it spills over.
        QVERIFY2(bounds.top() >= 16 && bounds.bottom() < grid->height() - 16,
                 qPrintable(QString::number(bounds.bottom())));
        // Centred both ways.
        QVERIFY(qAbs(bounds.top() - (grid->height() - 1 - bounds.bottom())) <= 1);
        QVERIFY(qAbs(bounds.left() - (grid->width() - 1 - bounds.right())) <= 1);
    }

    // With nothing measured yet (0) the chip reads "< 25 ms". Otherwise it shows the number: below
    // 100 in one colour, from 100 to 199 in a second, and from 200 up in a third, with the rows at
    // 99, 100, 199 and 200 pinning both edges.
    void latencyChip_data() {
        QTest::addColumn<int>("rtt");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        QTest::newRow("nothing measured") << 0 << "< 25 ms" << QColor(0x22, 0xC5, 0x5E);
        QTest::newRow("99") << 99 << "99 ms" << QColor(0x22, 0xC5, 0x5E);
        QTest::newRow("100") << 100 << "100 ms" << QColor(0xFF, 0xAB, 0x40);
        QTest::newRow("199") << 199 << "199 ms" << QColor(0xFF, 0xAB, 0x40);
        QTest::newRow("200") << 200 << "200 ms" << QColor(0xEF, 0x44, 0x44);
    }
    // The provider must report the same round trip the fixture measured before the chip is
    // checked, so a failure points at either the provider or the view.
    void latencyChip() {
        QFETCH(int, rtt);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        VoiceScreenFixture v;
        v.join();
        View w(v);
        v.measureLatency(rtt);
        QCOMPARE(v.voice().latencyMs(), qint64(rtt));
        QVERIFY(w.shown("voice_call_latency"));
        QCOMPARE(w.chipText("voice_call_latency"), text);
        QCOMPARE(w.view->topBar()->latencyColor(), color);
    }

    // Each failure says what failed, in the user's language, once; the bar's state reads as a
    // state (not the "Disconnect" of the button) before and after.
    void aFailedJoinSaysWhy_data() {
        // The rows hold a setup that breaks one step of the join, whether the call still connects,
        // the localisation key the note must show, and the language.
        QTest::addColumn<JoinSetup>("setup");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("language");
        // Builds a setup whose room connect fails with the given cause, so that one helper covers
        // the library, server and sound-system rows.
        const auto failingConnect = [](livekit::LiveKitException::Cause cause) {
            return JoinSetup([cause](VoiceScreenFixture& v) {
                v.media.roomFactory->configure = [cause](fakemedia::FakeRoom& room) {
                    room.connectScript.failWith("broken", cause);
                };
            });
        };
        using Cause = livekit::LiveKitException::Cause;
        // With the community's media server address cleared there is nothing to connect to.
        const JoinSetup noServer = [](VoiceScreenFixture& v) {
            v.f.server.model().community().mediaServerUrl.clear();
        };
        // Not a voice channel: the back-end hands out no token.
        const JoinSetup refused = [](VoiceScreenFixture& v) {
            v.voiceChannelId = v.textChannelId;
        };
        // Only the local microphone fails, after the room has connected, which is why this row
        // expects a connected call.
        const JoinSetup microphone = [](VoiceScreenFixture& v) {
            v.media.roomFactory->configure = [](fakemedia::FakeRoom& room) {
                room.onLocal = [](fakemedia::FakeLocalParticipant& local) {
                    local.microphoneScript.failWith("broken", Cause::microphone);
                };
            };
        };
        // Six rows for each of the two languages, tagged with the language, so every notice is
        // checked in English and in Persian.
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("fa")}) {
            const QByteArray tag = language.toLatin1();
            QTest::newRow(tag + " no media server")
                << noServer << false << "voice.noticeNoMediaServer" << language;
            QTest::newRow(tag + " no media library") << failingConnect(Cause::unavailable) << false
                                                     << "voice.noticeMediaUnavailable" << language;
            QTest::newRow(tag + " media server unreachable")
                << failingConnect(Cause::server) << false << "voice.noticeServer" << language;
            QTest::newRow(tag + " token refused")
                << refused << false << "voice.noticeAccess" << language;
            QTest::newRow(tag + " the sound system") << failingConnect(Cause::soundSystem) << false
                                                     << "voice.noticeSoundSystem" << language;
            QTest::newRow(tag + " the microphone")
                << microphone << true << "voice.noticeMicrophone" << language;
        }
    }
    // The locale is set before the setup and before the view is built, so the view's first texts
    // are already in that language. Before the join, the status reads as not connected and no note
    // is showing.
    void aFailedJoinSaysWhy() {
        QFETCH(JoinSetup, setup);
        QFETCH(bool, connects);
        QFETCH(QString, key);
        QFETCH(QString, language);
        VoiceScreenFixture v;
        AppLocalizations& l10n = v.scope().appLocalizations();
        runTask(l10n.setLocale(QLocale(language)));
        setup(v);
        View w(v);
        const QString idle = l10n.t(QStringLiteral("voice.notConnected"));
        QCOMPARE(w.part<QLabel>("voice_call_status_text")->text(), idle);
        QVERIFY(!DunapFloatingNote::current(w.view));
        v.join();
        // The join must be over, whether or not it succeeded, before the note is read; a join
        // still in progress would fail this test.
        QCOMPARE(v.voice().isConnected(), connects);
        QVERIFY(!v.voice().isConnecting());
        DunapFloatingNote* note = DunapFloatingNote::current(w.view);
        QVERIFY(note);
        // A key that comes back unchanged means no translation was found, and a note showing the
        // bare key would otherwise pass the next comparison.
        QVERIFY(l10n.t(key) != key);
        QCOMPARE(note->text(), l10n.t(key));
        QVERIFY(note->kind() == DunapFloatingNote::Kind::error);
        // When the join failed, the status text must go back to the idle state word.
        if (!connects) QCOMPARE(w.part<QLabel>("voice_call_status_text")->text(), idle);
        if (key == QLatin1String("voice.noticeNoMediaServer"))
            ScopeFixture::saveShot(v.f.window.get(), "voice_no_media_server_" + language);
        // Told once: later changes of the holder do not show it again.
        note->dismiss();
        v.drain();
        // Toggling deafen changes the provider after the dismiss. The note must not come back, and
        // QTRY waits for any queued re-showing to run its course.
        runTask(v.voice().toggleDeafen());
        v.drain();
        QTRY_VERIFY(!DunapFloatingNote::current(w.view));
    }

    // A camera that does not start, or stops during the call, is said in the call, which goes
    // on.
    void aFailingCameraIsSaid_data() {
        // Each row pairs a language with whether the camera fails at start or stops during the
        // call, and gives the full text expected in the note.
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("later");
        QTest::addColumn<QString>("text");
        QTest::newRow("en") << "en" << false
                            << "Your camera did not start. Check that a camera is connected and "
                               "not in use by another program.";
        QTest::newRow("fa")
            << "fa" << false
            << "دوربین شما راه‌اندازی نشد. بررسی کنید که دوربینی وصل باشد و "
               "برنامهٔ دیگری از آن استفاده نکند.";
        QTest::newRow("en, stopped during the call")
            << "en" << true
            << "Your camera stopped. Check that it is still connected and not in use by another "
               "program.";
        QTest::newRow("fa, stopped during the call")
            << "fa" << true
            << "دوربین شما از کار افتاد. بررسی کنید که هنوز وصل باشد و "
               "برنامهٔ دیگری از آن استفاده نکند.";
    }
    // Both paths end with the camera off and the call still connected, and a screenshot is saved
    // for each language and each case.
    void aFailingCameraIsSaid() {
        QFETCH(QString, language);
        QFETCH(bool, later);
        VoiceScreenFixture v;
        runTask(v.scope().appLocalizations().setLocale(QLocale(language)));
        v.join();
        View w(v);
        // The later case starts the camera, then has the room unpublish the local camera track.
        // The early case arms the camera script to fail before the toggle runs.
        if (later) {
            runTask(v.voice().toggleCamera());
            QVERIFY(v.voice().isCameraEnabled());
            v.room()->emitLocalTrackUnpublished(livekit::TrackSource::Camera);
        } else {
            v.room()->local->cameraScript.failWith("no camera device");
            runTask(v.voice().toggleCamera());
        }
        v.drain();
        DunapFloatingNote* note = DunapFloatingNote::current(w.view);
        QVERIFY(note);
        QTEST(note->text(), "text");
        QVERIFY(v.voice().isConnected());
        QVERIFY(!v.voice().isCameraEnabled());
        ScopeFixture::saveShot(
            w.view,
            QStringLiteral("voice_camera_%1_%2").arg(later ? "stopped" : "failed", language));
    }

    // After the room's link comes back, the cards' mute marks are the server's: someone listed
    // by the room before their microphone came shows unmuted once the server says so.
    void afterAReconnectTheCardsShowTheServersMutes() {
        // Bob joins through the room alone, with no server voice state behind him, and his card
        // starts with the microphone-off badge.
        VoiceScreenFixture v;
        v.join();
        View w(v);
        const auto bob = v.room()->addRemote(QStringLiteral("id-bob"), QStringLiteral("bob"));
        v.room()->emitParticipantConnected(bob);
        v.drain();
        const auto bobsCard = [&]() -> VoiceParticipantCard* {
            for (VoiceParticipantCard* card : w.view->grid()->cards())
                if (card->participant().userId == QLatin1String("id-bob")) return card;
            return nullptr;
        };
        QVERIFY(bobsCard());
        QVERIFY(bobsCard()->badges().contains(VoiceUi::Icon::micOff));
        // The server's answer to the state query is replaced before the reconnect. It now lists
        // bob without a mute, and after reconnecting the view must use this answer.
        v.hub().results.insert(
            "GetServerVoiceStates",
            QJsonArray{v.stateJson(QStringLiteral("id-bob"), QStringLiteral("bob"))});
        // Reconnecting then reconnected together make one restored link, which is what makes the
        // voice states get fetched again.
        v.room()->emitReconnecting();
        v.room()->emitReconnected();
        v.drain();
        // QTRY waits for the answer to arrive, and the card is looked up afresh at every try.
        QTRY_VERIFY(bobsCard() && !bobsCard()->badges().contains(VoiceUi::Icon::micOff));
    }

    // The status label reads as not connected, then as connected, then as not connected again
    // after leaving, so every word names the call's state.
    void theStateWordsAreStates() {
        VoiceScreenFixture v;
        View w(v);
        QCOMPARE(w.part<QLabel>("voice_call_status_text")->text(), QStringLiteral("Not connected"));
        v.join();
        QCOMPARE(w.part<QLabel>("voice_call_status_text")->text(),
                 QStringLiteral("Connected · HD audio"));
        runTask(v.voice().leaveVoice(false));
        v.drain();
        QCOMPARE(w.part<QLabel>("voice_call_status_text")->text(), QStringLiteral("Not connected"));
    }

    // Items appear in steps as the width grows. The status text and the live marker show from 460,
    // the latency and count chips from 600, and the members button from 720. The status dot shows
    // at every width.
    void topBarItemsFollowTheWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("status");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("chips");
        QTest::addColumn<bool>("members");
        QTest::newRow("459") << 459 << false << false << false << false;
        QTest::newRow("460") << 460 << true << true << false << false;
        QTest::newRow("599") << 599 << true << true << false << false;
        QTest::newRow("600") << 600 << true << true << true << false;
        QTest::newRow("719") << 719 << true << true << true << false;
        QTest::newRow("720") << 720 << true << true << true << true;
    }
    void topBarItemsFollowTheWidth() {
        QFETCH(int, width);
        QFETCH(bool, status);
        QFETCH(bool, live);
        QFETCH(bool, chips);
        QFETCH(bool, members);
        VoiceScreenFixture v;
        v.join();
        v.addRemote(QStringLiteral("id-bob"), QStringLiteral("bob"), {{"isScreenSharing", true}});
        QVERIFY(v.voice().hasActiveScreenShare());
        // The view is made 32 pixels wider than the row's width, and that size goes to the View
        // helper.
        View w(v, QSize(width + 32, 600));
        int toggles = 0;
        // Clicking the members button has to reach the callback exactly once, and the click is
        // only tried at widths where the button shows.
        w.view->onToggleMembers = [&toggles] {
            ++toggles;
        };
        QCOMPARE(w.shown("voice_call_status_text"), status);
        QCOMPARE(w.shown("voice_call_live"), live);
        QCOMPARE(w.shown("voice_call_latency"), chips);
        QCOMPARE(w.shown("voice_call_count"), chips);
        QCOMPARE(w.shown("voice_call_members_button"), members);
        QVERIFY(w.shown("voice_call_status_dot"));
        if (members) {
            QTest::mouseClick(w.part("voice_call_members_button"), Qt::LeftButton);
            QCOMPARE(toggles, 1);
        }
    }

    // In a frame with drawers the bar opens both at every width it can have there (the frame
    // has drawers up to 767 pixels); without drawers there is no menu button.
    void aFrameWithDrawersKeepsBothInReach_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("420") << 420;
        QTest::newRow("491") << 491;
        QTest::newRow("492") << 492;
        QTest::newRow("600") << 600;
        QTest::newRow("767") << 767;
    }
    // The menu button stays hidden until a drawer callback is installed and refresh() runs again.
    // Removing the callback and refreshing hides the button once more.
    void aFrameWithDrawersKeepsBothInReach() {
        QFETCH(int, width);
        VoiceScreenFixture v;
        View w(v, QSize(width, 600));
        // No onOpenDrawer handler is set yet, so the bar offers no menu.
        QVERIFY(!w.shown("voice_call_menu_button"));
        int opened = 0;
        int toggles = 0;
        w.view->onOpenDrawer = [&opened] {
            ++opened;
        };
        w.view->onToggleMembers = [&toggles] {
            ++toggles;
        };
        w.view->refresh();
        QVERIFY(w.shown("voice_call_menu_button"));
        QVERIFY(w.shown("voice_call_members_button"));
        QTest::mouseClick(w.part("voice_call_menu_button"), Qt::LeftButton);
        QCOMPARE(opened, 1);
        QTest::mouseClick(w.part("voice_call_members_button"), Qt::LeftButton);
        QCOMPARE(toggles, 1);
        DUNAP_VERIFY_RENDERING(w.view->topBar());
        // Without a drawer handler there is nothing to open, so the next refresh must drop the
        // button.
        w.view->onOpenDrawer = nullptr;
        w.view->refresh();
        QVERIFY(!w.shown("voice_call_menu_button"));
    }

    // The channel's and the people's names in the call view, its cards and its stage, as they
    // stand.
    void namesAreShownAsTheyStand_data() { addHostileTextRows(); }
    // The same untrusted text is used as the channel name, through joinVoice, and as a remote's
    // username. The remote also shares a screen, so the stage gets a presenter once a card is
    // clicked.
    void namesAreShownAsTheyStand() {
        QFETCH(QString, text);
        VoiceScreenFixture v;
        runTask(v.voice().joinVoice(v.voiceChannelId, text, {}, v.serverId));
        v.drain();
        auto remote = v.addRemote(QStringLiteral("id-bob"), text);
        v.publishVideo(remote, TrackSource::ScreenShare);
        View w(v);
        QCOMPARE(shownToolTip(w.view->topBar()->titleLabel()->toolTip()),
                 DunapPlainText::shownText(text));
        QCOMPARE(w.view->grid()->cards().size(), 2);
        // Every tooltip is raised, and the shown form of the text must appear at least twice among
        // them.
        QVERIFY(showAllToolTips(w.view).count(DunapPlainText::shownText(text)) >=
                2);  // the title and the card's name
        QVERIFY2(interpretedTexts(w.view).isEmpty(),
                 qPrintable(interpretedTexts(w.view).join('\n')));
        (void)w.view->grab();
        // The click at (40, 40) lands inside the second card, bob's, and turns the body into the
        // focus stage.
        QTest::mouseClick(w.view->grid()->cards()[1], Qt::LeftButton, {}, QPoint(40, 40));
        v.drain();
        QVERIFY(w.view->body() == VoiceCallView::Body::focus);
        (void)w.view->grab();
        QVERIFY2(interpretedTexts(w.view).isEmpty(),
                 qPrintable(interpretedTexts(w.view).join('\n')));
        (void)showAllToolTips(w.view);
        // No part of the view may have opened anything outside the application, such as a link,
        // while the texts were shown and their tooltips raised.
        QVERIFY(!OpenProbe::shared().opened());
    }

    // Clicking a card switches the layout to spotlight with that person on the stage.
    void tappingACardPutsItInTheSpotlight() {
        VoiceScreenFixture v;
        v.join();
        v.addRemote(QStringLiteral("id-bob"), QStringLiteral("bob"));
        View w(v);
        QCOMPARE(w.view->grid()->cards().size(), 2);
        // Card 1 is bob's, since the own entry comes first here.
        QTest::mouseClick(w.view->grid()->cards()[1], Qt::LeftButton, {}, QPoint(40, 40));
        v.drain();
        QVERIFY(v.voice().layoutMode() == VoiceLayoutMode::spotlight);
        QVERIFY(w.view->body() == VoiceCallView::Body::focus);
        QCOMPARE(w.view->focusedParticipant()->userId, QString("id-bob"));
        // The stage's grid button goes back.
        QTest::mouseClick(w.view->findChild<QWidget*>("voice_exit_spotlight_button"),
                          Qt::LeftButton);
        v.drain();
        QVERIFY(v.voice().layoutMode() == VoiceLayoutMode::grid);
        QVERIFY(w.view->body() == VoiceCallView::Body::grid);
    }

    // Each row gives the layout mode, a chosen spotlight user, who speaks, who shares a screen,
    // and the expected focus. "first" stands for the first entry of the view's participant list,
    // whichever id that is.
    void focusedParticipant_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("spotlight");
        QTest::addColumn<QString>("speaking");
        QTest::addColumn<QString>("sharing");
        QTest::addColumn<QString>("expected");
        // Layout modes travel through the table as ints and are cast back in the test.
        const int spot = static_cast<int>(VoiceLayoutMode::spotlight);
        const int speaker = static_cast<int>(VoiceLayoutMode::speaker);
        QTest::newRow("spotlight: nobody special, first") << spot << ""
                                                          << ""
                                                          << ""
                                                          << "first";
        // Switching to the spotlight names the first participant its presenter.
        QTest::newRow("spotlight: the layout's pick beats a speaker") << spot << ""
                                                                      << "id-cy"
                                                                      << ""
                                                                      << "first";
        QTest::newRow("spotlight: the chosen user") << spot << "id-bob"
                                                    << "id-cy"
                                                    << ""
                                                    << "id-bob";
        QTest::newRow("spotlight: a sharer wins") << spot << ""
                                                  << "id-bob"
                                                  << "id-cy"
                                                  << "id-cy";
        QTest::newRow("speaker: first speaking") << speaker << ""
                                                 << "id-cy"
                                                 << ""
                                                 << "id-cy";
    }
    // The remotes bob and cy get their speaking and sharing flags from the row, a chosen presenter
    // is set only when the row names one, and the layout mode comes last.
    void focusedParticipant() {
        QFETCH(int, mode);
        QFETCH(QString, spotlight);
        QFETCH(QString, speaking);
        QFETCH(QString, sharing);
        QFETCH(QString, expected);
        VoiceScreenFixture v;
        v.join();
        for (const QString& id : {QStringLiteral("id-bob"), QStringLiteral("id-cy")}) {
            QJsonObject flags;
            if (id == speaking) flags.insert("isSpeaking", true);
            if (id == sharing) flags.insert("isScreenSharing", true);
            // id.mid(3) drops the "id-" prefix, so the usernames are "bob" and "cy".
            v.addRemote(id, id.mid(3), flags);
        }
        if (!spotlight.isEmpty()) v.voice().setSpotlightPresenter(spotlight);
        v.voice().setLayoutMode(static_cast<VoiceLayoutMode>(mode));
        View w(v);
        QVERIFY(w.view->body() == VoiceCallView::Body::focus);
        // Lists the order in which focus is picked: a screen sharer in spotlight wins over a
        // speaker, a chosen presenter wins over a speaker, and with neither the first entry is
        // picked even when someone speaks.
        const QString want = expected == QLatin1String("first")
                                 ? w.view->participantList().first().userId
                                 : expected;
        QCOMPARE(w.view->focusedParticipant()->userId, want);
        // The stage card must also carry its name chip whichever participant it shows.
        QCOMPARE(
            w.view->stage()->stageCard()->findChild<QWidget*>("voice_stage_name_chip") != nullptr,
            true);
    }

    // Twelve rows, one for each of the two languages, three call sizes and two modes: mode 0 is
    // the grid and mode 1 the speaker layout.
    void rendersMirroredInPersian_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("mode");
        for (const char* language : {"en", "fa"}) {
            for (int count : {1, 4, 12}) {
                QTest::addRow("%s grid %d", language, count) << language << count << 0;
                QTest::addRow("%s speaker %d", language, count) << language << count << 1;
            }
        }
    }
    // In Persian the title sits right of the members button, the microphone sits right of the
    // end-call pill, and the first card sits right of the second. In English each comparison goes
    // the other way.
    void rendersMirroredInPersian() {
        QFETCH(QString, language);
        QFETCH(int, count);
        QFETCH(int, mode);
        VoiceScreenFixture v;
        // The language is set on the fixture before joining, so every text and the layout
        // direction are in place when the view is built.
        v.f.setLanguage(language);
        v.join();
        const auto cameras = populate(v, count);
        v.measureLatency(42);
        if (mode) v.voice().setLayoutMode(VoiceLayoutMode::speaker);
        View w(v, QSize(1100, 720));
        paintCameras(cameras);
        QCOMPARE(w.view->participantList().size(), count);
        const bool rtl = language == QLatin1String("fa");
        // The title stands at the start; the members button at the end.
        QWidget* title = w.part("voice_call_title");
        QWidget* members = w.part("voice_call_members_button");
        QCOMPARE(title->mapTo(w.view, QPoint(0, 0)).x() > members->mapTo(w.view, QPoint(0, 0)).x(),
                 rtl);
        // The dock's first control (the microphone) is on the start side of the end-call pill.
        QWidget* mic = w.part("voice_dock_mic_button");
        QCOMPARE(mic->x() > w.view->dock()->endCallButton()->x(), rtl);
        // The card order is checked only in the grid with two or more cards. In speaker mode the
        // filmstrip lists every entry, the focused one included.
        if (!mode && count > 1) {
            const auto cards = w.view->grid()->cards();
            QCOMPARE(cards[0]->x() > cards[1]->x(), rtl);
        }
        if (mode && count > 1) QCOMPARE(w.view->stage()->filmstrip()->tiles().size(), count);
        // This static drain lets the camera frames just delivered reach the cards before the
        // screenshot is taken.
        VoiceScreenFixture::drain();
        ScopeFixture::saveShot(w.view,
                               QStringLiteral("voice_call_%1_%2_%3")
                                   .arg(mode ? QStringLiteral("speaker") : QStringLiteral("grid"))
                                   .arg(count)
                                   .arg(language));
    }

    // While the media room restores its connection the call stays as it stands (the same
    // cards, the camera still painting into its card, the dock) and the top bar says so in
    // amber, without the last round trip; once restored it is connected again.
    void reconnectingIsShownInPlace_data() {
        // The reconnecting and connected status texts in each language.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("reconnectingText");
        QTest::addColumn<QString>("connectedText");
        QTest::newRow("en") << "en"
                            << "Reconnecting…"
                            << "Connected · HD audio";
        QTest::newRow("fa") << "fa"
                            << "در حال اتصال دوباره…"
                            << "متصل · صدای HD";
    }
    // Four people with one camera. A reconnecting event must keep the same grid object, the same
    // card pointers and the one video sink. The top bar turns to the connecting colour and hides
    // the latency chip, and both come back once reconnected.
    void reconnectingIsShownInPlace() {
        QFETCH(QString, language);
        VoiceScreenFixture v;
        v.f.setLanguage(language);
        v.join();
        const auto cameras = populate(v, 4);
        v.measureLatency(42);
        View w(v, QSize(1100, 720));
        paintCameras(cameras);
        QVERIFY(w.view->body() == VoiceCallView::Body::grid);
        VoiceParticipantGrid* grid = w.view->grid();
        const QList<VoiceParticipantCard*> cards = grid->cards();
        QCOMPARE(cards.size(), 4);
        QCOMPARE(cameras.size(), 1);
        // One sink means exactly one card is drawing this camera's frames.
        QCOMPARE(cameras.first()->sinks.size(), 1);
        QVERIFY(w.shown("voice_call_latency"));

        v.room()->emitReconnecting();
        v.drain();
        // Reconnecting does not end the call as far as the provider is concerned.
        QVERIFY(v.voice().isConnected());
        QCOMPARE(w.view->topBar()->statusColor(), QColor(0xF5, 0x9E, 0x0B));
        QTEST(w.view->topBar()->statusText()->text(), "reconnectingText");
        QVERIFY(!w.shown("voice_call_latency"));
        QVERIFY(w.view->dock()->isVisibleTo(w.view));
        QVERIFY(w.view->body() == VoiceCallView::Body::grid);
        QCOMPARE(w.view->grid(), grid);
        // Comparing the lists of card pointers shows that the cards were kept, not rebuilt.
        QCOMPARE(w.view->grid()->cards(), cards);
        QCOMPARE(cameras.first()->sinks.size(), 1);
        paintCameras(cameras);
        ScopeFixture::saveShot(w.view, QStringLiteral("voice_call_reconnecting_") + language);

        // Once reconnected, the status goes back to the connected colour and text, the latency
        // chip shows again, and the grid and cards are still the same.
        v.room()->emitReconnected();
        v.drain();
        QCOMPARE(w.view->topBar()->statusColor(), QColor(0x22, 0xC5, 0x5E));
        QTEST(w.view->topBar()->statusText()->text(), "connectedText");
        QVERIFY(w.shown("voice_call_latency"));
        QCOMPARE(w.view->grid(), grid);
        QCOMPARE(w.view->grid()->cards(), cards);
    }

    // Leaving the call through the provider hides the dock and brings the join button back.
    void leavingTheCallEmptiesTheDockAndShowsJoin() {
        VoiceScreenFixture v;
        v.join();
        View w(v);
        QVERIFY(w.view->dock()->isVisibleTo(w.view));
        runTask(v.voice().leaveVoice());
        v.drain();
        QVERIFY(!w.view->dock()->isVisibleTo(w.view));
        QVERIFY(w.shown("join_voice_channel_button"));
    }

    // The media room reconnects on its own; once it reports itself lost, the call ends: the
    // server's text channel is active again (the community view shows its chat), the view has
    // no dock and offers the join, and no card holds the call's video any more.
    void aLostRoomEndsTheCall() {
        // Bob's camera is published and he speaks, so his card holds the camera track, with one
        // sink attached to it, before the room is lost.
        VoiceScreenFixture v;
        v.join();
        View w(v);
        // Bob's id is "id-1", and it is this id the card lookup below searches for.
        auto bob = v.addRemote("id-1", "bob", {{"isCameraEnabled", true}});
        auto camera = std::dynamic_pointer_cast<fakemedia::FakeVideoTrack>(
            v.publishVideo(bob, TrackSource::Camera)->currentTrack);
        v.room()->emitActiveSpeakers({"id-1"});
        v.drain();
        auto card = [&] {
            if (!w.view->grid()) return static_cast<VoiceParticipantCard*>(nullptr);
            for (VoiceParticipantCard* c : w.view->grid()->cards())
                if (c->participant().userId == "id-1") return c;
            return static_cast<VoiceParticipantCard*>(nullptr);
        };
        // The card is looked up afresh each time and returns null while the body has no grid.
        QVERIFY(card() && card()->videoTrack() == camera);
        QCOMPARE(camera->sinks.size(), 1);

        // While the layer is reconnecting the call stays as it is.
        v.room()->state = livekit::ConnectionState::Reconnecting;
        // The state field is set directly, with no event sent, and a poor 300 ms round trip is
        // measured. The bar must still say connected and the card must keep its video.
        v.measureLatency(300);
        QVERIFY(w.view->dock()->isVisibleTo(w.view));
        QCOMPARE(w.view->topBar()->statusText()->text(), QString("Connected · HD audio"));
        QCOMPARE(card()->videoTrack(), camera);

        // A disconnect ends the call. The text channel becomes active again, the body turns empty,
        // the camera loses its sink, and the room is disposed with no live listeners left.
        v.room()->emitDisconnected();
        v.drain();
        QVERIFY(!v.voice().isConnected());
        QVERIFY(!w.view->dock()->isVisibleTo(w.view));
        QVERIFY(w.shown("join_voice_channel_button"));
        QCOMPARE(w.view->topBar()->statusColor(), QColor(0x8E, 0x9A, 0xA8));
        QCOMPARE(w.view->topBar()->statusText()->text(), QString("Not connected"));
        QVERIFY(!w.view->topBar()->latencyChip()->isVisibleTo(w.view));
        QCOMPARE(v.servers().activeChannelId().value_or(QString()), v.textChannelId);
        QVERIFY(w.view->body() == VoiceCallView::Body::empty);
        QCOMPARE(camera->sinks.size(), 0);
        QVERIFY(v.room()->disposed);
        QCOMPARE(v.room()->liveListeners(), 0);
        // The latency poll has stopped with the call.
        QSignalSpy changes(&v.voice(), &VoiceProvider::changed);
        // A new measurement after the call has ended must not produce a single change
        // notification.
        v.measureLatency(80);
        QCOMPARE(changes.count(), 0);
    }
};

// Builds the test runner's main() for this class. The generated moc file is included here because
// the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestVoiceCallView)
#include "tst_voice_call_view.moc"

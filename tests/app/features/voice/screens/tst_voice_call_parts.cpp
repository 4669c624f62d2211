/*
 * Widget tests for the voice call screen parts: the participant card, the control dock, the
 * sidebar voice bar, the focus stage and the filmstrip. Each test builds a VoiceScreenFixture,
 * joins a call on scripted media, adds a remote participant with hub-state flags, and publishes
 * fake tracks where it needs them. It then changes state through the voice holder or through room
 * events, calls drain() so the queued work runs, and reads the resulting look back through the
 * widgets' accessors. Animations and long presses run on the fixture's clock, so the tests step
 * time by exact amounts. The data-driven tests pin boundaries such as dock width 520, stage height
 * 480, overlay row width 360, latency 100 and 200, and the 500 ms press.
 */
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include "app/features/voice/screens/voice_screen_fixture.h"
#include "core/utils/async.h"
#include "core/widgets/dunap_avatar.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_spinner.h"
#include "features/voice/screens/audio_device_selector_dialog.h"
#include "features/voice/screens/participant_action_dialog.h"
#include "features/voice/screens/screen_share_preset_dialog.h"
#include "features/voice/screens/voice_control_bar.h"
#include "features/voice/screens/voice_control_dock.h"
#include "features/voice/screens/voice_focus_stage.h"
#include "features/voice/screens/voice_layout_selector_dialog.h"
#include "features/voice/screens/voice_participant_card.h"
#include "features/voice/screens/voice_ui.h"

namespace {
using livekit::TrackSource;
using VoiceUi::Icon::graphicEq;
using VoiceUi::Icon::headsetOff;
using VoiceUi::Icon::micOff;
using VoiceUi::Icon::volumeOff;

// The one remote participant the tests add; entryOf matches it exactly, with case.
const QString bob = QStringLiteral("id-bob");

// Looks the user up in the holder's current participant list. An absent user gives a default entry
// with an empty userId, not a failure, so a forgotten addRemote shows up later as a wrong card.
VoiceStateDto entryOf(VoiceScreenFixture& v, const QString& userId) {
    for (const VoiceStateDto& entry : v.voice().participants())
        if (entry.userId == userId) return entry;
    return {};
}

// Sends enter and leave events straight to the widget, so hover state changes without the real
// cursor moving. Entering always reports local point (5,5).
void hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &leave);
    }
}

// Drains first so the work queued by a click has run, then returns the first visible T under the
// window, or null. Rejected dialogs may still be children, and the visibility check skips them.
template <typename T>
T* openDialog(VoiceScreenFixture& v) {
    v.drain();
    for (T* dialog : v.f.window->findChildren<T*>())
        if (dialog->isVisible()) return dialog;
    return nullptr;
}

// Null when the publication has no current track or its track is not a fake video track.
std::shared_ptr<fakemedia::FakeVideoTrack> videoOf(
    const std::shared_ptr<fakemedia::FakeRemotePublication>& pub) {
    return std::dynamic_pointer_cast<fakemedia::FakeVideoTrack>(pub->currentTrack);
}
}  // namespace

class TestVoiceCallParts : public QObject {
    Q_OBJECT
  private slots:
    // Fonts and the dark theme are applied once for the run; the colour expectations below assume
    // this theme.
    void initTestCase() {
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }
    // Reset before every test, because the tests that switch to Persian may leave right-to-left
    // behind.
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    // --- card ---

    void cardBadges_data() {
        // Badge order is speaking, then local mute, then microphone mute from either source, then
        // deafened. For example, speaking and deafened with a local mute gives speaking, local
        // mute, headset off.
        QTest::addColumn<QJsonObject>("flags");
        QTest::addColumn<bool>("localMute");
        QTest::addColumn<QList<char32_t>>("badges");
        QTest::newRow("nothing") << QJsonObject{} << false << QList<char32_t>{};
        QTest::newRow("server-muted only")
            << QJsonObject{{"isServerMuted", true}} << false << QList<char32_t>{micOff};
        QTest::newRow("muted and deafened, microphone first")
            << QJsonObject{{"isMuted", true}, {"isDeafened", true}} << false
            << QList<char32_t>{micOff, headsetOff};
        QTest::newRow("local mute before the red ones")
            << QJsonObject{{"isMuted", true}} << true << QList<char32_t>{volumeOff, micOff};
        QTest::newRow("speaking first")
            << QJsonObject{{"isSpeaking", true}, {"isDeafened", true}} << true
            << QList<char32_t>{graphicEq, volumeOff, headsetOff};
    }
    void cardBadges() {
        QFETCH(QJsonObject, flags);
        QFETCH(bool, localMute);
        QFETCH(QList<char32_t>, badges);
        VoiceScreenFixture v;
        v.join();
        v.addRemote(bob, QStringLiteral("bob"), flags);
        // A local mute is a client-side choice made through the holder, not a hub flag, so it is
        // set here and not in flags.
        if (localMute) runTask(v.voice().setParticipantLocallyMuted(bob, true));
        VoiceParticipantCard card(v.scope(), v.f.window.get());
        card.resize(320, 200);
        card.setParticipant(entryOf(v, bob));
        // badges() lists glyph code points in the order they are drawn.
        QCOMPARE(card.badges(), badges);
    }

    // Border precedence is speaking over sharing over hover over rest; only speaking widens the
    // border, to 2.5.
    void cardBorder_data() {
        QTest::addColumn<QJsonObject>("flags");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<qreal>("width");
        QColor teal(0x66, 0xE3, 0xCD);
        teal.setAlphaF(0.7);
        QColor hover(255, 255, 255);
        hover.setAlphaF(0.16);
        // Hovered in this row, yet speaking still decides the colour and width.
        QTest::newRow("speaking wins over sharing")
            << QJsonObject{{"isSpeaking", true}, {"isScreenSharing", true}} << true
            << QColor(0x22, 0xC5, 0x5E) << 2.5;
        // Sharing while hovered keeps the teal: sharing beats hover.
        QTest::newRow("sharing") << QJsonObject{{"isScreenSharing", true}} << true << teal << 1.0;
        QTest::newRow("hovered") << QJsonObject{} << true << hover << 1.0;
        QTest::newRow("resting") << QJsonObject{} << false << QColor(255, 255, 255, 0x0E) << 1.0;
    }
    void cardBorder() {
        QFETCH(QJsonObject, flags);
        QFETCH(bool, hovered);
        QFETCH(QColor, color);
        QFETCH(qreal, width);
        VoiceScreenFixture v;
        v.join();
        v.addRemote(bob, QStringLiteral("bob"), flags);
        VoiceParticipantCard card(v.scope(), v.f.window.get());
        card.resize(320, 200);
        card.setParticipant(entryOf(v, bob));
        if (hovered) hover(&card, true);
        QCOMPARE(card.borderColor(), color);
        QCOMPARE(card.borderWidth(), width);
        // The options button rests half-faded at 0.45 and is fully shown only on hover.
        QCOMPARE(card.optionsOpacity(), hovered ? 1.0 : 0.45);
        // The live chip follows the sharing flag alone, whatever else is set.
        QCOMPARE(card.showsLiveChip(), flags.value("isScreenSharing").toBool());
        if (hovered) {
            hover(&card, false);
            QCOMPARE(card.optionsOpacity(), 0.45);
            // Only with no flags does leaving bring back the resting colour; a flagged card keeps
            // its state colour, so nothing is checked there.
            if (flags.isEmpty()) QCOMPARE(card.borderColor(), QColor(255, 255, 255, 0x0E));
        }
    }

    // Covers which video a card shows: none without a track, the camera once published, and the
    // share when both exist.
    void cardVideo() {
        VoiceScreenFixture v;
        v.join();
        auto remote = v.addRemote(bob, QStringLiteral("bob"), {{"isCameraEnabled", true}});
        VoiceParticipantCard card(v.scope(), v.f.window.get());
        card.resize(320, 200);
        card.setParticipant(entryOf(v, bob));
        // The camera flag without a track: the avatar.
        QVERIFY(card.showsAvatar());
        // The avatar radius is 38 in a normal card and 52 in a large one.
        QCOMPARE(card.findChild<DunapAvatar*>("voice_card_avatar")->radius(), 38.0);
        card.setLarge(true);
        QCOMPARE(card.findChild<DunapAvatar*>("voice_card_avatar")->radius(), 52.0);
        card.setLarge(false);

        auto camera = v.publishVideo(remote, TrackSource::Camera);
        // refresh() makes the card pick up the track published after setParticipant().
        card.refresh();
        QCOMPARE(card.videoTrack(),
                 std::dynamic_pointer_cast<livekit::VideoTrack>(camera->currentTrack));
        QVERIFY(!card.showsAvatar());

        // Sharing and camera: the share.
        v.hubState(v.stateJson(bob, "bob", {{"isCameraEnabled", true}, {"isScreenSharing", true}}));
        auto share = v.publishVideo(remote, TrackSource::ScreenShare);
        card.setParticipant(entryOf(v, bob));
        QCOMPARE(card.videoTrack(),
                 std::dynamic_pointer_cast<livekit::VideoTrack>(share->currentTrack));
    }

    // A camera or share offered in a codec nothing here decodes: the tile says it cannot be
    // shown, until one that can be shown arrives.
    void cardSaysWhenTheVideoCannotBeShown_data() {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<int>("source");
        QTest::newRow("camera") << "isCameraEnabled" << int(TrackSource::Camera);
        QTest::newRow("screen share") << "isScreenSharing" << int(TrackSource::ScreenShare);
    }
    // The failure event marks the source undecodable for that user; the card then shows a note
    // over the avatar and asks for nothing more until a successful subscription clears it.
    void cardSaysWhenTheVideoCannotBeShown() {
        QFETCH(QString, flag);
        QFETCH(int, source);
        VoiceScreenFixture v;
        v.join();
        auto remote = v.addRemote(bob, QStringLiteral("bob"), {{flag, true}});
        VoiceParticipantCard card(v.scope(), v.f.window.get());
        card.resize(320, 200);
        card.setParticipant(entryOf(v, bob));
        auto* note = card.findChild<QWidget*>("voice_card_video_unsupported");
        QVERIFY(note);
        QVERIFY(!note->isVisibleTo(&card));
        // Published without a track, so the failure below is the only thing the card learns about
        // this video.
        auto camera = remote->publish(TrackSource(source));
        v.room()->emitTrackSubscriptionFailed(remote, camera,
                                              livekit::SubscriptionError::CodecUnsupported);
        // The failure event is handled through queued work, so drain() comes before refresh().
        v.drain();
        card.refresh();
        QVERIFY(note->isVisibleTo(&card));
        QVERIFY(card.showsAvatar());
        // Not asked for again: the server would refuse it again at every refresh.
        QVERIFY2(!v.media.log->entries().join(" ").contains(".subscribe"),
                 qPrintable(v.media.log->entries().join(" ")));
        // The undecodable mark is per user: an unknown user reads as decodable.
        QVERIFY(!v.voice().isVideoUndecodable(QStringLiteral("nobody"), TrackSource(source)));

        // Clearing the error and reporting a subscription brings the video back and hides the
        // note.
        camera->error = livekit::SubscriptionError::None;
        v.room()->emitTrackSubscribed(remote, camera);
        v.drain();
        card.refresh();
        QVERIFY(!note->isVisibleTo(&card));
        QVERIFY(!card.showsAvatar());
    }

    // A share the user stopped watching must stay unsubscribed even when a new card refreshes; the
    // card shows the avatar but keeps the live chip, since the flag is still set.
    void cardNeverResubscribesAShareNotWatched() {
        VoiceScreenFixture v;
        v.join();
        auto remote = v.addRemote(bob, QStringLiteral("bob"), {{"isScreenSharing", true}});
        auto share = v.publishVideo(remote, TrackSource::ScreenShare);
        runTask(v.voice().stopWatchingScreenShare(bob));
        v.drain();
        QVERIFY(!share->isSubscribed());
        // Cleared so that the filtered log below counts only what the card's refresh caused; an
        // empty list means no media call for any of bob's tracks.
        v.media.log->clear();
        VoiceParticipantCard card(v.scope(), v.f.window.get());
        card.resize(320, 200);
        card.setParticipant(entryOf(v, bob));
        card.refresh();
        v.drain();
        QVERIFY(card.showsAvatar());
        QVERIFY(card.showsLiveChip());
        QVERIFY(!share->isSubscribed());
        QCOMPARE(v.media.log->filtered({QStringLiteral("id-bob/")}), QStringList());
    }

    void cardTapsAndSecondaryTaps() {
        VoiceScreenFixture v;
        v.join();
        v.addRemote(bob, QStringLiteral("bob"));
        // Parented to the window, which deletes it when the fixture ends.
        auto* card = new VoiceParticipantCard(v.scope(), v.f.window.get());
        card->setGeometry(0, 0, 320, 200);
        card->setParticipant(entryOf(v, bob));
        card->show();
        int taps = 0;
        card->onTap = [&taps] {
            ++taps;
        };
        // A left click counts as a tap and opens nothing.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(100, 100));
        QCOMPARE(taps, 1);
        QVERIFY(!openDialog<ParticipantActionDialog>(v));
        // A right click opens the dialog and is not a tap, so the count stays 1.
        QTest::mouseClick(card, Qt::RightButton, {}, QPoint(100, 100));
        auto* dialog = openDialog<ParticipantActionDialog>(v);
        QVERIFY(dialog);
        QCOMPARE(taps, 1);
        dialog->reject();
        v.drain();
        // The options button opens it too, and is no tap on the card.
        QTest::mouseClick(card->findChild<QWidget*>("voice_card_options"), Qt::LeftButton);
        QVERIFY(openDialog<ParticipantActionDialog>(v));
        QCOMPARE(taps, 1);
    }

    // A long press opens the participant dialog once held for half a second and is no tap;
    // a shorter one is a plain tap.
    void longPressOpensTheDialog_data() {
        // 500 ms is the first hold that opens the dialog; 499 ms is a plain tap. Both the grid
        // card and the filmstrip thumbnail are checked.
        QTest::addColumn<bool>("thumbnail");
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<bool>("opens");
        QTest::newRow("card held 500 ms") << false << 500 << true;
        QTest::newRow("card held 499 ms") << false << 499 << false;
        QTest::newRow("thumbnail held 500 ms") << true << 500 << true;
        QTest::newRow("thumbnail held 499 ms") << true << 499 << false;
    }
    void longPressOpensTheDialog() {
        QFETCH(bool, thumbnail);
        QFETCH(int, heldMs);
        QFETCH(bool, opens);
        VoiceScreenFixture v;
        v.join();
        v.addRemote(bob, QStringLiteral("bob"));
        VoiceTapTile* tile = nullptr;
        if (thumbnail) {
            auto* thumb = new FilmstripTile(v.scope(), v.f.window.get());
            thumb->set(entryOf(v, bob), false, 96);
            tile = thumb;
        } else {
            auto* card = new VoiceParticipantCard(v.scope(), v.f.window.get());
            card->resize(320, 200);
            card->setParticipant(entryOf(v, bob));
            tile = card;
        }
        tile->move(0, 0);
        tile->show();
        int taps = 0;
        tile->onTap = [&taps] {
            ++taps;
        };
        // The press timer runs on the fixture clock, so advance() stands for exactly heldMs of
        // holding.
        QTest::mousePress(tile, Qt::LeftButton, {}, QPoint(40, 40));
        v.clock.advance(std::chrono::milliseconds(heldMs));
        auto* dialog = openDialog<ParticipantActionDialog>(v);
        QCOMPARE(dialog != nullptr, opens);
        if (dialog) dialog->reject();
        v.drain();
        QTest::mouseRelease(tile, Qt::LeftButton, {}, QPoint(40, 40));
        // A hold that opened the dialog does not tap on release; a shorter hold taps once.
        QCOMPARE(taps, opens ? 0 : 1);
        // Released early, the press times nothing more.
        v.clock.advance(std::chrono::seconds(1));
        QVERIFY(!openDialog<ParticipantActionDialog>(v));
    }

    // Border, fill and opacity changes run on the voice holder's clock: nothing jumps, they are
    // on the way halfway through and at their new look once the time is up.
    void changesTakeTheirTime_data() {
        // Each row names the part to change and the duration of its animation.
        QTest::addColumn<QString>("part");
        QTest::addColumn<int>("durationMs");
        QTest::newRow("card border") << "card border" << 160;
        QTest::newRow("card options") << "card options" << 140;
        QTest::newRow("stage border") << "stage border" << 180;
        QTest::newRow("thumbnail border") << "thumbnail border" << 160;
        QTest::newRow("dock button fill") << "dock fill" << 140;
    }
    void changesTakeTheirTime() {
        QFETCH(QString, part);
        QFETCH(int, durationMs);
        VoiceScreenFixture v;
        v.join();
        v.addRemote(bob, QStringLiteral("bob"));
        VoiceStateDto speaking = entryOf(v, bob);
        speaking.isSpeaking = true;
        std::function<qreal()> shown;  // the number that moves
        std::function<void()> change;
        std::function<bool()> arrived;  // the whole look is the new one
        // Borders rest at width 1 and the options button ends at full opacity, so 1 is the default
        // at both ends.
        qreal from = 1, to = 1;
        if (part.startsWith("card")) {
            auto* card = new VoiceParticipantCard(v.scope(), v.f.window.get());
            card->resize(320, 200);
            card->setParticipant(entryOf(v, bob));
            if (part == "card border") {
                shown = [card] {
                    return card->shownBorderWidth();
                };
                change = [card, speaking] {
                    card->setParticipant(speaking);
                };
                arrived = [card] {
                    return card->shownBorderColor() == QColor(0x22, 0xC5, 0x5E);
                };
                to = 2.5;
            } else {
                shown = [card] {
                    return card->shownOptionsOpacity();
                };
                change = [card] {
                    hover(card, true);
                };
                arrived = [card] {
                    return card->shownOptionsOpacity() == 1.0;
                };
                from = 0.45;
            }
        } else if (part == "stage border") {
            auto* stage = new FocusedStageCard(v.scope(), v.f.window.get());
            stage->resize(600, 400);
            stage->setParticipant(entryOf(v, bob));
            shown = [stage] {
                return stage->border()->shownWidth();
            };
            change = [stage, speaking] {
                stage->setParticipant(speaking);
            };
            arrived = [stage] {
                return stage->border()->shownColor() == QColor(0x22, 0xC5, 0x5E);
            };
            to = 2;
        } else if (part == "thumbnail border") {
            auto* thumb = new FilmstripTile(v.scope(), v.f.window.get());
            thumb->set(entryOf(v, bob), false, 96);
            shown = [thumb] {
                return thumb->border()->shownWidth();
            };
            change = [thumb, speaking] {
                thumb->set(speaking, false, 96);
            };
            arrived = [thumb] {
                return thumb->border()->shownColor() == QColor(0x22, 0xC5, 0x5E);
            };
            to = 2;
        } else {
            auto* dock = new VoiceControlDock(v.scope(), v.f.window.get());
            dock->resize(800, 100);
            // Button 0 is the microphone button.
            VoiceControlDock::DockButton* mic = dock->button(0);
            // The red channel of the fill: dark at rest, #EF4444 while muted.
            shown = [mic] {
                return mic->shownBackground().redF();
            };
            change = [&v] {
                runTask(v.voice().toggleMute());
            };
            arrived = [mic] {
                return mic->shownBackground() == QColor(0xEF, 0x44, 0x44);
            };
            // Read from the widget, since the resting fill comes from the theme; only the muted
            // end is fixed.
            from = mic->shownBackground().redF();
            to = QColor(0xEF, 0x44, 0x44).redF();
        }
        // Before the change the shown value is the old one.
        QCOMPARE(shown(), from);
        change();
        // Right after the change nothing has moved yet: the change waits for the clock.
        QCOMPARE(shown(), from);
        // Half the duration in, the value must lie strictly between the two ends; for the card
        // border that is between 1 and 2.5.
        v.clock.advance(std::chrono::milliseconds(durationMs / 2));
        const qreal halfway = shown();
        QVERIFY2(halfway > std::min(from, to) && halfway < std::max(from, to),
                 qPrintable(QString::number(halfway)));
        QVERIFY(!arrived());
        // The extra 20 ms carries the total past the duration despite the integer halving: for 140
        // ms, 70 + 90 = 160.
        v.clock.advance(std::chrono::milliseconds(durationMs / 2 + 20));
        QCOMPARE(shown(), to);
        QVERIFY(arrived());
    }

    // --- dock ---

    void dockButtonsCallTheHolder() {
        // Buttons by index: 0 microphone, 1 deafen, 2 camera, 5 noise suppression. Each press goes
        // to the holder and the button's look follows its state.
        VoiceScreenFixture v;
        v.join();
        v.media.log->clear();
        auto* dock = new VoiceControlDock(v.scope(), v.f.window.get());
        dock->setGeometry(0, 600, 900, 78);
        dock->show();
        auto press = [&](const char* name) {
            QTest::mouseClick(dock->findChild<QWidget*>(QLatin1String(name)), Qt::LeftButton);
            v.drain();
        };
        auto* mic = dock->button(0);
        QCOMPARE(mic->toolTip(), QString("Mute"));
        press("voice_dock_mic_button");
        QVERIFY(v.voice().isMuted());
        QVERIFY(mic->isActive());
        QCOMPARE(mic->background(), QColor(0xEF, 0x44, 0x44));
        QCOMPARE(mic->toolTip(), QString("Unmute"));
        press("voice_dock_deafen_button");
        QVERIFY(v.voice().isDeafened());
        QCOMPARE(dock->button(1)->toolTip(), QString("Undeafen"));
        press("voice_dock_camera_button");
        // Turning on the camera finishes asynchronously, hence the wait and not a plain check.
        QTRY_VERIFY(v.voice().isCameraEnabled());
        QCOMPARE(dock->button(2)->background(), QColor(Qt::white));
        press("voice_dock_noise_suppression_button");
        QTRY_VERIFY(v.voice().noiseSuppressionEnabled());
        QCOMPARE(dock->button(5)->iconColor(), QColor(0x66, 0xE3, 0xCD));
        QVERIFY(!dock->button(6)->isActive());
        // Exactly one camera entry, to turn it on; the microphone entries start with turning it
        // off.
        QVERIFY(v.media.log->filtered({"room1.camera"}) == QStringList({"room1.camera on"}));
        QVERIFY2(v.media.log->filtered({"room1.mic"}).startsWith("room1.mic off"),
                 qPrintable(v.media.log->entries().join(", ")));
    }

    void dockOpensItsDialogs() {
        // Each of the three buttons opens its own dialog; accepting the share dialog starts
        // sharing, and the same button then becomes a stop.
        VoiceScreenFixture v;
        v.join();
        auto* dock = new VoiceControlDock(v.scope(), v.f.window.get());
        dock->setGeometry(0, 600, 900, 78);
        dock->show();
        QTest::mouseClick(dock->findChild<QWidget*>("voice_dock_layout_switcher_button"),
                          Qt::LeftButton);
        auto* layout = openDialog<VoiceLayoutSelectorDialog>(v);
        QVERIFY(layout);
        layout->reject();
        QTest::mouseClick(dock->findChild<QWidget*>("voice_dock_audio_devices_button"),
                          Qt::LeftButton);
        auto* devices = openDialog<AudioDeviceSelectorDialog>(v);
        QVERIFY(devices);
        devices->reject();
        QTest::mouseClick(dock->findChild<QWidget*>("voice_dock_screen_share_button"),
                          Qt::LeftButton);
        auto* share = openDialog<ScreenSharePresetDialog>(v);
        QVERIFY(share);
        share->startSharing();
        QTRY_VERIFY(v.voice().isScreenSharing());
        v.drain();
        QCOMPARE(dock->button(3)->toolTip(), QString("Stop sharing"));
        QCOMPARE(dock->button(3)->background(), QColor(0x22, 0xC5, 0x5E));
        // While sharing the same button stops the share and opens nothing.
        QTest::mouseClick(dock->findChild<QWidget*>("voice_dock_screen_share_button"),
                          Qt::LeftButton);
        // Pressing it while sharing stops the share, and the check below confirms that no preset
        // dialog opened.
        QTRY_VERIFY(!v.voice().isScreenSharing());
        QVERIFY(!openDialog<ScreenSharePresetDialog>(v));
    }

    void dockLayoutButtonLooksActiveOutsideTheGrid_data() {
        // Modes are cast to VoiceLayoutMode: 0 grid, 1 speaker, 2 spotlight. The layout button
        // (index 4) looks active in every mode but the grid, and its glyph follows the mode.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("active");
        QTest::addColumn<uint>("glyph");
        QTest::newRow("grid") << 0 << false << uint(VoiceUi::Icon::gridView);
        QTest::newRow("speaker") << 1 << true << uint(VoiceUi::Icon::speakerFocus);
        QTest::newRow("spotlight") << 2 << true << uint(VoiceUi::Icon::presentToAll);
    }
    void dockLayoutButtonLooksActiveOutsideTheGrid() {
        QFETCH(int, mode);
        QFETCH(bool, active);
        QFETCH(uint, glyph);
        VoiceScreenFixture v;
        v.join();
        VoiceControlDock dock(v.scope(), v.f.window.get());
        dock.resize(900, 78);
        v.voice().setLayoutMode(static_cast<VoiceLayoutMode>(mode));
        QCOMPARE(dock.button(4)->isActive(), active);
        QCOMPARE(uint(dock.button(4)->glyph()), glyph);
        QVERIFY(!dock.button(6)->isActive());
    }

    void dockWidths_data() {
        // 520 is the narrowest width with a full dock: at 519 it goes compact and the end-call
        // text is dropped. Below 400 the whole dock also scales down, and from 900 on it is
        // unscaled.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("text");
        QTest::newRow("519") << 519 << true << false;
        QTest::newRow("520") << 520 << false << true;
        QTest::newRow("300 shrinks") << 300 << true << false;
        QTest::newRow("900") << 900 << false << true;
    }
    void dockWidths() {
        QFETCH(int, width);
        QFETCH(bool, compact);
        QFETCH(bool, text);
        VoiceScreenFixture v;
        v.join();
        VoiceControlDock dock(v.scope(), v.f.window.get());
        dock.setGeometry(0, 0, width, 78);
        dock.show();
        QCOMPARE(dock.isCompact(), compact);
        QCOMPARE(dock.endCallShowsText(), text);
        QCOMPARE(dock.endCallButton()->toolTip(), QString("End call"));
        // Everything stays inside the dock, in one row.
        const QRect inside = dock.rect().adjusted(12, 0, -12, 0);
        for (int i = 0; i < 7; ++i) {
            QVERIFY2(inside.contains(dock.button(i)->geometry()), qPrintable(QString::number(i)));
            QCOMPARE(dock.button(i)->y(), dock.button(0)->y());
        }
        QVERIFY(inside.contains(dock.endCallButton()->geometry()));
        // The last round button must end left of the end-call button, so the two never overlap.
        QVERIFY2(dock.button(6)->geometry().right() < dock.endCallButton()->x(),
                 qPrintable(QStringLiteral("%1 %2")
                                .arg(dock.button(6)->geometry().right())
                                .arg(dock.endCallButton()->x())));
        if (width < 400) QVERIFY(dock.scale() < 1);
        if (width >= 900) QCOMPARE(dock.scale(), 1.0);
    }

    // The end-call text stands beside its icon, clear of the pill's far end, in both directions.
    void endCallTextKeepsItsPadding_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void endCallTextKeepsItsPadding() {
        // Light pixels (green and blue above 170) are taken as text, since the red fill has
        // neither.
        QFETCH(QString, language);
        VoiceScreenFixture v;
        v.f.setLanguage(language);
        v.join();
        const bool rtl = language == QLatin1String("fa");
        VoiceControlDock dock(v.scope(), v.f.window.get());
        dock.setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        dock.setGeometry(0, 0, 800, 78);
        dock.show();
        QVERIFY(dock.endCallShowsText());
        const QImage pill = dock.endCallButton()->grab().toImage();
        // The 12 pixels at the text's end of the pill hold only the red fill.
        for (int dx = 0; dx < 12; ++dx) {
            const int x = rtl ? dx : pill.width() - 1 - dx;
            // A band of 13 rows around the vertical middle, where the text lies.
            for (int y = pill.height() / 2 - 6; y <= pill.height() / 2 + 6; ++y) {
                const QColor c = pill.pixelColor(x, y);
                QVERIFY2(!(c.green() > 170 && c.blue() > 170),
                         qPrintable(QStringLiteral("text at %1,%2").arg(x).arg(y)));
            }
        }
    }

    void endingTheCall_data() {
        // Leaving from the dock moves a user who is in the voice channel to the text channel, and
        // leaves a text channel in place.
        QTest::addColumn<bool>("voiceActive");
        QTest::newRow("voice channel active: a text channel first") << true;
        QTest::newRow("text channel active: it stays") << false;
    }
    void endingTheCall() {
        QFETCH(bool, voiceActive);
        VoiceScreenFixture v;
        v.join();
        if (!voiceActive) v.servers().selectChannel(v.textChannelId);
        VoiceControlDock dock(v.scope(), v.f.window.get());
        dock.resize(900, 78);
        dock.show();
        QTest::mouseClick(dock.endCallButton(), Qt::LeftButton, {}, QPoint(10, 10));
        v.drain();
        QVERIFY(!v.voice().isConnected());
        QCOMPARE(v.servers().activeChannelId().value_or(QString()), v.textChannelId);
        // The fake player records the leave sound, which must have been asked for.
        QVERIFY(v.f.player->calls.join(' ').contains("left"));
    }

    // --- voice bar ---

    void voiceBarFollowsTheSession() {
        // The held connect script keeps the join pending, so the bar can be seen in its connecting
        // state.
        VoiceScreenFixture v;
        v.media.roomFactory->configure = [](fakemedia::FakeRoom& room) {
            room.connectScript.hold();
        };
        auto* bar = new VoiceControlBar(v.scope(), v.f.window.get());
        bar->setGeometry(0, 0, 240, 52);
        QVERIFY(!bar->isVisibleTo(v.f.window.get()));
        // Started detached because joinVoice does not finish until the script is released below.
        startDetached(
            v.voice().joinVoice(v.voiceChannelId, QStringLiteral("General"), {}, v.serverId));
        QTRY_VERIFY(v.room() && v.room()->connectScript.waiting() == 1);
        QVERIFY(bar->isVisibleTo(v.f.window.get()));
        QCOMPARE(bar->stateLabel()->fullText(), QString("Connecting…"));
        // No latency is shown while connecting; after connecting, no measurement yet shows as
        // "<25ms".
        QVERIFY(!bar->latencyLabel()->isVisibleTo(bar));
        QCOMPARE(bar->channelLabel()->fullText(), QString("General"));
        v.room()->connectScript.release();
        QTRY_VERIFY(v.voice().isConnected());
        QCOMPARE(bar->stateLabel()->fullText(), QString("Voice connected"));
        QVERIFY(bar->latencyLabel()->isVisibleTo(bar));
        QCOMPARE(bar->latencyLabel()->text(), QString("<25ms"));

        // A tap opens the voice channel; the disconnect button only leaves.
        v.servers().selectChannel(v.textChannelId);
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(60, 26));
        QCOMPARE(v.servers().activeChannelId().value_or(QString()), v.voiceChannelId);
        v.servers().selectChannel(v.textChannelId);
        QTest::mouseClick(bar->disconnectButton(), Qt::LeftButton);
        QTRY_VERIFY(!v.voice().isConnected());
        QCOMPARE(v.servers().activeChannelId().value_or(QString()), v.textChannelId);
        QVERIFY(!bar->isVisibleTo(v.f.window.get()));
    }

    // While the media room restores its connection the bar says so, without the last round
    // trip, and keeps the channel; once restored it is connected again.
    void voiceBarSaysWhileReconnecting_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("reconnectingText");
        QTest::addColumn<QString>("connectedText");
        QTest::newRow("en") << "en"
                            << "Reconnecting…"
                            << "Voice connected";
        QTest::newRow("fa") << "fa"
                            << "در حال اتصال دوباره…"
                            << "صدا متصل است";
    }
    void voiceBarSaysWhileReconnecting() {
        QFETCH(QString, language);
        VoiceScreenFixture v;
        v.f.setLanguage(language);
        v.join();
        // 42 ms is measured before reconnecting, so the value shown again afterwards proves the
        // measurement was kept, not taken anew.
        v.measureLatency(42);
        auto* bar = new VoiceControlBar(v.scope(), v.f.window.get());
        bar->setGeometry(0, 0, 260, 52);
        bar->show();
        v.drain();
        QVERIFY(bar->latencyLabel()->isVisibleTo(bar));

        v.room()->emitReconnecting();
        v.drain();
        QVERIFY(bar->isVisibleTo(v.f.window.get()));
        QTEST(bar->stateLabel()->fullText(), "reconnectingText");
        QVERIFY(!bar->latencyLabel()->isVisibleTo(bar));
        QCOMPARE(bar->channelLabel()->fullText(), QString("General"));
        ScopeFixture::saveShot(bar, QStringLiteral("voice_bar_reconnecting_") + language);

        v.room()->emitReconnected();
        v.drain();
        QTEST(bar->stateLabel()->fullText(), "connectedText");
        QVERIFY(bar->latencyLabel()->isVisibleTo(bar));
        QCOMPARE(bar->latencyLabel()->text(), QString("42ms"));
    }

    void voiceBarLatency_data() {
        QTest::addColumn<int>("rtt");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        // Under 100 one colour, 100 to 199 a second, 200 and above the muted red; 0 is shown as
        // "<25ms".
        QTest::newRow("0") << 0 << "<25ms" << QColor(0x22, 0xC5, 0x5E);
        QTest::newRow("99") << 99 << "99ms" << QColor(0x22, 0xC5, 0x5E);
        QTest::newRow("100") << 100 << "100ms" << QColor(0xFF, 0xAB, 0x40);
        QTest::newRow("199") << 199 << "199ms" << QColor(0xFF, 0xAB, 0x40);
        QTest::newRow("200") << 200 << "200ms" << QColor(0xEF, 0x44, 0x44);
    }
    void voiceBarLatency() {
        QFETCH(int, rtt);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        VoiceScreenFixture v;
        v.join();
        VoiceControlBar bar(v.scope(), v.f.window.get());
        // Measured after the bar exists: the label follows a new measurement without a refresh.
        v.measureLatency(rtt);
        QCOMPARE(bar.latencyLabel()->text(), text);
        QCOMPARE(bar.latencyColor(), color);
    }

    void voiceBarMirrorsInPersian_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void voiceBarMirrorsInPersian() {
        QFETCH(QString, language);
        VoiceScreenFixture v;
        v.f.setLanguage(language);
        v.join();
        v.measureLatency(140);
        auto* bar = new VoiceControlBar(v.scope(), v.f.window.get());
        bar->setGeometry(0, 0, 260, 52);
        bar->show();
        v.drain();
        // The disconnect button stands at the end side.
        const bool rtl = language == QLatin1String("fa");
        // The disconnect button sits in the left half only in Persian, the end side there.
        QCOMPARE(bar->disconnectButton()->x() < bar->width() / 2, rtl);
        // The disconnect button stays 44 by 44 in either language.
        QCOMPARE(bar->disconnectButton()->size(), QSize(44, 44));
        ScopeFixture::saveShot(bar, QStringLiteral("voice_bar_") + language);
    }

    // A channel name or state text longer than the strip is cut with an ellipsis, in both
    // languages; the rendering check finds any label cut without one.
    void voiceBarElidesWhatDoesNotFit_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("connected");
        QTest::newRow("en connecting") << "en" << false;
        QTest::newRow("en connected") << "en" << true;
        QTest::newRow("fa connecting") << "fa" << false;
        QTest::newRow("fa connected") << "fa" << true;
    }
    void voiceBarElidesWhatDoesNotFit() {
        QFETCH(QString, language);
        QFETCH(bool, connected);
        VoiceScreenFixture v;
        v.f.setLanguage(language);
        // Without a connection the connect is held, so the bar's state text is the connecting one.
        if (!connected)
            v.media.roomFactory->configure = [](fakemedia::FakeRoom& room) {
                room.connectScript.hold();
            };
        const QString name = language == "fa"
                                 ? QString("اتاق گفتگوی بزرگ هفتگی تیم طراحی و توسعه")
                                 : QString("The weekly all-hands lounge of the design team");
        startDetached(v.voice().joinVoice(v.voiceChannelId, name, {}, v.serverId));
        if (connected)
            QTRY_VERIFY(v.voice().isConnected());
        else
            QTRY_VERIFY(v.room() && v.room()->connectScript.waiting() == 1);
        auto* bar = new VoiceControlBar(v.scope(), v.f.window.get());
        // 150 wide, too narrow for either channel name.
        bar->setGeometry(0, 0, 150, 52);
        bar->show();
        v.drain();
        for (const QLabel* label :
             {static_cast<QLabel*>(bar->stateLabel()), static_cast<QLabel*>(bar->channelLabel())}) {
            QVERIFY(label->isVisibleTo(bar));
            // Each label either ends in an ellipsis (U+2026) or fits its width; a label cut off
            // without one fails here.
            QVERIFY2(label->text().endsWith(QChar(0x2026)) ||
                         label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(label->text()));
        }
        QVERIFY2(bar->channelLabel()->text().endsWith(QChar(0x2026)),
                 qPrintable(bar->channelLabel()->text()));
        // Eliding changes only the shown text; fullText() keeps the whole name.
        QCOMPARE(bar->channelLabel()->fullText(), name);
        ScopeFixture::saveShot(
            bar,
            QStringLiteral("voice_bar_narrow_%1_%2").arg(language, connected ? "on" : "joining"));
        if (!connected) {
            // The held join is let through so it finishes before the fixture is torn down.
            v.room()->connectScript.release();
            QTRY_VERIFY(v.voice().isConnected());
        }
    }

    // --- focus stage and filmstrip ---

    void stageBandFollowsTheHeight_data() {
        QTest::addColumn<int>("height");
        // Below a height of 480 the stage is compact: top 8, band 68, bottom margin 8; from 480
        // on: top 14, band 96, margin 12. For height 480 the filmstrip ends at 468, and a lone
        // stage card is 480 − 14 − 12 = 454 high.
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("band");
        QTest::newRow("479 compact") << 479 << 8 << 68;
        QTest::newRow("480") << 480 << 14 << 96;
    }
    void stageBandFollowsTheHeight() {
        QFETCH(int, height);
        QFETCH(int, top);
        QFETCH(int, band);
        VoiceScreenFixture v;
        v.join();
        v.addRemote(bob, QStringLiteral("bob"));
        VoiceFocusStage stage(v.scope(), v.f.window.get());
        stage.resize(900, height);
        stage.set(v.voice().participants().first(), v.voice().participants());
        QVERIFY(stage.showsFilmstrip());
        QCOMPARE(stage.stageCard()->geometry().top(), top);
        QCOMPARE(stage.stageCard()->x(), 16);
        QCOMPARE(stage.filmstrip()->height(), band);
        // Two tiles: the own one first, then the remote participant.
        QCOMPARE(stage.filmstrip()->tiles().size(), 2);
        QCOMPARE(stage.filmstrip()->tiles()[0]->size(), QSize(152, band));
        QCOMPARE(stage.filmstrip()->geometry().bottom() + 1, height - (height < 480 ? 8 : 12));
        // One participant: the stage alone.
        stage.set(v.voice().participants().first(), {v.voice().participants().first()});
        // With one participant there is no filmstrip, and the stage card takes the band's room.
        QVERIFY(!stage.filmstrip()->isVisibleTo(&stage));
        QCOMPARE(stage.stageCard()->height(), height - top - (height < 480 ? 8 : 12));
    }

    void overlayRowFollowsTheWidth_data() {
        // At a row width of 359 the quality label and options button are dropped and spacing is 4;
        // from 360 on they are shown with spacing 6. The card is made 20 px wider than the row
        // width under test.
        QTest::addColumn<int>("rowWidth");
        QTest::addColumn<bool>("extras");
        QTest::addColumn<int>("spacing");
        QTest::newRow("359") << 359 << false << 4;
        QTest::newRow("360") << 360 << true << 6;
    }
    void overlayRowFollowsTheWidth() {
        QFETCH(int, rowWidth);
        QFETCH(bool, extras);
        QFETCH(int, spacing);
        VoiceScreenFixture v;
        v.join();
        // The own share with a named preset, so the stage can label it from that preset.
        runTask(v.voice().startScreenShare(false, ScreenSharePreset::preset720p30));
        v.drain();
        FocusedStageCard card(v.scope(), v.f.window.get());
        card.resize(rowWidth + 20, 400);
        card.setParticipant(entryOf(v, v.f.userId));
        QVERIFY(card.content() == FocusedStageCard::Content::shareVideo);
        QCOMPARE(card.overlay()->findChild<QWidget*>("voice_stage_quality") != nullptr, extras);
        QCOMPARE(card.overlay()->findChild<QWidget*>("voice_stage_options") != nullptr, extras);
        QVERIFY(card.overlay()->findChild<QWidget*>("voice_stage_live"));
        QVERIFY(card.overlay()->findChild<QWidget*>("voice_exit_spotlight_button"));
        QCOMPARE(card.overlay()->layout()->spacing(), spacing);
        // The own share: its preset, no stop-watching.
        QCOMPARE(card.qualityLabel(), QString("720p 30fps HD"));
        QVERIFY(!card.overlay()->findChild<QWidget*>("voice_stop_watching_button"));
    }

    void remoteShareIsNotLabelledWithTheOwnPreset() {
        // The own preset outlives the stopped share; a remote share must not borrow it, and is
        // labelled only from the dimensions its video reports.
        VoiceScreenFixture v;
        v.join();
        runTask(v.voice().startScreenShare(false, ScreenSharePreset::source));
        runTask(v.voice().stopScreenShare());
        QCOMPARE(v.voice().screenSharePreset(), ScreenSharePreset::source);
        auto remote = v.addRemote(bob, QStringLiteral("bob"), {{"isScreenSharing", true}});
        auto share = v.publishVideo(remote, TrackSource::ScreenShare);
        FocusedStageCard card(v.scope(), v.f.window.get());
        card.resize(700, 400);
        card.setParticipant(entryOf(v, bob));
        QVERIFY(card.content() == FocusedStageCard::Content::shareVideo);
        QCOMPARE(card.qualityLabel(), QString());
        QVERIFY(!card.overlay()->findChild<QWidget*>("voice_stage_quality"));
        // 1280 by 720 reported by the remote video gives "720p", with no frame rate.
        videoOf(share)->reportedDimensions = {1280, 720};
        card.refresh();
        QCOMPARE(card.qualityLabel(), QString("720p"));
    }

    void stopAndStartWatchingARemoteShare() {
        VoiceScreenFixture v;
        v.join();
        auto remote = v.addRemote(bob, QStringLiteral("bob"), {{"isScreenSharing", true}});
        auto share = v.publishVideo(remote, TrackSource::ScreenShare);
        auto* card = new FocusedStageCard(v.scope(), v.f.window.get());
        card->setGeometry(0, 0, 800, 450);
        card->show();
        // Connected so the card follows the holder as the clicks below change what is watched.
        QObject::connect(&v.voice(), &VoiceProvider::changed, card, &FocusedStageCard::refresh);
        card->setParticipant(entryOf(v, bob));
        QVERIFY(card->content() == FocusedStageCard::Content::shareVideo);
        auto* stop = card->findChild<QPushButton*>("voice_stop_watching_button");
        QVERIFY(stop);
        QCOMPARE(stop->text(), QString("Stop watching"));  // the row is at least 600 wide
        QTest::mouseClick(stop, Qt::LeftButton);
        v.drain();
        // After stopping, the share is unsubscribed and the stage offers a preview with a watch
        // button.
        QVERIFY(card->content() == FocusedStageCard::Content::streamPreview);
        QVERIFY(!share->isSubscribed());
        QTest::mouseClick(card->findChild<QPushButton*>("voice_watch_stream_button"),
                          Qt::LeftButton);
        v.drain();
        QVERIFY(v.voice().isWatchingScreenShare(bob));
        // Subscribed again: the video comes back.
        QTRY_VERIFY(share->isSubscribed());
        card->refresh();
        // Either is accepted: right after subscribing the first frame may not have arrived yet.
        QVERIFY(card->content() == FocusedStageCard::Content::shareVideo ||
                card->content() == FocusedStageCard::Content::loading);
    }

    void filmstripShowsCamerasNotShares() {
        // The stage shows the share while bob's filmstrip tile shows his camera, with a live mark
        // because he shares.
        VoiceScreenFixture v;
        v.join();
        auto remote = v.addRemote(
            bob, QStringLiteral("bob"),
            {{"isScreenSharing", true}, {"isCameraEnabled", true}, {"isSpeaking", true}});
        auto camera = v.publishVideo(remote, TrackSource::Camera);
        auto share = v.publishVideo(remote, TrackSource::ScreenShare);
        VoiceFocusStage stage(v.scope(), v.f.window.get());
        stage.resize(900, 600);
        stage.set(entryOf(v, bob), v.voice().participants());
        QCOMPARE(stage.stageCard()->videoTrack(),
                 std::dynamic_pointer_cast<livekit::VideoTrack>(share->currentTrack));
        FilmstripTile* tile = stage.filmstrip()->tiles()[1];
        QCOMPARE(tile->participant().userId, bob);
        QCOMPARE(tile->videoTrack(),
                 std::dynamic_pointer_cast<livekit::VideoTrack>(camera->currentTrack));
        QVERIFY(tile->showsLive());
        // Speaking wins over focus for the border; the name stays teal.
        QCOMPARE(tile->borderColor(), QColor(0x22, 0xC5, 0x5E));
        QVERIFY(tile->nameLabel()->styleSheet().contains("#66e3cd", Qt::CaseInsensitive));
        FilmstripTile* own = stage.filmstrip()->tiles()[0];
        // The own tile is neither speaking nor sharing: plain width-1 border and no live mark.
        QCOMPARE(own->borderWidth(), 1.0);
        QVERIFY(!own->showsLive());
    }

    // The stage and the filmstrip say it as the grid's card does, in both languages.
    void stageAndFilmstripSayWhenTheVideoCannotBeShown_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<int>("source");
        for (const QString& language : {QStringLiteral("en"), QStringLiteral("fa")}) {
            const QByteArray tag = language.toLatin1();
            QTest::newRow(tag + " camera")
                << language << "isCameraEnabled" << int(TrackSource::Camera);
            QTest::newRow(tag + " screen share")
                << language << "isScreenSharing" << int(TrackSource::ScreenShare);
        }
    }
    void stageAndFilmstripSayWhenTheVideoCannotBeShown() {
        QFETCH(QString, language);
        QFETCH(QString, flag);
        QFETCH(int, source);
        // The filmstrip shows cameras only, so its note is expected for the camera rows alone.
        const bool camera = TrackSource(source) == TrackSource::Camera;
        VoiceScreenFixture v;
        v.f.setLanguage(language);
        v.join();
        auto remote = v.addRemote(bob, QStringLiteral("bob"), {{flag, true}});
        auto publication = remote->publish(TrackSource(source));
        v.room()->emitTrackSubscriptionFailed(remote, publication,
                                              livekit::SubscriptionError::CodecUnsupported);
        v.drain();
        auto* stage = new VoiceFocusStage(v.scope(), v.f.window.get());
        stage->setGeometry(0, 0, 900, 600);
        stage->show();
        stage->set(entryOf(v, bob), v.voice().participants());
        FocusedStageCard* card = stage->stageCard();
        QVERIFY(card->content() == FocusedStageCard::Content::cannotBeShown);
        const QString text =
            v.scope().appLocalizations().t(QStringLiteral("voice.videoCannotBeShown"));
        // The text must be a real translation, not the key returned for a missing entry.
        QVERIFY(text != QLatin1String("voice.videoCannotBeShown"));
        auto* note = card->findChild<QWidget*>("voice_stage_video_unsupported");
        QVERIFY(note && note->isVisibleTo(card));
        QCOMPARE(note->findChild<QLabel*>("voice_chip_text")->text(), text);
        // No spinner that waits for a share that never comes.
        QVERIFY(!card->findChild<DunapSpinner*>());
        // The filmstrip shows cameras: its tile says it for a camera only.
        FilmstripTile* tile = stage->filmstrip()->tiles()[1];
        QCOMPARE(tile->participant().userId, bob);
        QCOMPARE(tile->showsVideoCannotBeShown(), camera);
        auto* tileNote = tile->findChild<QLabel*>("voice_filmstrip_video_unsupported");
        QVERIFY(tileNote);
        if (camera) QCOMPARE(tileNote->text(), text);
        QVERIFY(!stage->filmstrip()->tiles()[0]->showsVideoCannotBeShown());
        ScopeFixture::saveShot(stage, QStringLiteral("voice_video_cannot_be_shown_%1_%2")
                                          .arg(camera ? "camera" : "share", language));

        // A successful subscription clears the note on both the stage and the tile.
        publication->error = livekit::SubscriptionError::None;
        v.room()->emitTrackSubscribed(remote, publication);
        v.drain();
        stage->set(entryOf(v, bob), v.voice().participants());
        QVERIFY(card->content() == (camera ? FocusedStageCard::Content::cameraVideo
                                           : FocusedStageCard::Content::shareVideo));
        QVERIFY(!card->findChild<QWidget*>("voice_stage_video_unsupported"));
        QVERIFY(!stage->filmstrip()->tiles()[1]->showsVideoCannotBeShown());
    }

    void filmstripTapSelects() {
        // A left click on a tile selects that participant through onSelectParticipant; a right
        // click opens the participant dialog instead.
        VoiceScreenFixture v;
        v.join();
        v.addRemote(bob, QStringLiteral("bob"));
        auto* stage = new VoiceFocusStage(v.scope(), v.f.window.get());
        stage->setGeometry(0, 0, 900, 600);
        stage->show();
        QString selected;
        stage->onSelectParticipant = [&selected](const QString& id) {
            selected = id;
        };
        stage->set(v.voice().participants().first(), v.voice().participants());
        v.drain();
        QTest::mouseClick(stage->filmstrip()->tiles()[1], Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(selected, bob);
        QTest::mouseClick(stage->filmstrip()->tiles()[1], Qt::RightButton, {}, QPoint(20, 20));
        QVERIFY(openDialog<ParticipantActionDialog>(v));
    }
};

QTEST_MAIN(TestVoiceCallParts)
#include "tst_voice_call_parts.moc"

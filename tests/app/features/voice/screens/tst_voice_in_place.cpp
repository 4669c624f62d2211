/*
 * Checks that the open voice screens update their existing widgets in place when call
 * notifications arrive often, rather than building them again. Each test builds a
 * VoiceScreenFixture, joins the call, adds fake remote participants and tracks, and opens one
 * screen: the call view, a stage card, the device dialog or the share dialog. It records the
 * widgets it cares about and the scroll positions, then fires a burst of events, calling v.drain()
 * after each. After each event it checks that the same widget objects are still there, the scroll
 * values have not moved and the video views still show a picture.
 */
#include <QBuffer>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

#include "app/features/voice/screens/voice_screen_fixture.h"
#include "features/voice/screens/audio_device_selector_dialog.h"
#include "features/voice/screens/screen_share_preset_dialog.h"
#include "features/voice/screens/voice_call_view.h"
#include "features/voice/screens/voice_focus_stage.h"
#include "features/voice/screens/voice_participant_card.h"
#include "features/voice/screens/voice_participant_grid.h"
#include "livekit/video_view.h"

// A call notifies many times a second (speaking, latency, thumbnails): the voice screens that
// are open meanwhile keep their widgets, their scroll positions and their pictures.
namespace {
using livekit::TrackSource;

// The same id is used for the remote participant, the spotlight presenter and the active-speaker
// list, so all three refer to one person.
const QString bob = QStringLiteral("id-bob");

// Builds a device whose id joins kind and index, e.g. i = 3 with "audioinput" gives id
// "audioinput-3" and label "Device 3"; the last field is left empty.
livekit::MediaDevice device(int i, const QString& kind) {
    return {QStringLiteral("%1-%2").arg(kind).arg(i), QStringLiteral("Device %1").arg(i), kind,
            QString()};
}

// Encodes a solid 320x180 picture as PNG bytes, so two different colours give thumbnails that
// compare unequal as byte arrays.
QByteArray png(const QColor& colour) {
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// The id is "s" plus the index, so screen 5 has id "s5", which the share dialog test expects as
// the selected source.
livekit::DesktopSource screen(int i, const QColor& colour) {
    return {QStringLiteral("s%1").arg(i), QStringLiteral("Screen %1").arg(i), png(colour),
            livekit::SourceType::Screen};
}

// A solid 640x360 frame that the fake video tracks deliver so that the views have a picture to
// show.
QImage frame() {
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(QColor(0x33, 0x66, 0x99));
    return picture;
}

// What the test holds on to, checked after every notification.
struct Held {
    // QPointer fields become null when their widget is destroyed, so a screen that is rebuilt
    // fails the "held.row && ..." checks instead of leaving dangling pointers.
    QPointer<QWidget> row, slider, video, card;
};
}  // namespace

class TestVoiceInPlace : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }
    // Resets the layout direction before every test, so one test cannot leave the next one
    // mirrored.
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    // Bob shares on the stage and talks on and off ten times a second while the device dialog
    // is open and scrolled down.
    void speakingAtTenHertzKeepsTheDeviceDialogAndTheStage() {
        VoiceScreenFixture v;
        QList<livekit::MediaDevice> devices;
        // Adds eight inputs and eight outputs, 16 rows in all, so the device list is tall enough
        // for its scroll range to pass 100.
        for (int i = 0; i < 8; ++i) devices << device(i, "audioinput") << device(i, "audiooutput");
        v.media.devices->devices = devices;
        v.join();
        auto remote = v.addRemote(bob, QStringLiteral("bob"), {{"isScreenSharing", true}});
        auto share = remote->publish(TrackSource::ScreenShare);
        v.room()->emitTrackSubscribed(remote, share);
        v.drain();
        // Spotlighting bob's share is what makes the view open its focus body with the stage card,
        // which the checks below confirm.
        v.voice().setSpotlightPresenter(bob);
        auto* view = new VoiceCallView(v.scope(), {}, v.f.window.get());
        v.f.window->resize(1100, 720);
        view->setGeometry(0, 0, 1100, 720);
        view->show();
        v.drain();
        QVERIFY(view->body() == VoiceCallView::Body::focus);
        FocusedStageCard* card = view->findChild<FocusedStageCard*>();
        QVERIFY(card);
        QVERIFY(card->content() == FocusedStageCard::Content::shareVideo);
        auto* video = card->findChild<livekit::VideoView*>(QStringLiteral("voice_stage_video"));
        QVERIFY(video);
        // The frame is delivered and hasPicture is checked before the loop, so the loop tests that
        // the picture is kept, not that one arrives.
        std::dynamic_pointer_cast<fakemedia::FakeVideoTrack>(share->currentTrack)->deliver(frame());
        QVERIFY(video->hasPicture());

        auto* dialog = new AudioDeviceSelectorDialog(v.voice(), v.f.l10n(), v.f.window.get());
        dialog->QWidget::show();
        // QTRY_VERIFY polls until the dialog stops refreshing, so the scroll range and the named
        // rows exist before they are measured.
        QTRY_VERIFY(!dialog->isRefreshing());
        v.drain();
        auto* scroll = dialog->findChild<QScrollArea*>(QStringLiteral("audio_device_scroll"));
        QVERIFY(scroll->verticalScrollBar()->maximum() > 100);
        scroll->verticalScrollBar()->setValue(100);
        // The widgets are captured after scrolling to 100, so every step compares against the same
        // scrolled state.
        const Held held{dialog->findChild<QWidget*>(QStringLiteral("speaker_section_device_3")),
                        dialog->findChild<QSlider*>(QStringLiteral("output_volume_slider")), video,
                        card};
        QVERIFY(held.row && held.slider);

        // Twenty steps of 100 ms, with bob speaking on even steps and nobody on odd steps, gives
        // ten toggles per second for two seconds.
        for (int step = 0; step < 20; ++step) {
            v.room()->emitActiveSpeakers(step % 2 ? QStringList() : QStringList{bob});
            v.clock.advance(std::chrono::milliseconds(100));
            v.drain();
            QCOMPARE(scroll->verticalScrollBar()->value(), 100);
            QVERIFY(held.row && held.slider && held.video && held.card);
            // Looking the widget up again by name catches a replacement that reuses the same
            // object name while the old one is gone.
            QCOMPARE(dialog->findChild<QWidget*>(QStringLiteral("speaker_section_device_3")),
                     held.row.data());
            QCOMPARE(card->findChild<livekit::VideoView*>(QStringLiteral("voice_stage_video")),
                     held.video.data());
            // No placeholder over the share, not for a single step.
            QVERIFY(video->hasPicture());
        }
        // The speaking did reach the stage: only its border changed.
        v.room()->emitActiveSpeakers({bob});
        v.drain();
        // The fixture clock moves on 400 ms after the last speaker event before the border colour
        // and its width of 2.0 are read.
        v.clock.advance(std::chrono::milliseconds(400));
        v.drain();
        QCOMPARE(card->borderColor(), QColor(0x22, 0xC5, 0x5E));
        QCOMPARE(card->border()->shownWidth(), 2.0);
        // A choice is still shown in place.
        QTest::mouseClick(held.row, Qt::LeftButton);
        v.drain();
        // The click has to mark the same row as selected, and the scroll position must not move.
        QVERIFY(held.row && held.row->property("selected").toBool());
        QCOMPARE(scroll->verticalScrollBar()->value(), 100);
        delete dialog;
        delete view;
    }

    // Three cameras showing pictures; the first of them leaves the call. The others keep their
    // pictures (a view given another person's track would be blank until that track's next
    // frame), in the grid and in the filmstrip.
    void leavingKeepsTheOthersPictures_data() {
        // The test runs once for the grid layout and once for the filmstrip layout.
        QTest::addColumn<bool>("filmstrip");
        QTest::newRow("grid") << false;
        QTest::newRow("filmstrip") << true;
    }
    void leavingKeepsTheOthersPictures() {
        QFETCH(bool, filmstrip);
        VoiceScreenFixture v;
        v.join();
        QList<std::shared_ptr<fakemedia::FakeRemoteParticipant>> remotes;
        QHash<QString, std::shared_ptr<livekit::VideoTrack>> tracks;
        for (int i = 1; i <= 3; ++i) {
            const QString id = QStringLiteral("id-cam-%1").arg(i);
            auto remote =
                v.addRemote(id, QStringLiteral("cam %1").arg(i), {{"isCameraEnabled", true}});
            tracks.insert(id, std::dynamic_pointer_cast<livekit::VideoTrack>(
                                  v.publishVideo(remote, TrackSource::Camera)->currentTrack));
            remotes << remote;
        }
        // Speaker layout puts the view into its focus body with a filmstrip, as the QCOMPARE below
        // confirms.
        if (filmstrip) v.voice().setLayoutMode(VoiceLayoutMode::speaker);
        auto* view = new VoiceCallView(v.scope(), {}, v.f.window.get());
        view->setGeometry(0, 0, 1100, 720);
        view->show();
        v.drain();
        QCOMPARE(view->body(), filmstrip ? VoiceCallView::Body::focus : VoiceCallView::Body::grid);
        // The video view showing each person, by user id.
        auto views = [&] {
            QHash<QString, QPointer<livekit::VideoView>> byId;
            if (filmstrip) {
                for (FilmstripTile* tile : view->findChild<VoiceParticipantFilmstrip*>()->tiles())
                    if (tile->videoTrack())
                        byId.insert(tile->participant().userId,
                                    tile->findChild<livekit::VideoView*>());
            } else {
                for (VoiceParticipantCard* card : view->findChild<VoiceParticipantGrid*>()->cards())
                    if (card->videoTrack())
                        byId.insert(card->participant().userId,
                                    card->findChild<livekit::VideoView*>(
                                        QStringLiteral("voice_card_video")));
            }
            return byId;
        };
        QCOMPARE(views().size(), 3);
        for (const auto& track : std::as_const(tracks))
            std::dynamic_pointer_cast<fakemedia::FakeVideoTrack>(track)->deliver(frame());
        // All three views must show a picture before anyone leaves, so a blank view afterwards can
        // only come from the departure.
        for (const auto& shown : views()) QVERIFY(shown->hasPicture());

        const QString gone = QStringLiteral("id-cam-1");
        // The leave arrives as two events, the room's disconnect and the hub's voiceStateRemoved,
        // and both happen before the drain.
        v.room()->emitParticipantDisconnected(remotes.first());
        QVERIFY(v.hub().emitEvent(
            QStringLiteral("voiceStateRemoved"),
            QJsonArray{QJsonObject{{"channelId", v.voiceChannelId}, {"userId", gone}}}));
        v.drain();
        const auto after = views();
        QCOMPARE(after.size(), 2);
        QVERIFY(!after.contains(gone));
        for (auto it = after.begin(); it != after.end(); ++it) {
            // Each remaining view must still be bound to the track of the same user id; a view
            // moved to another person's track would fail here.
            QCOMPARE(it.value()->track(), tracks.value(it.key()));
            QVERIFY2(it.value()->hasPicture(), qPrintable(it.key()));
        }
        delete view;
    }

    // The first frame's size and a resolution change name the share's height on the stage;
    // the view stays the same and keeps its picture.
    void frameSizeChangesKeepTheStageVideo() {
        VoiceScreenFixture v;
        v.join();
        auto remote = v.addRemote(bob, QStringLiteral("bob"), {{"isScreenSharing", true}});
        auto share = remote->publish(TrackSource::ScreenShare);
        v.room()->emitTrackSubscribed(remote, share);
        v.drain();
        auto* card = new FocusedStageCard(v.scope(), v.f.window.get());
        card->setGeometry(0, 0, 800, 450);
        card->show();
        // The card is built on its own here, so it is connected to VoiceProvider::changed by hand
        // to get refreshes.
        QObject::connect(&v.voice(), &VoiceProvider::changed, card, &FocusedStageCard::refresh);
        VoiceStateDto bobEntry;
        // Picks bob's entry out of the participant list; if bob were missing, the entry would stay
        // default-constructed.
        for (const VoiceStateDto& entry : v.voice().participants())
            if (entry.userId == bob) bobEntry = entry;
        card->setParticipant(bobEntry);
        QPointer<livekit::VideoView> video =
            card->findChild<livekit::VideoView*>(QStringLiteral("voice_stage_video"));
        QVERIFY(video);
        auto track = std::dynamic_pointer_cast<fakemedia::FakeVideoTrack>(share->currentTrack);
        track->deliver(frame());
        // Each reported size should produce a label of its height plus "p", e.g. 1920x1080 gives
        // "1080p"; refresh is called directly after each change.
        for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
            track->reportedDimensions = {size.width(), size.height()};
            card->refresh();
            QCOMPARE(card->qualityLabel(), QString::number(size.height()) + QLatin1Char('p'));
            QVERIFY(video);
            QCOMPARE(card->findChild<livekit::VideoView*>(QStringLiteral("voice_stage_video")),
                     video.data());
            QVERIFY(video->hasPicture());
        }
        delete card;
    }

    // A window being resized: the stage's overlay row is built again only where what it shows
    // changes (below 360 and from 600 wide), not at every step; the name's room follows.
    void resizingKeepsTheStageOverlay() {
        VoiceScreenFixture v;
        v.join();
        auto* card = new FocusedStageCard(v.scope(), v.f.window.get());
        // Starts 619 wide; the loop then shrinks it through 612, 605, … 381, which is 34 widths,
        // and the overlay row must stay the same object at every one.
        card->setGeometry(0, 0, 619, 400);
        card->setParticipant(v.voice().participants().first());
        card->show();
        v.drain();
        QPointer<QWidget> overlay = card->overlay();
        QVERIFY(overlay);
        for (int width = 612; width >= 380; width -= 7) {
            card->resize(width, 400);
            QCOMPARE(card->overlay(), overlay.data());
        }
        QVERIFY(overlay->findChild<QWidget*>(QStringLiteral("voice_stage_options")));
        // At 379 the card reports narrow, the overlay is a new widget and the options control is
        // no longer in it.
        card->resize(379, 400);
        QVERIFY(card->isNarrow());
        QVERIFY(card->overlay() != overlay.data());
        QVERIFY(!card->overlay()->findChild<QWidget*>(QStringLiteral("voice_stage_options")));
        delete card;
    }

    // New thumbnails every few seconds while the source grid and the dialog are scrolled.
    void thumbnailChangesKeepTheShareDialogsPlace() {
        VoiceScreenFixture v;
        v.join();
        // Eight sources with hues 0, 40, … 280 make the source grid and the outer dialog both
        // scrollable beyond 60.
        for (int i = 0; i < 8; ++i)
            v.media.capturer->sources << screen(i, QColor::fromHsv(i * 40, 150, 200));
        v.f.window->resize(1000, 560);
        auto* dialog = new ScreenSharePresetDialog(v.voice(), &v.f.l10n(), v.f.window.get());
        dialog->QWidget::show();
        v.drain();
        QCOMPARE(dialog->screens().size(), 8);
        auto* grid = dialog->findChild<QScrollArea*>(QStringLiteral("screen_share_source_scroll"));
        auto* outer = dialog->findChild<QScrollArea*>(QStringLiteral("screen_share_scroll"));
        QVERIFY(grid->verticalScrollBar()->maximum() > 60);
        QVERIFY(outer->verticalScrollBar()->maximum() > 60);
        grid->verticalScrollBar()->setValue(60);
        outer->verticalScrollBar()->setValue(60);
        // The object names follow the source index and the preset, e.g. "source_tile_5" and
        // "preset_720p30".
        QPointer<QWidget> tile = dialog->findChild<QWidget*>(QStringLiteral("source_tile_5"));
        QPointer<QWidget> preset = dialog->findChild<QWidget*>(QStringLiteral("preset_720p30"));
        QVERIFY(tile && preset);
        for (int round = 0; round < 4; ++round) {
            // Each round uses hue 0, 90, 180 or 270 at a different saturation than the setup, so
            // the thumbnail bytes differ from the ones shown before.
            auto changed = screen(5, QColor::fromHsv(round * 90, 200, 220));
            v.media.capturer->changeThumbnail(changed);
            v.drain();
            QCOMPARE(dialog->screens()[5].thumbnail, changed.thumbnail);
            QVERIFY(tile && preset);
            QCOMPARE(dialog->findChild<QWidget*>(QStringLiteral("source_tile_5")), tile.data());
            QCOMPARE(grid->verticalScrollBar()->value(), 60);
            QCOMPARE(outer->verticalScrollBar()->value(), 60);
        }
        // Taps change the looks in place too.
        QTest::mouseClick(tile, Qt::LeftButton);
        QTest::mouseClick(preset, Qt::LeftButton);
        v.drain();
        QVERIFY(tile && preset);
        QVERIFY(tile->property("selected").toBool());
        QVERIFY(preset->property("chosen").toBool());
        QCOMPARE(dialog->selectedSource()->id, QString("s5"));
        QCOMPARE(grid->verticalScrollBar()->value(), 60);
        QCOMPARE(outer->verticalScrollBar()->value(), 60);
        delete dialog;
    }
};

// QTEST_MAIN provides main(), and the .moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestVoiceInPlace)
#include "tst_voice_in_place.moc"

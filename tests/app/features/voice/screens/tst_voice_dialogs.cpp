/*
 * Qt Test cases for four voice-call dialogs: participant actions, the layout selector, the
 * screen-share source and preset dialog, and the audio device selector. Each case builds a
 * VoiceScreenFixture, whose hub records invocations and whose media capturer and device list the
 * test fills or scripts, and usually joins the call. It then either constructs a dialog directly
 * or starts its static show coroutine detached and finds the open dialog with shownDialog. Widgets
 * are reached by object name through part and shown and pressed with click, then checked after
 * v.drain() has run pending work, or with QTRY_ macros where the effect arrives asynchronously.
 * Data-driven cases pair a _data slot, whose rows QFETCH reads, with the test of the same name,
 * and several cases save screenshots in English and Persian.
 */
#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVariantAnimation>

#include "app/features/voice/screens/voice_screen_fixture.h"
#include "core/utils/async.h"
#include "core/utils/ids.h"
#include "core/widgets/dunap_confirm_dialog.h"
#include "core/widgets/dunap_spinner.h"
#include "core/widgets/dunap_toggle_switch.h"
#include "features/voice/screens/audio_device_selector_dialog.h"
#include "features/voice/screens/participant_action_dialog.h"
#include "features/voice/screens/screen_share_preset_dialog.h"
#include "features/voice/screens/voice_layout_selector_dialog.h"
#include "features/voice/screens/voice_ui.h"
#include "support/animations.h"
#include "support/outside_names.h"

namespace {
// The remote participant's user id; most tests add it with addRemote and read its entry back with
// entryOf.
const QString bob = QStringLiteral("id-bob");

// Returns the entry in the provider's current participant list whose userId matches ignoring case.
// When none matches it returns a default-constructed VoiceStateDto, so an absent participant
// reaches the dialog as an empty entry instead of failing here.
VoiceStateDto entryOf(VoiceScreenFixture& v, const QString& userId) {
    for (const VoiceStateDto& entry : v.voice().participants())
        if (ids::equalsIgnoreCase(entry.userId, userId)) return entry;
    return {};
}

template <typename T>
T* shownDialog(VoiceScreenFixture& v) {
    // Drains first, so a dialog started with startDetached has had the chance to open or close
    // before the search. The result is the first visible T among the window's descendants; the
    // tests read nullptr as proof that a dialog has gone.
    v.drain();
    for (T* dialog : v.f.window->findChildren<T*>())
        if (dialog->isVisible()) return dialog;
    return nullptr;
}

// findChild searches descendants recursively by object name and gives null when there is no such
// child. The tests rely on that null to assert that a section was never built.
template <typename T = QWidget>
T* part(QWidget* root, const char* name) {
    return root->findChild<T*>(QLatin1String(name));
}

bool shown(QWidget* root, const char* name) {
    QWidget* w = part(root, name);
    // isVisibleTo is judged relative to root, so a child counts as shown if it would be visible
    // whenever root is, whether or not the dialog is on screen yet.
    return w && w->isVisibleTo(root);
}

void click(QWidget* widget) {
    // Presses at the widget's centre, e.g. (170, 32) for a 340x64 tile, so the click lands inside
    // whatever handles it.
    QTest::mouseClick(widget, Qt::LeftButton, {},
                      QPoint(widget->width() / 2, widget->height() / 2));
}

// Builds a desktop source whose name is "Source " plus the id and whose 320x180 PNG thumbnail has
// a fill colour chosen only by the type. Two sources of the same type therefore carry identical
// thumbnail bytes.
livekit::DesktopSource source(const QString& id, livekit::SourceType type) {
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(type == livekit::SourceType::Screen ? QColor(0x33, 0x66, 0x99)
                                                     : QColor(0x88, 0x55, 0x33));
    // The picture is encoded through an in-memory QBuffer because the source carries its thumbnail
    // as encoded bytes, not as a QImage.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return {id, QStringLiteral("Source ") + id, bytes, type};
}

// kind defaults to "audioinput"; passing "audiooutput" puts the device in the speaker section.
livekit::MediaDevice device(const QString& id, const QString& label,
                            const QString& kind = "audioinput") {
    return {id, label, kind, QString()};
}

// Collects the "label" property of every row whose "selected" property is true. It walks rows
// named section + "_device_" + 0, 1, 2 and so on, and stops at the first index with no row, so a
// gap in the dialog's numbering would hide the rows after it.
QStringList selectedRows(QWidget* dialog, const QString& section) {
    QStringList rows;
    for (int i = 0;; ++i) {
        QWidget* row =
            dialog->findChild<QWidget*>(section + QStringLiteral("_device_") + QString::number(i));
        if (!row) break;
        if (row->property("selected").toBool()) rows << row->property("label").toString();
    }
    return rows;
}
}  // namespace

class TestVoiceDialogs : public QObject {
    Q_OBJECT
  private slots:
    // Runs once before all tests. It loads the fonts the glyph checks compare against and applies
    // the dark theme whose colours the pixel tests sample.
    void initTestCase() {
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qApp);
    }
    // Runs before every test, so each test starts left-to-right whatever direction an earlier
    // Persian test left the application in.
    void init() { QGuiApplication::setLayoutDirection(Qt::LeftToRight); }

    // --- participant dialog ---

    void participantDialogForOneselfHasOnlyTheNote() {
        // Built without arguments, the fixture makes its own user the server owner. Even so, the
        // owner's view of themselves has neither a volume slider nor moderation.
        VoiceScreenFixture v;  // alice owns the server
        v.join();
        // show() is a coroutine that completes when the dialog closes. It is started detached, and
        // the open dialog is then found through shownDialog.
        startDetached(
            ParticipantActionDialog::show(v.f.window.get(), v.scope(), entryOf(v, v.f.userId)));
        auto* dialog = shownDialog<ParticipantActionDialog>(v);
        QVERIFY(dialog);
        // The entry is the fixture's own userId, so the dialog treats it as the local user.
        QVERIFY(dialog->isSelf());
        QCOMPARE(
            part<QLabel>(dialog, "participant_self_text")->text(),
            QString(
                "This is your profile. Use the bottom toolbar to control your microphone and audio."));
        QVERIFY(!part(dialog, "participant_volume_slider"));
        QVERIFY(!part(dialog, "participant_moderation"));
    }

    // Each row gives the server owner (empty means the local user owns it), the local user's
    // rights, and whether the mute-for-everyone switch and the disconnect row are expected. Kick
    // rights and move-or-disconnect rights each give only the disconnect row, mute rights give
    // only the switch, and manage-server rights or ownership give both.
    void participantDialogModeration_data() {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<qint64>("rights");
        QTest::addColumn<bool>("muteSwitch");
        QTest::addColumn<bool>("disconnectRow");
        QTest::newRow("owner") << QString() << qint64(0) << true << true;
        QTest::newRow("no rights") << "olga" << qint64(0) << false << false;
        QTest::newRow("kick only") << "olga" << FakeRights::kickMembers << false << true;
        QTest::newRow("mute only") << "olga" << FakeRights::muteMembers << true << false;
        QTest::newRow("move or disconnect")
            << "olga" << FakeRights::moveOrDisconnect << false << true;
        QTest::newRow("manage server") << "olga" << FakeRights::manageServer << true << true;
    }
    void participantDialogModeration() {
        QFETCH(QString, owner);
        QFETCH(qint64, rights);
        QFETCH(bool, muteSwitch);
        QFETCH(bool, disconnectRow);
        VoiceScreenFixture v(owner, rights);
        v.join();
        v.addRemote(bob, QStringLiteral("bob"));
        // Built directly instead of through show(), so its contents can be inspected straight
        // after the constructor without an event loop.
        ParticipantActionDialog dialog(v.scope(), entryOf(v, bob), v.f.window.get());
        QVERIFY(!dialog.isSelf());
        QCOMPARE(dialog.canMute(), muteSwitch);
        QCOMPARE(dialog.canDisconnect(), disconnectRow);
        // The moderation section exists only when at least one of its two controls does; the "no
        // rights" row expects none of the three.
        QCOMPARE(part(&dialog, "participant_moderation") != nullptr, muteSwitch || disconnectRow);
        QCOMPARE(part(&dialog, "participant_mute_for_everyone") != nullptr, muteSwitch);
        QCOMPARE(part(&dialog, "participant_disconnect") != nullptr, disconnectRow);
        // The volume slider for this listener does not depend on rights: every remote participant
        // gets one.
        QVERIFY(part(&dialog, "participant_volume_slider"));
    }

    void participantDialogWithoutAServerHasNoModeration() {
        VoiceScreenFixture v;
        v.join();
        v.addRemote(bob, QStringLiteral("bob"));
        const VoiceStateDto entry = entryOf(v, bob);
        // The entry is captured before signing out, so the dialog gets a valid participant but no
        // server from which to read rights.
        v.servers().onSignedOut();
        ParticipantActionDialog dialog(v.scope(), entry, v.f.window.get());
        QVERIFY(!part(&dialog, "participant_moderation"));
    }

    // isServerMuted is the moderator's mute and isMuted is the participant's own. Only the first
    // is expected to show the badge and turn the switch on.
    void mutedForEveryoneMeansTheModeratorsMute_data() {
        QTest::addColumn<QJsonObject>("flags");
        QTest::addColumn<bool>("muted");
        QTest::newRow("server-muted, not self-muted")
            << QJsonObject{{"isServerMuted", true}} << true;
        QTest::newRow("self-muted only") << QJsonObject{{"isMuted", true}} << false;
        QTest::newRow("neither") << QJsonObject{} << false;
    }
    void mutedForEveryoneMeansTheModeratorsMute() {
        QFETCH(QJsonObject, flags);
        QFETCH(bool, muted);
        VoiceScreenFixture v;
        v.join();
        v.addRemote(bob, QStringLiteral("bob"), flags);
        ParticipantActionDialog dialog(v.scope(), entryOf(v, bob), v.f.window.get());
        QCOMPARE(part(&dialog, "badge_muted_for_everyone") != nullptr, muted);
        QCOMPARE(
            part<DunapToggleSwitch>(&dialog, "participant_mute_for_everyone_switch")->isChecked(),
            muted);
    }

    // Columns: the stored volume, the percent text, whether the reset button shows, and the icon
    // glyph. In these rows 0.95 and 1.05 already show reset, so here any volume other than exactly
    // 1.0 counts as changed. 0.001 rounds to "0%" with the off glyph, and 0.5 gets the down glyph.
    void participantVolume_data() {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<uint>("glyph");
        QTest::newRow("1.0") << 1.0 << "100%" << false << uint(VoiceUi::Icon::volumeUp);
        QTest::newRow("0.95") << 0.95 << "95%" << true << uint(VoiceUi::Icon::volumeUp);
        QTest::newRow("1.05") << 1.05 << "105%" << true << uint(VoiceUi::Icon::volumeUp);
        QTest::newRow("0.5") << 0.5 << "50%" << true << uint(VoiceUi::Icon::volumeDown);
        QTest::newRow("0.001") << 0.001 << "0%" << true << uint(VoiceUi::Icon::volumeOff);
    }
    void participantVolume() {
        QFETCH(double, volume);
        QFETCH(QString, percent);
        QFETCH(bool, reset);
        QFETCH(uint, glyph);
        VoiceScreenFixture v;
        v.join();
        v.addRemote(bob, QStringLiteral("bob"));
        // The volume is set on the provider before the dialog exists, so the dialog must pick it
        // up when it is built.
        runTask(v.voice().setParticipantVolume(bob, volume));
        auto* dialog = new ParticipantActionDialog(v.scope(), entryOf(v, bob), v.f.window.get());
        // QWidget::show is named explicitly because the class declares a static show coroutine,
        // and that declaration hides the inherited one.
        dialog->QWidget::show();
        v.drain();
        QCOMPARE(part<QLabel>(dialog, "participant_volume_percent")->text(), percent);
        QCOMPARE(shown(dialog, "participant_volume_reset"), reset);
        QCOMPARE(part<QLabel>(dialog, "participant_volume_icon")->text(), DunapFonts::glyph(glyph));
        // Only rows away from 1.0 offer a reset button. Pressing it stores 1.0 again, shows "100%"
        // and hides the button.
        if (reset) {
            click(part(dialog, "participant_volume_reset"));
            v.drain();
            QCOMPARE(v.voice().getParticipantVolume(bob), 1.0);
            QCOMPARE(part<QLabel>(dialog, "participant_volume_percent")->text(), QString("100%"));
            QVERIFY(!shown(dialog, "participant_volume_reset"));
        }
        delete dialog;
    }

    void participantSliderAndMuteForMe() {
        VoiceScreenFixture v;
        v.join();
        v.addRemote(bob, QStringLiteral("bob"));
        auto* dialog = new ParticipantActionDialog(v.scope(), entryOf(v, bob), v.f.window.get());
        dialog->QWidget::show();
        v.drain();
        // The slider has 40 steps with 1.0 at step 20, so each step is 0.05 of volume: step 30
        // gives 30 x 0.05 = 1.5, shown as "150%".
        auto* slider = part<QSlider>(dialog, "participant_volume_slider");
        QCOMPARE(slider->maximum(), 40);
        QCOMPARE(slider->value(), 20);
        slider->setValue(30);
        v.drain();
        QCOMPARE(v.voice().getParticipantVolume(bob), 1.5);
        QCOMPARE(part<QLabel>(dialog, "participant_volume_percent")->text(), QString("150%"));
        // Mute-for-me acts only locally: it sets the provider's locally-muted flag for the
        // participant, and the switch then reads checked.
        click(part(dialog, "participant_mute_for_me_switch"));
        v.drain();
        QVERIFY(v.voice().isParticipantLocallyMuted(bob));
        QVERIFY(part<DunapToggleSwitch>(dialog, "participant_mute_for_me_switch")->isChecked());
        delete dialog;
    }

    void muteForEveryoneAsksTheHubAndKeepsTheRecord() {
        VoiceScreenFixture v;
        v.join();
        v.addRemote(bob, QStringLiteral("bob"));
        auto* dialog = new ParticipantActionDialog(v.scope(), entryOf(v, bob), v.f.window.get());
        dialog->QWidget::show();
        v.drain();
        auto* toggle = part<DunapToggleSwitch>(dialog, "participant_mute_for_everyone_switch");
        // The hub call goes out asynchronously, so QTRY_VERIFY retries until some invoked method
        // name contains "Mute".
        click(toggle);
        QTRY_VERIFY(v.hub().invokedMethods().join(',').contains("Mute", Qt::CaseInsensitive));
        // The badge and the switch show the record as opened; the change comes back as a hub
        // event, and a refused one never happened.
        QVERIFY(!part(dialog, "badge_muted_for_everyone"));
        // Besides the checked state, knobPosition 0.0 proves the switch's knob stayed at the off
        // end.
        QVERIFY(!toggle->isChecked());
        QCOMPARE(toggle->knobPosition(), 0.0);
        // Asked again, it asks for the same thing: the record has not changed.
        click(toggle);
        // The second press finds the record still unmuted, so it asks to mute again instead of
        // asking to unmute.
        v.drain();
        QVERIFY(!toggle->isChecked());
        // Gathers the arguments of every hub invocation whose method contains "Mute", ignoring
        // case. Exactly two are expected; they must be identical and each must carry true as the
        // requested state.
        QList<QJsonArray> mutes;
        for (const auto& call : v.hub().invocations)
            if (call.method.contains("Mute", Qt::CaseInsensitive)) mutes << call.arguments;
        QCOMPARE(mutes.size(), 2);
        QCOMPARE(mutes[0], mutes[1]);
        QVERIFY(mutes[0].contains(QJsonValue(true)));
        delete dialog;
    }

    // The question names the person as they named themselves: isolated in the sentence, its
    // bidi controls dropped.
    void disconnectAsksFirst_data() {
        // Columns: whether confirm or cancel is pressed, the participant's own name, the interface
        // language, and the expected message. In that message the name sits between U+2068 FIRST
        // STRONG ISOLATE and U+2069 POP DIRECTIONAL ISOLATE.
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("question");
        QTest::newRow("confirmed")
            << true << "bob"
            << "en"
            << QStringLiteral(
                   "Are you sure you want to disconnect \u2068bob\u2069 from the voice channel?");
        QTest::newRow("cancelled")
            << false << "bob"
            << "en"
            << QStringLiteral(
                   "Are you sure you want to disconnect \u2068bob\u2069 from the voice channel?");
        // This row takes its name from OutsideNames. In the expected Persian message, the name's
        // angle-bracket markup remains as ordinary characters of the name.
        QTest::newRow("an override in Persian")
            << false << OutsideNames::override_() << "fa"
            << QStringLiteral(
                   "آیا از قطع تماس و اخراج کاربر \u2068<b>bold</b>evil\u2069 از چنل صوتی مطمئن هستید؟");
    }
    void disconnectAsksFirst() {
        QFETCH(bool, confirm);
        QFETCH(QString, name);
        QFETCH(QString, language);
        VoiceScreenFixture v;
        // The locale is set before joining, so every string, the confirmation included, is built
        // in the row's language.
        runTask(v.scope().appLocalizations().setLocale(QLocale(language)));
        v.join();
        v.addRemote(bob, name);
        startDetached(ParticipantActionDialog::show(v.f.window.get(), v.scope(), entryOf(v, bob)));
        auto* dialog = shownDialog<ParticipantActionDialog>(v);
        QVERIFY(dialog);
        // Held as a QPointer because a confirmed disconnect may close and delete the dialog; the
        // pointer then reads null instead of dangling.
        QPointer<ParticipantActionDialog> alive = dialog;
        // Counting the invocations made so far means the checks below see only hub calls made
        // after the disconnect press, not those from joining.
        const int before = v.hub().invocations.size();
        click(part(dialog, "participant_disconnect"));
        // Pressing disconnect opens a second, confirming dialog, which is found the same way.
        auto* ask = shownDialog<DunapConfirmDialog>(v);
        QVERIFY(ask);
        // QTEST compares the label text with the "question" column of the current row.
        QTEST(ask->findChild<QLabel*>("confirm_dialog_message")->text(), "question");
        click(confirm ? ask->confirmButton() : ask->cancelButton());
        v.drain();
        QStringList after;
        for (int i = before; i < v.hub().invocations.size(); ++i)
            after << v.hub().invocations[i].method;
        if (confirm) {
            // On confirm, the participant dialog must be deleted or hidden, and a method
            // containing "Disconnect" must have reached the hub; on failure the message lists the
            // calls made.
            QTRY_VERIFY(!alive || !alive->isVisible());
            QVERIFY2(after.join(',').contains("Disconnect", Qt::CaseInsensitive),
                     qPrintable(after.join(',')));
        } else {
            // On cancel, the participant dialog stays open and no disconnect is sent.
            QVERIFY(alive && alive->isVisible());
            QVERIFY(!after.join(',').contains("Disconnect", Qt::CaseInsensitive));
        }
    }

    void participantDialogSpeaksPersian() {
        VoiceScreenFixture v;
        // Persian is chosen before the dialog is built, so the dialog comes up right-to-left. The
        // flags here, with the local mute set next, make the speaking, muted-for-me and sharing
        // badges appear together in one screenshot.
        v.f.setLanguage("fa");
        v.join();
        v.addRemote(bob, QStringLiteral("bob"),
                    {{"isSpeaking", true}, {"isServerMuted", true}, {"isScreenSharing", true}});
        runTask(v.voice().setParticipantLocallyMuted(bob, true));
        // 0.75 differs from 1.0, so the reset button exists and its Persian tooltip can be
        // checked.
        runTask(v.voice().setParticipantVolume(bob, 0.75));
        auto* dialog = new ParticipantActionDialog(v.scope(), entryOf(v, bob), v.f.window.get());
        dialog->QWidget::show();
        v.drain();
        QCOMPARE(dialog->layoutDirection(), Qt::RightToLeft);
        QVERIFY(part(dialog, "badge_speaking") && part(dialog, "badge_muted_for_me") &&
                part(dialog, "badge_sharing"));
        QCOMPARE(part(dialog, "participant_volume_reset")->toolTip(), QString("بازنشانی به ۱۰۰٪"));
        ScopeFixture::saveShot(dialog, "voice_participant_dialog_fa");
        delete dialog;
        // A new dialog is built after switching back to English and saved under its own name for
        // comparison.
        v.f.setLanguage("en");
        dialog = new ParticipantActionDialog(v.scope(), entryOf(v, bob), v.f.window.get());
        dialog->QWidget::show();
        ScopeFixture::saveShot(dialog, "voice_participant_dialog_en");
        delete dialog;
    }

    // A volume bar fills from where its minimum is: the left in English, the right in
    // Persian, and a lower volume fills less of it.
    void theVolumeBarFillsFromItsStart_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void theVolumeBarFillsFromItsStart() {
        QFETCH(QString, language);
        VoiceScreenFixture v;
        v.f.setLanguage(language);
        v.join();
        v.addRemote(bob, QStringLiteral("bob"));
        // At 20 steps per 1.0, a volume of 0.5 is step 10 of 40.
        runTask(v.voice().setParticipantVolume(bob, 0.5));  // a quarter of the bar
        auto* dialog = new ParticipantActionDialog(v.scope(), entryOf(v, bob), v.f.window.get());
        dialog->QWidget::show();
        v.drain();
        // The dialog holds a single slider, so findChild without a name returns it.
        auto* slider = dialog->findChild<QSlider*>();
        QVERIFY(slider);
        // grab paints the slider into an image; the samples are then taken along its middle row.
        const QImage shot = slider->grab().toImage();
        const int y = shot.height() / 2;
        // A point counts as filled when the summed absolute red, green and blue differences from
        // the theme teal are below 60. For example, a pixel 20 off in each channel sums to 60 and
        // is not filled.
        const auto filled = [&](double at) {
            const QColor c = shot.pixelColor(int(shot.width() * at), y);
            const QColor teal = VoiceUi::teal();
            return std::abs(c.red() - teal.red()) + std::abs(c.green() - teal.green()) +
                       std::abs(c.blue() - teal.blue()) <
                   60;
        };
        // In Persian the start edge is on the right, so the samples are mirrored: 97% of the width
        // is the start and 3% the end.
        const bool rtl = language == QLatin1String("fa");
        // Near the start edge: filled; past the handle, towards the end edge: not.
        QVERIFY(filled(rtl ? 0.97 : 0.03));
        // The middle, at 50%, lies past the fill that ends near 25%, so it must be unfilled in
        // either direction.
        QVERIFY(!filled(0.5));
        QVERIFY(!filled(rtl ? 0.03 : 0.97));
        ScopeFixture::saveShot(dialog, "voice_participant_volume_" + language);
        delete dialog;
    }

    // --- layout dialog ---

    void layoutDialogMarksTheCurrentLayout() {
        VoiceScreenFixture v;
        v.join();
        // The mode is set before the dialog is built; the dialog must then mark speaker as
        // selected and leave grid and spotlight unmarked.
        v.voice().setLayoutMode(VoiceLayoutMode::speaker);
        VoiceLayoutSelectorDialog dialog(v.voice(), &v.f.l10n(), v.f.window.get());
        QVERIFY(part(&dialog, "voice_layout_option_speaker")->property("selected").toBool());
        QVERIFY(!part(&dialog, "voice_layout_option_grid")->property("selected").toBool());
        QVERIFY(!part(&dialog, "voice_layout_option_spotlight")->property("selected").toBool());
    }

    // A tile's look as the current layout or not changes over 140 ms: half way its fill and
    // border are neither the resting nor the selected ones, at the end the selected ones.
    void aLayoutTileChangesItsLookOver140Ms() {
        // The tile is built on its own, outside any dialog, so its fade can be driven by hand.
        VoiceScreenFixture v;
        auto* tile = new VoiceLayoutOptionTile(VoiceUi::Icon::gridView, "Grid",
                                               "Everyone the same size", v.f.window.get());
        tile->resize(340, 64);
        v.f.window->show();
        tile->show();
        // The window must be exposed so the tile's resting look has been painted before it is
        // sampled.
        QVERIFY(QTest::qWaitForWindowExposed(v.f.window.get()));
        const QColor restingFill = tile->fillColor();
        const QColor restingBorder = tile->borderColor();
        // A pixel near the top edge at mid-width. The last check compares it with the final
        // painting, showing that the change reaches what is painted and not only the colour
        // getters.
        const QColor painted = tile->grab().toImage().pixelColor(tile->width() / 2, 3);
        // Selecting starts a fade, a QVariantAnimation child of the tile, which is then looked up
        // so its time can be set directly.
        tile->setSelected(true);
        auto* fade = tile->findChild<QVariantAnimation*>();
        QVERIFY(fade);
        QCOMPARE(fade->duration(), 140);
        QCOMPARE(fade->state(), QAbstractAnimation::Running);
        // Moving the animation to 70 of its 140 ms puts it half way, where the fill must equal
        // neither end colour.
        fade->setCurrentTime(70);
        QVERIFY(tile->fillColor() != restingFill &&
                tile->fillColor() != VoiceUi::withAlpha(VoiceUi::teal(), 0.12));
        QVERIFY(tile->borderColor() != restingBorder);
        // finishAnimations runs the fade to its end. After that the fill must be teal at 12%
        // opacity and the border teal at 70%.
        finishAnimations(tile);
        QCOMPARE(fade->state(), QAbstractAnimation::Stopped);
        QCOMPARE(tile->fillColor(), VoiceUi::withAlpha(VoiceUi::teal(), 0.12));
        QCOMPARE(tile->borderColor(), VoiceUi::withAlpha(VoiceUi::teal(), 0.7));
        QVERIFY(tile->grab().toImage().pixelColor(tile->width() / 2, 3) != painted);
    }

    // The int columns are cast to VoiceLayoutMode; from the tile names, 0 is grid and 2 is
    // spotlight. The first row picks the layout that is already current and still expects one
    // change signal and a closed dialog.
    void layoutDialogChoosesAndCloses_data() {
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("tile");
        QTest::addColumn<int>("chosen");
        QTest::newRow("the selected grid again") << 0 << "voice_layout_option_grid" << 0;
        QTest::newRow("spotlight") << 0 << "voice_layout_option_spotlight" << 2;
        QTest::newRow("back to grid") << 1 << "voice_layout_option_grid" << 0;
    }
    void layoutDialogChoosesAndCloses() {
        QFETCH(int, current);
        QFETCH(QString, tile);
        QFETCH(int, chosen);
        VoiceScreenFixture v;
        v.join();
        v.voice().setLayoutMode(static_cast<VoiceLayoutMode>(current));
        startDetached(VoiceLayoutSelectorDialog::show(v.f.window.get(), v.voice(), &v.f.l10n()));
        auto* dialog = shownDialog<VoiceLayoutSelectorDialog>(v);
        QVERIFY(dialog);
        // The spy is attached after the dialog opens, so it counts only changes caused by the
        // click.
        QSignalSpy changes(&v.voice(), &VoiceProvider::changed);
        click(dialog->findChild<QWidget*>(tile));
        // Every click yields exactly one changed signal, even when the chosen layout equals the
        // current one.
        QCOMPARE(changes.size(), 1);
        QVERIFY(v.voice().layoutMode() == static_cast<VoiceLayoutMode>(chosen));
        QVERIFY(!shownDialog<VoiceLayoutSelectorDialog>(v));
    }

    void layoutDialogCloseChangesNothing() {
        VoiceScreenFixture v;
        v.join();
        startDetached(VoiceLayoutSelectorDialog::show(v.f.window.get(), v.voice(), &v.f.l10n()));
        auto* dialog = shownDialog<VoiceLayoutSelectorDialog>(v);
        QSignalSpy changes(&v.voice(), &VoiceProvider::changed);
        // The close button must leave the layout at grid, the mode after joining here, and must
        // emit no change.
        click(part(dialog, "voice_layout_close"));
        QVERIFY(!shownDialog<VoiceLayoutSelectorDialog>(v));
        QCOMPARE(changes.size(), 0);
        QVERIFY(v.voice().layoutMode() == VoiceLayoutMode::grid);
    }

    void layoutDialogWithoutLocalizationsSpeaksItsOwnPersian() {
        VoiceScreenFixture v;
        v.join();
        // With null localizations, the dialog uses its own fixed Persian texts. The checks below
        // cover the title, the close tooltip, and the speaker tile's title and subtitle.
        auto* dialog = new VoiceLayoutSelectorDialog(v.voice(), nullptr, v.f.window.get());
        dialog->QWidget::show();
        QCOMPARE(part<QLabel>(dialog, "voice_layout_title")->text(), QString("انتخاب نحوه چیدمان"));
        QCOMPARE(part(dialog, "voice_layout_close")->toolTip(), QString("بستن"));
        QStringList texts;
        for (QLabel* label : part(dialog, "voice_layout_option_speaker")->findChildren<QLabel*>())
            texts << label->text();
        QVERIFY(texts.contains("تمرکز روی گوینده"));
        QVERIFY(texts.contains(
            "بزرگ‌نمایی گوینده فعال با نوار سایرین در پایین"));
        ScopeFixture::saveShot(dialog, "voice_layout_dialog_fixed");
        delete dialog;
        // With localizations supplied, the dialog is then shot once per language; each instance
        // lives for a single pass of the loop.
        for (const char* language : {"en", "fa"}) {
            v.f.setLanguage(language);
            VoiceLayoutSelectorDialog shot(v.voice(), &v.f.l10n(), v.f.window.get());
            shot.QWidget::show();
            ScopeFixture::saveShot(&shot, QStringLiteral("voice_layout_dialog_") + language);
        }
    }

    // --- screen-share dialog ---

    void screenShareSourcesAndTabs() {
        VoiceScreenFixture v;
        v.join();
        // Screens and windows are interleaved on purpose. The dialog must split them by type and
        // keep their order, giving s1, s2 for screens and w1, w2, w3 for windows.
        v.media.capturer->sources = {
            source("s1", livekit::SourceType::Screen), source("w1", livekit::SourceType::Window),
            source("s2", livekit::SourceType::Screen), source("w2", livekit::SourceType::Window),
            source("w3", livekit::SourceType::Window)};
        auto* dialog = new ScreenSharePresetDialog(v.voice(), &v.f.l10n(), v.f.window.get());
        dialog->QWidget::show();
        v.drain();
        // The capturer records the thumbnail size it was asked for and how many listings it made.
        // On opening, one listing at 320x180 is expected.
        QCOMPARE(v.media.capturer->lastThumbnailSize, QSize(320, 180));
        QCOMPARE(v.media.capturer->listings, 1);
        QCOMPARE(dialog->tab(), 0);
        QCOMPARE(dialog->screens().size(), 2);
        QCOMPARE(dialog->windows().size(), 3);
        // The screens tab is tab 0, and its first screen is preselected.
        QCOMPARE(dialog->selectedSource()->id, QString("s1"));
        QCOMPARE(part(dialog, "screen_share_tab_screens")->findChild<QLabel*>("tab_badge")->text(),
                 QString("2"));
        QCOMPARE(
            part(dialog, "screen_share_tab_applications")->findChild<QLabel*>("tab_badge")->text(),
            QString("3"));
        QVERIFY(part(dialog, "source_tile_0")->property("selected").toBool());
        // Switching tabs selects the first source of the new tab. Switching back selects s1 again
        // instead of keeping w1.
        click(part(dialog, "screen_share_tab_applications"));
        v.drain();
        QCOMPARE(dialog->tab(), 1);
        QCOMPARE(dialog->selectedSource()->id, QString("w1"));
        click(part(dialog, "screen_share_tab_screens"));
        v.drain();
        QCOMPARE(dialog->selectedSource()->id, QString("s1"));
        // A new thumbnail reaches the tiles.
        auto changed = source("s2", livekit::SourceType::Window);
        changed.type = livekit::SourceType::Screen;
        v.media.capturer->changeThumbnail(changed);
        v.drain();
        QCOMPARE(dialog->screens()[1].thumbnail, changed.thumbnail);
        ScopeFixture::saveShot(dialog, "voice_screen_share_dialog_en");
        delete dialog;
    }

    // A window's title is outside text: a bidi override in it is dropped, not obeyed.
    void screenShareSourceTitleIsShownAsItStands() {
        VoiceScreenFixture v;
        v.join();
        auto window = source("w1", livekit::SourceType::Window);
        // U+202E is RIGHT-TO-LEFT OVERRIDE. The expected label keeps every other character,
        // including the space before it, and loses only that one.
        window.name = QStringLiteral("notes \u202Etxt.exe");
        v.media.capturer->sources = {window};
        startDetached(ScreenSharePresetDialog::show(v.f.window.get(), v.voice(), &v.f.l10n()));
        auto* dialog = shownDialog<ScreenSharePresetDialog>(v);
        QVERIFY(dialog);
        click(part(dialog, "screen_share_tab_applications"));
        v.drain();
        auto* name = dialog->findChild<QLabel*>(QStringLiteral("source_name"));
        QVERIFY(name);
        QCOMPARE(name->text(), QStringLiteral("notes txt.exe"));
        // reject closes the dialog, and the drain that follows lets its detached show task
        // complete.
        dialog->reject();
        v.drain();
    }

    void screenShareStartsWithTheChoices() {
        VoiceScreenFixture v;
        v.join();
        v.media.capturer->sources = {source("s1", livekit::SourceType::Screen),
                                     source("w1", livekit::SourceType::Window)};
        startDetached(ScreenSharePresetDialog::show(v.f.window.get(), v.voice(), &v.f.l10n()));
        auto* dialog = shownDialog<ScreenSharePresetDialog>(v);
        QVERIFY(dialog);
        // Capturing all of the sound output would send the call back to everyone: off here.
        QVERIFY(!dialog->captureAudio());
        QVERIFY(!part<DunapToggleSwitch>(dialog, "screen_share_audio_switch")->isChecked());
        // The applications tab preselects w1. The preset press then marks 720p30 with the "chosen"
        // property and unmarks 1080p60.
        click(part(dialog, "screen_share_tab_applications"));
        v.drain();
        click(part(dialog, "preset_720p30"));
        v.drain();
        QVERIFY(part(dialog, "preset_720p30")->property("chosen").toBool());
        QVERIFY(!part(dialog, "preset_1080p60")->property("chosen").toBool());
        // Starting closes the dialog and hands the choices to the provider: the source id and
        // preset are stored, and the room's last screen-share options carry w1 and no screen
        // audio.
        click(part(dialog, "start_screen_share_button"));
        // Starting a share completes asynchronously, so the check retries.
        QTRY_VERIFY(v.voice().isScreenSharing());
        QVERIFY(!shownDialog<ScreenSharePresetDialog>(v));
        QCOMPARE(v.voice().selectedDesktopSourceId().value_or(QString()), QString("w1"));
        QVERIFY(v.voice().screenSharePreset() == ScreenSharePreset::preset720p30);
        const auto options = v.room()->local->lastScreenShareOptions;
        QVERIFY(options && !options->captureScreenAudio);
        QCOMPARE(options->sourceId.value_or(QString()), QString("w1"));
    }

    // The capturer's excludesCallAudio flag decides which subtitle shows once audio is switched
    // on.
    void screenShareAudioSwitchSaysWhatGoesAlong_data() {
        QTest::addColumn<bool>("excludes");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("the call is left out")
            << true << "Include audio output from your screen or tab";
        QTest::newRow("the call goes along")
            << false
            << "Everything you hear goes along, this call included: others will hear themselves";
    }
    void screenShareAudioSwitchSaysWhatGoesAlong() {
        QFETCH(bool, excludes);
        QFETCH(QString, subtitle);
        VoiceScreenFixture v;
        v.join();
        v.media.capturer->excludesCallAudio = excludes;
        auto* dialog = new ScreenSharePresetDialog(v.voice(), &v.f.l10n(), v.f.window.get());
        dialog->QWidget::show();
        v.drain();
        // Before the switch is pressed, both rows show the same subtitle.
        QCOMPARE(part<QLabel>(dialog, "screen_share_audio_subtitle")->text(),
                 QString("Include audio output from your screen or tab"));
        click(part(dialog, "screen_share_audio_switch"));
        v.drain();
        QVERIFY(dialog->captureAudio());
        QCOMPARE(part<QLabel>(dialog, "screen_share_audio_subtitle")->text(), subtitle);
        // startSharing is called directly instead of through the button; the options passed on
        // must then ask for screen audio.
        dialog->startSharing();
        QTRY_VERIFY(v.voice().isScreenSharing());
        QVERIFY(v.room()->local->lastScreenShareOptions->captureScreenAudio);
    }

    void screenShareWithoutSources_data() {
        QTest::addColumn<bool>("fails");
        QTest::newRow("nothing listed") << false;
        QTest::newRow("listing fails") << true;
    }
    // Both rows end with no sources to show, one from an empty listing and one from a failed
    // listing.
    void screenShareWithoutSources() {
        QFETCH(bool, fails);
        VoiceScreenFixture v;
        v.join();
        // An id chosen earlier is stored first. With nothing to pick, starting must reuse that id.
        v.voice().setSelectedDesktopSourceId(QStringLiteral("earlier"));
        if (fails) v.media.capturer->listScript.failWith("no portal");
        auto* dialog = new ScreenSharePresetDialog(v.voice(), &v.f.l10n(), v.f.window.get());
        dialog->QWidget::show();
        v.drain();
        QVERIFY(!dialog->isLoading());
        // The source picker is hidden, yet every preset, the audio switch, the note and both
        // buttons stay shown, so a share can still begin.
        QVERIFY(!shown(dialog, "screen_share_source_picker"));
        for (const char* name :
             {"preset_1080p60", "preset_1080p30", "preset_720p30", "preset_480p30", "preset_source",
              "screen_share_audio_switch", "screen_share_note", "start_screen_share_button",
              "cancel_screen_share_button"})
            QVERIFY2(shown(dialog, name), name);
        dialog->startSharing();
        QTRY_VERIFY(v.voice().isScreenSharing());
        QCOMPARE(v.room()->local->lastScreenShareOptions->sourceId.value_or(QString()),
                 QString("earlier"));
        delete dialog;
    }

    // A Wayland session cannot share a screen here (the capture would give black pictures):
    // the dialog says so, in the user's language, and offers no start.
    void screenShareOnWaylandSaysItIsNotAvailable() {
        // Unlike the generic failure above, a listing failure whose cause is unavailable gets its
        // own message and a disabled start button.
        VoiceScreenFixture v;
        v.join();
        v.media.capturer->listScript.failWith("needs the portal",
                                              livekit::LiveKitException::Cause::unavailable);
        auto* dialog = new ScreenSharePresetDialog(v.voice(), &v.f.l10n(), v.f.window.get());
        dialog->QWidget::show();
        v.drain();
        auto* text = dialog->findChild<QLabel*>(QStringLiteral("screen_share_no_sources"));
        QVERIFY(text && text->isVisibleTo(dialog));
        QCOMPARE(text->text(),
                 QString("Screen sharing is not available in a Wayland session. Sign in to an X11 "
                         "session to share your screen."));
        // The start button is present but disabled, not hidden, so it cannot begin a share.
        auto* start = dialog->findChild<QPushButton*>(QStringLiteral("start_screen_share_button"));
        QVERIFY(start && !start->isEnabled());
        delete dialog;
    }

    void screenShareCancelChangesNothing() {
        VoiceScreenFixture v;
        v.join();
        v.media.capturer->sources = {source("s1", livekit::SourceType::Screen)};
        startDetached(ScreenSharePresetDialog::show(v.f.window.get(), v.voice(), &v.f.l10n()));
        auto* dialog = shownDialog<ScreenSharePresetDialog>(v);
        // Cancelling closes the dialog without storing a source or starting a share, even though
        // s1 was preselected.
        click(part(dialog, "cancel_screen_share_button"));
        v.drain();
        QVERIFY(!shownDialog<ScreenSharePresetDialog>(v));
        QVERIFY(!v.voice().selectedDesktopSourceId());
        QVERIFY(!v.voice().isScreenSharing());
    }

    void screenShareDialogInPersian() {
        VoiceScreenFixture v;
        v.f.setLanguage("fa");
        v.join();
        v.media.capturer->sources = {source("s1", livekit::SourceType::Screen),
                                     source("w1", livekit::SourceType::Window)};
        auto* dialog = new ScreenSharePresetDialog(v.voice(), &v.f.l10n(), v.f.window.get());
        dialog->QWidget::show();
        v.drain();
        // The dialog follows the interface language into right-to-left.
        QCOMPARE(dialog->layoutDirection(), Qt::RightToLeft);
        QCOMPARE(part<QLabel>(dialog, "screen_share_title")->text(), QString("اشتراک صفحه نمایش"));
        ScopeFixture::saveShot(dialog, "voice_screen_share_dialog_fa");
        delete dialog;
    }

    // --- audio device dialog ---

    void audioDeviceSelection_data() {
        // Columns: the devices listed when the dialog opens, an id saved beforehand (empty for
        // none), the labels expected selected, and whether the saved-device-gone notice shows.
        // With nothing saved, the "default" device is selected wherever it is listed, and
        // otherwise the first device. A saved id no longer listed shows the notice and selects
        // "Default".
        QTest::addColumn<QList<livekit::MediaDevice>>("devices");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("gone");
        const auto a = device("default", "Default");
        const auto b = device("usb", "USB headset");
        const auto c = device("mic3", "Desk mic");
        QTest::newRow("no saved id, default first")
            << QList{a, b} << QString() << QStringList{"Default"} << false;
        QTest::newRow("no saved id, default later: the default only")
            << QList{b, a} << QString() << QStringList{"Default"} << false;
        QTest::newRow("no default: the first")
            << QList{b, c} << QString() << QStringList{"USB headset"} << false;
        QTest::newRow("saved and present")
            << QList{a, b, c} << "mic3" << QStringList{"Desk mic"} << false;
        QTest::newRow("saved and gone: shown as gone")
            << QList{a, b} << "mic3" << QStringList{"Default"} << true;
    }
    void audioDeviceSelection() {
        QFETCH(QList<livekit::MediaDevice>, devices);
        QFETCH(QString, stored);
        QFETCH(QStringList, selected);
        QFETCH(bool, gone);
        VoiceScreenFixture v;
        // To get a saved id, the provider first sees a list holding only that device and selects
        // it. The list is then replaced before the dialog opens and refreshes.
        if (!stored.isEmpty()) {
            v.media.devices->devices = {device(stored, "Saved one")};
            runTask(v.voice().refreshAudioDevices());
            runTask(v.voice().selectAudioInput(device(stored, "Saved one")));
        }
        v.media.devices->devices = devices;
        AudioDeviceSelectorDialog dialog(v.voice(), v.f.l10n(), v.f.window.get());
        // The dialog refreshes its devices asynchronously on opening, so the selection is checked
        // only once refreshing ends.
        QTRY_VERIFY(!dialog.isRefreshing());
        QCOMPARE(selectedRows(&dialog, "microphone_section"), selected);
        QCOMPARE(shown(&dialog, "microphone_section_gone"), gone);
        // The saved id is unchanged in every row, so the dialog's fallback selection is only
        // displayed and never written back over the saved choice.
        QCOMPARE(v.voice().selectedAudioInputId().value_or(QString()), stored);
    }

    void audioDeviceLabelsAndTaps() {
        VoiceScreenFixture v;
        // Empty labels, surrounding spaces and one output device test the label rules. An
        // unlabelled "default" reads "System default" and labels are trimmed. Other unlabelled
        // devices are named by their one-based position in their section, so microphone index 2
        // reads "Microphone 3" and the first output "Speaker 1".
        v.media.devices->devices = {device("default", ""), device("a", "  Built-in  "),
                                    device("b", ""), device("out1", "", "audiooutput")};
        auto* dialog = new AudioDeviceSelectorDialog(v.voice(), v.f.l10n(), v.f.window.get());
        dialog->QWidget::show();
        QTRY_VERIFY(!dialog->isRefreshing());
        v.drain();
        QCOMPARE(part(dialog, "microphone_section_device_0")->property("label").toString(),
                 QString("System default"));
        QCOMPARE(part(dialog, "microphone_section_device_1")->property("label").toString(),
                 QString("Built-in"));
        QCOMPARE(part(dialog, "microphone_section_device_2")->property("label").toString(),
                 QString("Microphone 3"));
        QCOMPARE(part(dialog, "speaker_section_device_0")->property("label").toString(),
                 QString("Speaker 1"));
        // Pressing a row stores its device id, b here, as the selected input and marks only that
        // row as selected.
        click(part(dialog, "microphone_section_device_2"));
        v.drain();
        QCOMPARE(v.voice().selectedAudioInputId().value_or(QString()), QString("b"));
        QCOMPARE(selectedRows(dialog, "microphone_section"), QStringList{"Microphone 3"});
        // A speaker row sets the selected output instead of the input.
        click(part(dialog, "speaker_section_device_0"));
        v.drain();
        QCOMPARE(v.voice().selectedAudioOutputId().value_or(QString()), QString("out1"));
        delete dialog;
    }

    void audioDeviceEmptyListsAndRefresh() {
        VoiceScreenFixture v;
        // hold keeps the device listing pending so the refreshing state can be observed; release
        // lets it complete.
        v.media.devices->listScript.hold();
        auto* dialog = new AudioDeviceSelectorDialog(v.voice(), v.f.l10n(), v.f.window.get());
        dialog->QWidget::show();
        v.drain();
        // While refreshing, the spinner row takes the place of the refresh button.
        QVERIFY(dialog->isRefreshing());
        QVERIFY(shown(dialog, "audio_devices_refreshing"));
        QVERIFY(!shown(dialog, "audio_devices_refresh"));
        v.media.devices->listScript.release();
        QTRY_VERIFY(!dialog->isRefreshing());
        v.drain();
        QVERIFY(!shown(dialog, "audio_devices_refreshing"));
        QVERIFY(shown(dialog, "microphone_section_empty"));
        QVERIFY(shown(dialog, "speaker_section_empty"));
        // The list changes only after the first refresh, so the new microphone can appear only
        // because the refresh button lists again.
        v.media.devices->devices = {device("m", "Mic")};
        click(part(dialog, "audio_devices_refresh"));
        QTRY_VERIFY(!dialog->isRefreshing());
        v.drain();
        QVERIFY(shown(dialog, "microphone_section_device_0"));
        QVERIFY(!shown(dialog, "microphone_section_empty"));
        delete dialog;
    }

    // The columns match the participant volume test, but the reset rule is looser: 1.02 still
    // hides reset while 1.03 shows it. The glyph turns from down to up between 0.5 and 0.6, and 0
    // gives the off glyph.
    void audioOutputVolume_data() {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<uint>("glyph");
        QTest::newRow("1.0") << 1.0 << "100%" << false << uint(VoiceUi::Icon::volumeUp);
        QTest::newRow("1.02") << 1.02 << "102%" << false << uint(VoiceUi::Icon::volumeUp);
        QTest::newRow("1.03") << 1.03 << "103%" << true << uint(VoiceUi::Icon::volumeUp);
        QTest::newRow("1.25") << 1.25 << "125%" << true << uint(VoiceUi::Icon::volumeUp);
        QTest::newRow("0") << 0.0 << "0%" << true << uint(VoiceUi::Icon::volumeOff);
        QTest::newRow("0.5") << 0.5 << "50%" << true << uint(VoiceUi::Icon::volumeDown);
        QTest::newRow("0.6") << 0.6 << "60%" << true << uint(VoiceUi::Icon::volumeUp);
    }
    void audioOutputVolume() {
        QFETCH(double, volume);
        QFETCH(QString, percent);
        QFETCH(bool, reset);
        QFETCH(uint, glyph);
        VoiceScreenFixture v;
        // The master output volume is set before the dialog opens, so the dialog must show it from
        // the start.
        runTask(v.voice().setMasterOutputVolume(volume));
        auto* dialog = new AudioDeviceSelectorDialog(v.voice(), v.f.l10n(), v.f.window.get());
        dialog->QWidget::show();
        QTRY_VERIFY(!dialog->isRefreshing());
        v.drain();
        QCOMPARE(part<QLabel>(dialog, "output_volume_percent")->text(), percent);
        QCOMPARE(shown(dialog, "output_volume_reset"), reset);
        QCOMPARE(part<QLabel>(dialog, "output_volume_icon")->text(), DunapFonts::glyph(glyph));
        if (reset) {
            click(part(dialog, "output_volume_reset"));
            v.drain();
            QCOMPARE(v.voice().masterOutputVolume(), 1.0);
        }
        // The output slider uses the same 20 steps per 1.0, so step 30 stores 1.5 whatever volume
        // the row started from.
        part<QSlider>(dialog, "output_volume_slider")->setValue(30);
        v.drain();
        QCOMPARE(v.voice().masterOutputVolume(), 1.5);
        delete dialog;
    }

    void audioProcessingSwitchesFlip() {
        VoiceScreenFixture v;
        v.join();
        auto* dialog = new AudioDeviceSelectorDialog(v.voice(), v.f.l10n(), v.f.window.get());
        dialog->QWidget::show();
        QTRY_VERIFY(!dialog->isRefreshing());
        v.drain();
        // Before any press, echo cancellation is off and automatic gain control is on. Each press
        // flips one setting through the provider, which changes asynchronously, and the switches
        // then show the new values.
        QVERIFY(!v.voice().echoCancellationEnabled());
        QVERIFY(v.voice().autoGainControlEnabled());
        click(part(dialog, "echo_cancellation_switch"));
        QTRY_VERIFY(v.voice().echoCancellationEnabled());
        click(part(dialog, "auto_gain_control_switch"));
        QTRY_VERIFY(!v.voice().autoGainControlEnabled());
        v.drain();
        QVERIFY(part<DunapToggleSwitch>(dialog, "echo_cancellation_switch")->isChecked());
        QVERIFY(!part<DunapToggleSwitch>(dialog, "auto_gain_control_switch")->isChecked());
        delete dialog;
    }

    void audioDeviceDialogRenders() {
        for (const char* language : {"en", "fa"}) {
            // Each language gets a new fixture, so both shots start from the same devices and
            // volume.
            VoiceScreenFixture v;
            v.f.setLanguage(language);
            v.media.devices->devices = {device("default", ""), device("usb", "USB headset"),
                                        device("out", "Speakers", "audiooutput")};
            runTask(v.voice().setMasterOutputVolume(0.8));
            auto* dialog = new AudioDeviceSelectorDialog(v.voice(), v.f.l10n(), v.f.window.get());
            dialog->QWidget::show();
            QTRY_VERIFY(!dialog->isRefreshing());
            // The layout direction follows the language: right-to-left for Persian only.
            QCOMPARE(dialog->layoutDirection(),
                     QLatin1String(language) == "fa" ? Qt::RightToLeft : Qt::LeftToRight);
            ScopeFixture::saveShot(dialog,
                                   QStringLiteral("voice_audio_devices_dialog_") + language);
            delete dialog;
        }
    }
};

// QTEST_MAIN creates the application object that widget tests need and runs every private slot of
// the class. The included moc file supplies the meta-object code for the Q_OBJECT class declared
// in this .cpp.
QTEST_MAIN(TestVoiceDialogs)
#include "tst_voice_dialogs.moc"

/*
 * Tests the bar that shows and controls the shared audio playback. The Bar fixture hands a
 * ScriptedMediaPlayer to an AudioPlaybackProvider and puts a GlobalAudioPlayerBar for that
 * provider in a shown 800-pixel window. Tests call play first, then push positions through report
 * or simulate input, and read the results from child widgets found by object name and from the
 * player's recorded call strings such as "seek 10000". The static helpers formatTime,
 * sliderMaximum and sliderValue are checked on their own with data rows.
 */
#include <QLabel>
#include <QSlider>
#include <QtTest>

#include "core/theme/dunap_fonts.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_plain_text.h"
#include "features/chat/state/audio_playback_provider.h"
#include "features/shell/screens/global_audio_player_bar.h"
#include "support/async_test.h"
#include "support/plain_text_probe.h"
#include "support/scripted_media_player.h"

using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {
// Members are destroyed in reverse order, so the window, and the bar inside it, goes before the
// provider the bar was built on, and the provider goes before the player it owns.
struct Bar {
    // Owned by the provider through the unique_ptr; kept raw to emit its signals and read its
    // recorded calls.
    ScriptedMediaPlayer* player;
    AudioPlaybackProvider provider;
    QWidget window;
    GlobalAudioPlayerBar* bar;

    Bar()
        : player(new ScriptedMediaPlayer),
          provider(std::unique_ptr<MediaPlayer>(player)),
          bar(new GlobalAudioPlayerBar(provider, &window)) {
        window.resize(800, 80);
        bar->setGeometry(0, 0, 800, 56);
        window.show();
    }
    void play(const QString& name = QStringLiteral("song.mp3")) {
        runTask(provider.play(QStringLiteral("file-1"), name, QStringLiteral("https://x/1")));
        // Clearing here leaves only the calls made after loading, so seeks() starts empty in every
        // test.
        player->calls.clear();
        QCoreApplication::processEvents();  // the shown bar laid out: the title cut to its room
    }
    // The duration is sent before the position, so the position is clamped against the new length:
    // 90 s against 60 s puts the thumb at 60000.
    void report(milliseconds position, milliseconds duration) {
        emit player->durationChanged(duration);
        emit player->positionChanged(position);
    }
    QSlider* slider() const { return bar->findChild<QSlider*>("audio_bar_seek"); }
    QString time() const { return bar->findChild<QLabel*>("audio_bar_time")->text(); }
    // Picks the seek entries among all recorded calls, e.g. "seek 30500".
    QStringList seeks() const { return player->calls.filter(QStringLiteral("seek")); }
};
}  // namespace

class TestGlobalAudioPlayerBar : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { DunapFonts::load(); }

    // Under an hour the form is mm:ss, from an hour h:mm:ss with an unpadded hour; 3599999 ms
    // truncates to 59:59 rather than rounding up to an hour.
    void timeFormat_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00";
        QTest::newRow("65 s") << qint64(65'000) << "01:05";
        QTest::newRow("3 min 5 s") << qint64(185'000) << "03:05";
        QTest::newRow("59:59") << qint64(3'599'999) << "59:59";
        QTest::newRow("one hour") << qint64(3'600'000) << "1:00:00";
        QTest::newRow("1 h 5 min 3 s") << qint64(3'903'000) << "1:05:03";
        QTest::newRow("12 h") << qint64(43'200'000) << "12:00:00";
    }
    void timeFormat() {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(GlobalAudioPlayerBar::formatTime(milliseconds(ms)), text);
    }

    void sliderRange_data() {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        // A zero duration still gives a maximum of 1, and the value is clamped into 0..duration:
        // 200000 becomes 185000, and -5 becomes 0.
        QTest::newRow("no duration yet") << qint64(0) << qint64(0) << 1 << 0;
        QTest::newRow("inside") << qint64(65'000) << qint64(185'000) << 185'000 << 65'000;
        QTest::newRow("past the end") << qint64(200'000) << qint64(185'000) << 185'000 << 185'000;
        QTest::newRow("negative") << qint64(-5) << qint64(1'000) << 1'000 << 0;
    }
    void sliderRange() {
        QFETCH(qint64, position);
        QFETCH(qint64, duration);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QCOMPARE(GlobalAudioPlayerBar::sliderMaximum(milliseconds(duration)), maximum);
        QCOMPARE(GlobalAudioPlayerBar::sliderValue(milliseconds(position), milliseconds(duration)),
                 value);
    }

    // A sender's file name is the bar's title and tooltip as it stands.
    void theFileNameIsShownAsItStands_data() { addHostileTextRows(); }
    void theFileNameIsShownAsItStands() {
        QFETCH(QString, text);
        Bar b;
        b.play(text);
        (void)b.window.grab();
        auto* title = b.bar->findChild<QLabel*>("audio_bar_title");
        // Its direction controls dropped, whole or cut with an ellipsis; whole in the tooltip.
        const QString shown = OutsideText::shown(text);
        QVERIFY(!title->text().isEmpty());
        // The title is either the whole shown text or a prefix of it followed by the ellipsis
        // U+2026.
        QVERIFY(title->text() == shown || (title->text().endsWith(QChar(0x2026)) &&
                                           shown.startsWith(title->text().chopped(1))));
        QCOMPARE(shownToolTip(title->toolTip()), DunapPlainText::shownText(shown));
        QVERIFY(showAllToolTips(&b.window).contains(DunapPlainText::shownText(shown)));
        QVERIFY2(interpretedTexts(&b.window).isEmpty(),
                 qPrintable(interpretedTexts(&b.window).join('\n')));
        // The shared probe records whether any file or link a text names was opened.
        QVERIFY(!OpenProbe::shared().opened());
    }

    void showsTheLoadedTrack() {
        Bar b;
        // The bar stays hidden until a track is loaded.
        QVERIFY(!b.bar->isVisible());
        b.play();
        QVERIFY(b.bar->isVisible());
        QCOMPARE(b.bar->findChild<QLabel*>("audio_bar_title")->text(), QString("song.mp3"));
        QCOMPARE(b.time(), QString("00:00 / 00:00"));
        // No duration has arrived yet, so the range is 0..1, as in the "no duration yet" row.
        QCOMPARE(b.slider()->maximum(), 1);
        b.report(seconds(65), seconds(185));
        QCOMPARE(b.time(), QString("01:05 / 03:05"));
        QCOMPARE(b.slider()->value(), 65'000);
        auto* button = b.bar->findChild<DunapHoverIconButton*>("audio_bar_play_pause");
        QCOMPARE(button->toolTip(), QString("Pause"));
        button->click();
        // Polled, because the pause reaches the provider's state only after events are processed.
        QTRY_VERIFY(!b.provider.isPlaying());
        QCOMPARE(button->toolTip(), QString("Play"));
        QVERIFY(b.player->calls.contains("pause"));
        // Dismissing hides the bar; the next play shows it again.
        b.bar->findChild<QAbstractButton*>("dismiss_audio_bar_button")->click();
        QTRY_VERIFY(!b.bar->isVisible());
        b.play();
        QVERIFY(b.bar->isVisible());
    }

    void providerUpdatesNeverSeek() {
        Bar b;
        b.play();
        // The position and duration updates set the slider from code; none of them may come back
        // as a seek, or playback would jump on every tick.
        for (int s = 1; s <= 5; ++s) b.report(seconds(s), seconds(60));
        b.report(seconds(90), seconds(60));  // beyond the end: the thumb stops there
        QCOMPARE(b.slider()->value(), 60'000);
        QVERIFY(b.seeks().isEmpty());
    }

    void draggingSeeksOnEveryMove() {
        Bar b;
        b.play();
        b.report(seconds(0), seconds(60));
        QSlider* slider = b.slider();
        // With the slider held down, each position set counts as a user move, so one seek is
        // expected per move and the provider ends at the last one, 30500.
        slider->setSliderDown(true);
        for (int v : {10'000, 20'000, 30'500}) slider->setSliderPosition(v);
        slider->setSliderDown(false);
        QTRY_COMPARE(b.seeks(), (QStringList{"seek 10000", "seek 20000", "seek 30500"}));
        QCOMPARE(b.provider.position(), milliseconds(30'500));
    }

    // A click on the groove takes playback to the pointer, in either direction of writing.
    void aClickOnTheGrooveSeeksToThePointer_data() {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::addColumn<double>("along");  // from the start edge, 0..1
        QTest::newRow("ltr, a quarter") << Qt::LeftToRight << 0.25;
        QTest::newRow("ltr, most of the way") << Qt::LeftToRight << 0.8;
        QTest::newRow("rtl, a quarter") << Qt::RightToLeft << 0.25;
    }
    void aClickOnTheGrooveSeeksToThePointer() {
        QFETCH(Qt::LayoutDirection, direction);
        QFETCH(double, along);
        Bar b;
        b.window.setLayoutDirection(direction);
        b.play();
        b.report(seconds(0), seconds(60));
        QSlider* slider = b.slider();
        // Waits for the layout to give the slider its real width before picking a pixel.
        QTRY_VERIFY(slider->width() > 100);
        const int fromStart = int(slider->width() * along);
        // In right-to-left the start edge is the right one, so the x is counted back from the
        // width.
        const int x = direction == Qt::LeftToRight ? fromStart : slider->width() - fromStart;
        QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(x, slider->height() / 2));
        QTRY_COMPARE(b.seeks().size(), 1);
        const int target = b.seeks().first().section(' ', 1).toInt();
        // Within a handle's width of the pointer: far from the 10 ms of a page step.
        QVERIFY2(std::abs(target - int(60'000 * along)) < 60'000 * 30 / slider->width(),
                 qPrintable(b.seeks().first()));
    }

    // The bar's 16 and 12 edge gaps stand on the start and end sides (Qt mirrors a layout's
    // items, not its margins).
    void edgeGapsFollowTheReadingDirection_data() {
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("ltr") << Qt::LeftToRight;
        QTest::newRow("rtl") << Qt::RightToLeft;
    }
    void edgeGapsFollowTheReadingDirection() {
        QFETCH(Qt::LayoutDirection, direction);
        Bar b;
        b.window.setLayoutDirection(direction);
        b.play();
        QTRY_VERIFY(b.bar->isVisible());
        // Gives a child's rectangle measured from the start edge: in right-to-left the left
        // becomes width - right - 1, so both directions compare with the same numbers.
        const auto fromStart = [&b](const char* name) {
            auto* w = b.bar->findChild<QWidget*>(name);
            if (!w || !w->isVisible()) return QRect();
            QRect r(w->mapTo(b.bar, QPoint()), w->size());
            if (b.bar->isRightToLeft()) r.moveLeft(b.bar->width() - r.right() - 1);
            return r;
        };
        const QRect note = fromStart("audio_bar_note");
        const QRect dismiss = fromStart("dismiss_audio_bar_button");
        QVERIFY(note.isValid() && dismiss.isValid());
        // The note sits 16 pixels from the start edge, and the dismiss button ends 12 pixels
        // before the end edge.
        QCOMPARE(note.left(), 16);
        QCOMPARE(b.bar->width() - dismiss.right() - 1, 12);
    }
};

QTEST_MAIN(TestGlobalAudioPlayerBar)
#include "tst_global_audio_player_bar.moc"

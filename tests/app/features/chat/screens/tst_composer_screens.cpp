/*
 * Screenshot tests of the message composer and the emoji picker, run once per language. Each row
 * builds a ComposerFixture and sets window and bar geometry by hand. It then moves the bar through
 * its states (empty, focused, multi-line, reply with chips, sending, not sent) and saves a checked
 * PNG after each. Layout assertions compare rectangles mapped into the bar's coordinates. The bar
 * is re-laid out after every content change, since adjustSize is what lets its height grow.
 * cleanup resets the picker's recent emojis so rows cannot affect each other.
 */
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include "composer_fixture.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "core/widgets/dunap_bottom_sheet.h"
#include "features/chat/screens/emoji_picker_sheet.h"
#include "support/animations.h"
#include "support/rendering_check.h"
#include "support/test_environment.h"

// Renders the composer and the emoji panel in both languages (DUNAP_SCREENSHOT_DIR) and checks
// how their parts stand to each other.
namespace {
// Uses the directory in DUNAP_SCREENSHOT_DIR when set, otherwise a folder under the system temp
// path.
QString shotDir() {
    return qEnvironmentVariable("DUNAP_SCREENSHOT_DIR", QDir::tempPath() + "/dunap-screenshots");
}
// Settles the fixture first so pending layout and animation work is in the picture before it is
// saved and checked.
void save(QWidget* widget, const QString& name) {
    ComposerFixture::settle();
    RenderingCheck::saveChecked(widget,
                                shotDir() + QLatin1Char('/') + name + QStringLiteral(".png"));
}
// Paints a 120x80 gradient and returns it as PNG bytes, so the image chip has real content to
// preview.
QByteArray picture() {
    QImage image(120, 80, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 120, 80);
    g.setColorAt(0, QColor("#f97316"));
    g.setColorAt(1, QColor("#7c3aed"));
    p.fillRect(image.rect(), g);
    p.end();
    return ComposerFixture::png(image);
}
// Maps a child's rectangle into bar coordinates, so widgets with different parents can be compared
// directly.
QRect inBar(ComposerFixture& f, QWidget* w) {
    return QRect(w->mapTo(f.bar, QPoint(0, 0)), w->size());
}
}  // namespace

class TestComposerScreens : public QObject {
    Q_OBJECT
  private slots:
    // Fonts and the dark theme are applied once, before any widget exists, so every screenshot
    // uses them.
    void initTestCase() {
        DunapFonts::load();
        DunapTheme::darkTheme().applyTo(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    }
    void cleanup() { EmojiPickerSheet::resetRecentEmojisForTesting(); }

    void composer_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void composer() {
        QFETCH(QString, language);
        const bool fa = language == QLatin1String("fa");
        ComposerFixture f(language);
        f.window->resize(720, 260);
        f.bar->adjustSize();
        // Pins the bar to the bottom of the 260-pixel-high window at its natural height. The same
        // step follows each later content change.
        f.bar->setGeometry(0, 260 - f.bar->height(), 720, f.bar->height());
        save(f.window.get(), "composer_empty_" + language);

        QRect attach = inBar(f, f.button("message_attach_button"));
        QRect send = inBar(f, f.button("message_send_button"));
        QCOMPARE(attach.x() > send.x(), fa);  // the row follows the interface direction
        // With the field empty, send stays disabled until text is typed.
        QVERIFY(!f.button("message_send_button")->isEnabled());

        f.field()->setFocus();
        f.type(fa ? "سلام" : "Hello");
        save(f.window.get(), "composer_focused_" + language);
        QVERIFY(f.button("message_send_button")->isEnabled());

        f.field()->clear();
        // Two line breaks in Persian text must give exactly three visible lines in both interface
        // languages.
        f.type(
            "سلام دوستان\nامروز جلسه ساعت ۵ است\nلطفاً به‌موقع بیایید");
        f.settle();
        f.bar->adjustSize();
        f.bar->setGeometry(0, 260 - f.bar->height(), 720, f.bar->height());
        save(f.window.get(), "composer_multiline_persian_" + language);
        QCOMPARE(f.field()->visibleLines(), 3);

        f.field()->clear();
        // A reply target plus three attachments fills both the banner and the chip strip. The
        // attachments are an image with data, a long PDF name and an unknown extension. The checks
        // then require banner, strip and input box to stack top to bottom without overlap.
        f.chat->setReplyingTo(f.chat->messages().first());
        f.chat->addPendingAttachment(
            PendingAttachment{"1", "sunset-photo.png", "image/png", picture().size(), picture()});
        f.chat->addPendingAttachment(PendingAttachment{"2", "quarterly-report-final-version-2.pdf",
                                                       "application/pdf", 1234567, "x"});
        f.chat->addPendingAttachment(
            PendingAttachment{"3", "notes.qqzz", "application/octet-stream", 42, "y"});
        f.settle();
        f.bar->adjustSize();
        f.bar->setGeometry(0, 260 - f.bar->height(), 720, f.bar->height());
        save(f.window.get(), "composer_reply_and_chips_" + language);
        QRect banner = inBar(f, f.bar->findChild<QWidget*>("quoted_reply_input_banner"));
        QRect strip = inBar(f, f.bar->findChild<QWidget*>("attachment_chip_strip"));
        QRect box = inBar(f, f.bar->findChild<QWidget*>("message_input_box"));
        QVERIFY(banner.bottom() < strip.top());
        QVERIFY(strip.bottom() < box.top());

        // Holding the upload reply keeps the send in flight so the progress indicator can be
        // captured. Releasing it with a 500 makes the send fail, which leads to the not-sent
        // state.
        f.transport->queue(ComposerFixture::upload, ScriptedReply::hold());
        f.type(fa ? "این هم گزارش" : "Here is the report");
        f.pressEnter();
        QVERIFY(f.waitHeld(1));
        save(f.window.get(), "composer_sending_" + language);
        QVERIFY(f.bar->findChild<QWidget*>("message_send_progress")->isVisible());
        f.transport->release(ScriptedReply::json(500, "{}"));
        QVERIFY(f.waitIdle());

        // Back in the box, marked as not sent, with the one action that sends it again.
        f.settle();
        f.bar->adjustSize();
        f.bar->setGeometry(0, 260 - f.bar->height(), 720, f.bar->height());
        save(f.window.get(), "composer_not_sent_" + language);
        auto* notSent = f.bar->findChild<QWidget*>("message_not_sent_banner");
        QVERIFY(notSent->isVisible());
        QVERIFY(inBar(f, notSent).bottom() <
                inBar(f, f.bar->findChild<QWidget*>("message_input_box")).top());
        const QRect again = inBar(f, f.button("message_send_again_button"));
        const QRect line = inBar(f, notSent->findChild<QWidget*>("message_not_sent_line"));
        QCOMPARE(again.x() < line.x(), fa);  // the action stands at the end of the line
    }

    void picker_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("fa") << "fa";
    }
    void picker() {
        QFETCH(QString, language);
        ComposerFixture f(language);
        f.window->resize(720, 560);
        // The bar gets a fixed 80-pixel strip at the bottom of the window; the sheet opens over
        // the window.
        f.bar->setGeometry(0, 560 - 80, 720, 80);
        f.button("message_emoji_button")->click();
        DunapBottomSheet* sheet = f.bar->emojiSheet();
        QVERIFY(sheet);
        // Fully risen before the picture: the slide runs to its end here, not against a clock.
        finishAnimations(sheet);
        // The panel's bottom edge sitting on its host's bottom edge means it has fully risen.
        QCOMPARE(sheet->sheet()->y() + sheet->sheet()->height(), sheet->height());
        save(f.window.get(), "picker_popular_" + language);
        auto* search = sheet->findChild<QLineEdit*>("emoji_search_field");
        search->setText(language == QLatin1String("fa") ? "قلب" : "heart");
        save(f.window.get(), "picker_search_" + language);
        // A query that matches no emoji must show the empty-results widget.
        search->setText("qqzzx");
        save(f.window.get(), "picker_no_results_" + language);
        QVERIFY(sheet->findChild<QWidget*>("emoji_no_results")->isVisible());
    }
};

DUNAP_TEST_MAIN(TestComposerScreens)
#include "tst_composer_screens.moc"

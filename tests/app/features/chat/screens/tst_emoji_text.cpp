/*
 * Checks that joined emoji sequences, those holding U+200D, are drawn as a single glyph of
 * DunapFonts::emojiFamily wherever chat text appears: the composer, message text, author names,
 * the quote header, the reply banner, the conversation list's elided label and the in-place
 * editor. The helpers take a callback that builds the widget for a given text and hands back its
 * QTextLayout or QTextDocument; they count the glyphs with a non-empty bounding box in the
 * sequence's range and record the font families used. Any sequence drawn as anything other than
 * one glyph in the emoji font is listed in the failure message. The file also checks the ranges
 * EmojiFontHighlighter::emojiRuns marks and that quoted text keeps the reading order of its own
 * script, whatever the screen's direction.
 */
#include <QAbstractTextDocumentLayout>
#include <QGlyphRun>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <functional>

#include "app/features/chat/screens/composer_fixture.h"
#include "app/features/chat/screens/feed_fixture.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "core/widgets/dunap_elided_label.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/emoji_font_highlighter.h"
#include "features/chat/data/emoji_catalog.h"
#include "features/chat/screens/message_item.h"
#include "features/chat/screens/message_text_view.h"
#include "features/chat/screens/quoted_reply_input_banner.h"
#include "features/chat/screens/quoted_reply_message_header.h"
#include "support/ink.h"

using Runs = QList<QPair<qsizetype, qsizetype>>;

namespace {
// The catalog's joined sequences, the ones that split when shaped in two fonts.
QStringList joinedSequences() {
    // Takes every catalog entry that holds U+200D, in catalog order, keeping only the first copy
    // of an entry listed in more than one category.
    QStringList out;
    for (const EmojiCategory& category : EmojiCatalog::categories())
        for (QStringView emoji : category.emojis)
            if (emoji.contains(QChar(0x200D)) && !out.contains(emoji.toString()))
                out << emoji.toString();
    return out;
}

// How many pictures the text at [from, from + length) of a laid-out line draws, and in which
// fonts.
int drawnGlyphs(const QTextLayout& layout, int from, int length, QStringList* families) {
    // `from` and `length` are positions within the layout's own text; families are added in the
    // order their runs come, each only once.
    int glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns(from, length)) {
        // Joiners and variation selectors leave empty glyphs; count the drawn ones.
        for (quint32 glyph : run.glyphIndexes())
            if (!run.rawFont().boundingRect(glyph).isEmpty()) ++glyphs;
        if (!families->contains(run.rawFont().familyName()))
            *families << run.rawFont().familyName();
    }
    return glyphs;
}

// The same for the text at document position `from` of a laid-out block.
int drawnGlyphs(const QTextBlock& block, int from, int length, QStringList* families) {
    // Block layouts count from the start of their block, so the document position is turned into a
    // block-relative one by subtracting block.position().
    return drawnGlyphs(*block.layout(), from - block.position(), length, families);
}

// Each sequence in a line laid out by `layOut` for it: the sequences that do not show as one
// picture of the emoji font.
QStringList splitInLines(const std::function<const QTextLayout*(const QString&)>& layOut) {
    QStringList split;
    for (const QString& sequence : joinedSequences()) {
        const QTextLayout* layout = layOut(sequence);
        // A missing line ends the whole check with a single "no line" entry instead of
        // dereferencing null.
        if (!layout) return {QStringLiteral("no line")};
        // `at` is -1 when the laid-out text does not hold the sequence whole, for example when it
        // was elided; that counts as zero glyphs and is reported.
        const int at = int(layout->text().indexOf(sequence));
        QStringList families;
        const int glyphs = at < 0 ? 0 : drawnGlyphs(*layout, at, int(sequence.size()), &families);
        // A sequence passes only as one glyph drawn in the emoji family alone; a partial fallback
        // shows up as two families joined with '+'.
        if (glyphs != 1 || families != QStringList{DunapFonts::emojiFamily})
            split
                << QStringLiteral("%1: %2 in %3").arg(sequence).arg(glyphs).arg(families.join('+'));
    }
    return split;
}

// How wide the drawn pixels of a line field are, in a band across its middle (clear of its
// rounded frame).
int inkWidth(QWidget* widget) {
    // Converting to ARGB32 makes every pixel read back in the same format, so channels compare
    // directly.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const int middle = image.height() / 2;
    // A band 13 pixels tall around the middle row, inset 4 pixels from each side; for a
    // 40-pixel-high grab that is rows 14 to 26.
    const QRect inside(4, middle - 6, image.width() - 8, 13);
    // The background colour is sampled at the band's right end on its middle row.
    const QRgb background = image.pixel(inside.right(), inside.center().y());
    int left = image.width();
    int right = -1;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            // A pixel counts as ink when its red, green and blue differ from the background by
            // more than 60 in total, so faint edge shading is ignored.
            const int d = qAbs(qRed(p) - qRed(background)) + qAbs(qGreen(p) - qGreen(background)) +
                          qAbs(qBlue(p) - qBlue(background));
            if (d > 60) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
    // With no ink, right stays -1 and left stays at the width, so the result is 0; otherwise the
    // span counts both end columns.
    return right < left ? 0 : right - left + 1;
}

// Each sequence between two words, checked in a document laid out by `layOut`.
QStringList splitSequences(const std::function<QTextDocument*(const QString&)>& layOut) {
    QStringList split;
    for (const QString& sequence : joinedSequences()) {
        // The sequence sits between a Latin word and a Persian word, so it is shaped with text of
        // both directions around it.
        const QString text = QStringLiteral("salam ") + sequence + QStringLiteral(" سلام");
        QTextDocument* document = layOut(text);
        if (!document) return {QStringLiteral("no document")};
        const int at = int(document->toPlainText().indexOf(sequence));
        // Block positions in the document count from its start, so the overload above subtracts
        // the block's position.
        const QTextBlock block = document->findBlock(at);
        QStringList families;
        const int glyphs = drawnGlyphs(block, at, int(sequence.size()), &families);
        if (glyphs != 1 || families != QStringList{DunapFonts::emojiFamily})
            split
                << QStringLiteral("%1: %2 in %3").arg(sequence).arg(glyphs).arg(families.join('+'));
    }
    return split;
}
}  // namespace

class TestEmojiText : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        // Loads the fonts the checks expect to see, and sets the dark theme.
        QVERIFY(DunapFonts::load());
        DunapTheme::darkTheme().applyTo(*qApp);
        // Makes sure the catalog has at least this joined sequence, so the loops below do not pass
        // by checking nothing.
        QVERIFY(joinedSequences().contains(QStringLiteral("❤️\u200D🔥")));
    }

    void emojiRuns_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Runs>("runs");
        // Each run is (start, length) in UTF-16 units of the text.
        QTest::newRow("empty") << "" << Runs{};
        QTest::newRow("plain English and Persian") << "hi سلام 123 #*" << Runs{};
        // U+200C and U+200D between Persian letters are part of the text and mark no run.
        QTest::newRow("Persian joiners stay text") << QString("می\u200Cخواهم ب\u200Dی") << Runs{};
        // Run {1, 5}: the first emoji and U+FE0F are one unit each, the joiner one and the second
        // emoji two, for 5 units starting after "a".
        QTest::newRow("a joined sequence is one run")
            << QString("a❤️\u200D🔥b") << Runs{{1, 5}};
        // A joiner followed by a Persian letter does not join it: the run covers only the 2 units
        // of the emoji.
        QTest::newRow("a joiner into a Persian letter stays out")
            << QString("😀\u200Dب") << Runs{{0, 2}};
        // The emoji and its skin-tone modifier are two surrogate pairs, so 4 units, and the "!"
        // stays outside.
        QTest::newRow("skin tone") << "👍🏽!" << Runs{{0, 4}};
        QTest::newRow("flag") << "🇮🇷" << Runs{{0, 4}};
        // Digit, U+FE0F and U+20E3 make one 3-unit keycap run.
        QTest::newRow("keycap") << QString("1\uFE0F\u20E3 ok") << Runs{{0, 3}};
        QTest::newRow("emoji presentation of a symbol") << QString("\u00A9\uFE0F") << Runs{{0, 2}};
        // U+FE0E asks for text presentation, so no run is marked.
        QTest::newRow("text presentation asked for") << QString("\u2665\uFE0E") << Runs{};
        // The space ends the first run, so two runs of 2 units each, at 0 and 3.
        QTest::newRow("apart by a space") << "😀 😀" << Runs{{0, 2}, {3, 2}};
        // The symbol after the joiner, with its U+FE0F, belongs to the same run: 2 + 1 + 1 + 1 = 5
        // units.
        QTest::newRow("sequence with a symbol after the joiner")
            << QString("🙂\u200D↔️") << Runs{{0, 5}};
    }
    void emojiRuns() {
        QFETCH(QString, text);
        QFETCH(Runs, runs);
        QCOMPARE(EmojiFontHighlighter::emojiRuns(text), runs);
    }

    void joinedSequencesAreOnePictureInTheComposer() {
        ComposerFixture f;
        const QStringList split = splitSequences([&](const QString& text) {
            // Each sequence replaces the field's whole text, so the document always holds just one
            // test line.
            f.field()->setPlainText(text);
            QTextDocument* document = f.field()->document();
            // Lays the block out.
            document->documentLayout()->blockBoundingRect(document->firstBlock());
            return document;
        });
        QVERIFY2(split.isEmpty(), qPrintable(split.join(QStringLiteral(", "))));
    }

    void joinedSequencesAreOnePictureInMessageText() {
        FeedFixture f;
        int n = 0;
        const QStringList split = splitSequences([&](const QString& text) -> QTextDocument* {
            // Each call adds a new row with a new id, m1, m2 and so on, from user "u2".
            MessageItem* item = f.row(FeedFixture::make(QString("m%1").arg(++n), "u2", text));
            auto* view = item->findChild<MessageTextView*>("message_text");
            if (!view) return nullptr;
            // Asking for the size lays out the whole document, so its blocks have glyph runs to
            // read.
            view->document()->documentLayout()->documentSize();
            return view->document();
        });
        QVERIFY2(split.isEmpty(), qPrintable(split.join(QStringLiteral(", "))));
    }

    // Outside text inside a screen of the other direction keeps its own order: a Latin
    // snippet ending in "/" or an emoji in Persian, a Persian one in English.
    void mixedTextReadsInItsOwnDirection_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rightToLeft");
        for (const char* place : {"quote snippet", "banner"}) {
            QTest::addRow("%s, fa, slash", place) << place << "fa"
                                                  << "see you /" << false;
            QTest::addRow("%s, fa, emoji", place)
                << place << "fa" << QString("see you \U0001F600") << false;
            QTest::addRow("%s, en, slash", place)
                << place << "en" << QString("سلام دوست /") << true;
            QTest::addRow("%s, en, emoji", place)
                << place << "en" << QString("سلام دوست \U0001F600") << true;
        }
    }
    void mixedTextReadsInItsOwnDirection() {
        QFETCH(QString, place);
        QFETCH(QString, language);
        QFETCH(QString, text);
        QFETCH(bool, rightToLeft);
        FeedFixture f;
        f.setLanguage(language);
        const QTextLayout* layout = nullptr;
        std::unique_ptr<QuotedReplyMessageHeader> header;
        // Built for both places, though only the banner branch shows and uses it.
        QuotedReplyInputBanner banner(*f.l10n, {}, f.window.get());
        if (place == "banner") {
            banner.resize(600, 40);
            f.window->show();
            banner.show();
            // Activating the layout first gives the banner's label its width before the message
            // sets its text.
            banner.layout()->activate();
            // The author's name ends in "/", a neutral character, so the name's order is checked
            // as well as the snippet's.
            banner.setMessage(FeedFixture::make("m1", "u2", text, {{"username", "sara /"}}));
            const auto* label = banner.findChild<DunapLabel*>("quoted_reply_input_line");
            QVERIFY(label && label->textLine());
            layout = &label->textLine()->layout();
            // The name must read left to right in both languages.
            QVERIFY2(readsInOrder(*layout, "sara /", false), qPrintable(layout->text()));
        } else {
            header = std::make_unique<QuotedReplyMessageHeader>(
                "sara", text, QColor(Qt::red), std::function<void()>{}, f.window.get());
            header->resize(600, header->sizeHint().height());
            f.window->show();
            header->show();
            layout = &header->snippetLine().layout();
        }
        // The snippet reads in its own script's direction: left to right for the Latin rows and
        // right to left for the Persian rows, in either screen language.
        QVERIFY2(readsInOrder(*layout, text, rightToLeft), qPrintable(layout->text()));
    }

    // Names, the quote header, the reply banner and the conversation list's last message.
    void joinedSequencesAreOnePictureInLabels_data() {
        QTest::addColumn<QString>("place");
        QTest::newRow("author name") << "name";
        QTest::newRow("quote header name") << "quote name";
        QTest::newRow("quote header snippet") << "quote snippet";
        QTest::newRow("reply banner") << "banner";
        QTest::newRow("last message in the conversation list") << "elided";
    }
    void joinedSequencesAreOnePictureInLabels() {
        QFETCH(QString, place);
        FeedFixture f;
        // The banner and the elided label are set up once and reused for every sequence; only the
        // name case builds a new row each time.
        QuotedReplyInputBanner banner(*f.l10n, {}, f.window.get());
        banner.resize(600, 40);
        f.window->show();
        banner.show();
        banner.layout()->activate();
        DunapElidedLabel elided(f.window.get());
        // 400 pixels is wide enough for the whole test text, so the sequence is not cut off by
        // elision.
        elided.resize(400, 20);
        std::unique_ptr<QuotedReplyMessageHeader> header;
        MessageItem* item = nullptr;
        int n = 0;
        const QStringList split = splitInLines([&](const QString& sequence) -> const QTextLayout* {
            const QString text = QStringLiteral("salam ") + sequence + QStringLiteral(" سلام");
            const DunapLabel* label = nullptr;
            if (place == "name") {
                // The previous row is deleted before the next is made, so at most one test row
                // exists at a time.
                delete item;
                item = f.row(FeedFixture::make(QString("m%1").arg(++n), "u2", QString("hi"),
                                               {{"username", text}}));
                label = item->findChild<DunapLabel*>("message_author");
            } else if (place.startsWith("quote")) {
                // A new header for each sequence; in the "quote name" case the bare sequence
                // becomes the name and the snippet keeps the full text.
                header = std::make_unique<QuotedReplyMessageHeader>(
                    place == "quote name" ? sequence : QString("sara"), text, QColor(Qt::red),
                    std::function<void()>{});
                header->resize(600, header->sizeHint().height());
                // The header's name and snippet lines are returned directly rather than through a
                // DunapLabel.
                return &(place == "quote name" ? header->nameLine() : header->snippetLine())
                            .layout();
            } else if (place == "banner") {
                banner.setMessage(FeedFixture::make("m1", "u2", text));
                label = banner.findChild<DunapLabel*>("quoted_reply_input_line");
            } else {
                elided.setFullText(text);
                label = &elided;
            }
            // A label without a text line gives null, and splitInLines then reports "no line".
            return label && label->textLine() ? &label->textLine()->layout() : nullptr;
        });
        QVERIFY2(split.isEmpty(), qPrintable(split.join(QStringLiteral(", "))));
    }

    // The in-place editor shows a joined sequence as one picture, where a plain line field
    // shows its parts.
    void aJoinedSequenceIsOnePictureInTheMessageEditor() {
        FeedFixture f;
        const QString sequence = QStringLiteral("❤️\u200D🔥");
        MessageItem* item = f.row(FeedFixture::make("m1", "u1", sequence));
        // Switches the row into its in-place editor, holding the message text.
        item->_editDisplayText();
        // The editor is taller than the text was: the row gets its new height, as in a feed.
        item->setGeometry(0, 40, 500, item->heightForWidth(500));
        FeedFixture::settle();
        auto* field = FeedFixture::shown<QPlainTextEdit>(item, "message_edit_field");
        QVERIFY(field);
        QCOMPARE(field->toPlainText(), sequence);
        // A plain line field with the editor's font, style sheet and size, for comparison.
        QLineEdit plain(f.window.get());
        plain.setFont(field->font());
        plain.setStyleSheet(field->styleSheet());
        plain.resize(field->size());
        plain.setText(sequence);
        // `one` is the width of the sequence drawn as a single picture; for example with one = 20,
        // the plain field must show more than 30 pixels of ink and the editor less than 30.
        const qreal one = EmojiTextLine(sequence, field->font(), Qt::white).naturalWidth();
        QVERIFY(one > 4);
        QVERIFY2(inkWidth(&plain) > 1.5 * one, "a plain field draws the parts apart");
        QVERIFY2(inkWidth(field) < 1.5 * one, qPrintable(QString::number(inkWidth(field))));
        // Typing before the sequence keeps it whole.
        field->moveCursor(QTextCursor::Start);
        QTest::keyClicks(field, "ab ");
        QCOMPARE(field->toPlainText(), "ab " + sequence);
        plain.setText("ab " + sequence);
        // After "ab " the editor must still be narrower than the plain field by at least half a
        // picture, which holds only if the sequence stays one glyph.
        QVERIFY(inkWidth(field) < inkWidth(&plain) - 0.5 * one);
    }
};

QTEST_MAIN(TestEmojiText)
#include "tst_emoji_text.moc"

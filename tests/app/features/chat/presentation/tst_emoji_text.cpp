/*
 * Checks that emoji are found in text and drawn as single pictures in the bundled emoji font.
 * emojiRuns tests EmojiFontHighlighter::emojiRuns directly, each run being a start and a length in
 * UTF-16 code units. The other two tests place every joined catalog sequence between a Latin word
 * and a Persian word. They let the composer field or a feed message view lay the text out, then
 * count drawn glyphs and font families over the sequence's span through splitSequences and
 * drawnGlyphs. initTestCase must run first, since it loads the fonts and theme the layout relies
 * on.
 */
#include <QAbstractTextDocumentLayout>
#include <QGlyphRun>
#include <QRawFont>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <functional>

#include "app/features/chat/presentation/composer_fixture.h"
#include "app/features/chat/presentation/feed_fixture.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_theme.h"
#include "core/widgets/emoji_font_highlighter.h"
#include "features/chat/data/emoji_catalog.h"
#include "features/chat/presentation/message_text_view.h"

using Runs = QList<QPair<qsizetype, qsizetype>>;

namespace {
// The catalog's joined sequences, the ones that split when shaped in two fonts.
QStringList joinedSequences() {
    QStringList out;
    // Duplicates are skipped, since a sequence can sit in two categories.
    for (const EmojiCategory& category : EmojiCatalog::categories())
        for (QStringView emoji : category.emojis)
            if (emoji.contains(QChar(0x200D)) && !out.contains(emoji.toString()))
                out << emoji.toString();
    return out;
}

// How many pictures the text at [from, from + length) of a laid-out block draws, and in
// which fonts.
int drawnGlyphs(const QTextBlock& block, int from, int length, QStringList* families) {
    int glyphs = 0;
    // glyphRuns takes positions relative to the block, so the document position is shifted back by
    // the block's start.
    const int inBlock = from - block.position();
    for (const QGlyphRun& run : block.layout()->glyphRuns(inBlock, length)) {
        // Joiners and variation selectors leave empty glyphs; count the drawn ones.
        for (quint32 glyph : run.glyphIndexes())
            if (!run.rawFont().boundingRect(glyph).isEmpty()) ++glyphs;
        // Each family is recorded once, in the order first seen.
        if (!families->contains(run.rawFont().familyName())) *families << run.rawFont().familyName();
    }
    return glyphs;
}

// Each sequence between two words, checked in a document laid out by `layOut`.
QStringList splitSequences(const std::function<QTextDocument*(const QString&)>& layOut) {
    QStringList split;
    for (const QString& sequence : joinedSequences()) {
        // Words on both sides put the sequence between Latin and right-to-left text, where a font
        // switch could cut it apart.
        const QString text = QStringLiteral("salam ") + sequence + QStringLiteral(" سلام");
        QTextDocument* document = layOut(text);
        // A missing view stops the loop with one failure entry instead of dereferencing null.
        if (!document) return {QStringLiteral("no document")};
        const int at = int(document->toPlainText().indexOf(sequence));
        const QTextBlock block = document->findBlock(at);
        QStringList families;
        const int glyphs = drawnGlyphs(block, at, int(sequence.size()), &families);
        // Passing needs exactly one drawn glyph and the emoji family alone; any other case is
        // reported as the sequence, its glyph count and its families.
        if (glyphs != 1 || families != QStringList{DunapFonts::emojiFamily})
            split << QStringLiteral("%1: %2 in %3").arg(sequence).arg(glyphs).arg(families.join('+'));
    }
    return split;
}
}  // namespace

class TestEmojiText : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        QVERIFY(DunapFonts::load());
        DunapTheme::darkTheme().applyTo(*qApp);
        // Makes sure the catalog still has joined sequences, so the later tests cannot pass on an
        // empty list.
        QVERIFY(joinedSequences().contains(QStringLiteral("❤️\u200D🔥")));
    }

    void emojiRuns_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Runs>("runs");
        QTest::newRow("empty") << "" << Runs{};
        QTest::newRow("plain English and Persian") << "hi سلام 123 #*" << Runs{};
        QTest::newRow("Persian joiners stay text") << QString("می\u200Cخواهم ب\u200Dی") << Runs{};
        // Heart (1 unit) + U+FE0F (1) + joiner (1) + fire as a surrogate pair (2) = 5 units,
        // starting after "a" at index 1.
        QTest::newRow("a joined sequence is one run") << QString("a❤️\u200D🔥b") << Runs{{1, 5}};
        // The run covers only the emoji's surrogate pair; neither the joiner nor the Persian
        // letter after it is included.
        QTest::newRow("a joiner into a Persian letter stays out")
            << QString("😀\u200Dب") << Runs{{0, 2}};
        // Emoji plus skin-tone modifier is two surrogate pairs, 4 units; the "!" stays out.
        QTest::newRow("skin tone") << "👍🏽!" << Runs{{0, 4}};
        // Two regional indicators, each a surrogate pair, make one 4-unit run.
        QTest::newRow("flag") << "🇮🇷" << Runs{{0, 4}};
        // Digit, U+FE0F and U+20E3 make one 3-unit keycap run; " ok" stays out.
        QTest::newRow("keycap") << QString("1\uFE0F\u20E3 ok") << Runs{{0, 3}};
        QTest::newRow("emoji presentation of a symbol") << QString("\u00A9\uFE0F") << Runs{{0, 2}};
        // U+FE0E asks for text presentation, so no run is expected.
        QTest::newRow("text presentation asked for") << QString("\u2665\uFE0E") << Runs{};
        // The space splits the text into two 2-unit runs, at 0 and at 3.
        QTest::newRow("apart by a space") << "😀 😀" << Runs{{0, 2}, {3, 2}};
        // Smile (2 units) + joiner (1) + arrow (1) + U+FE0F (1) = 5 units.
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
            // Each row gets a fresh id m1, m2, ... from user u2, so every sequence is a separate
            // message.
            MessageItem* item = f.row(FeedFixture::make(QString("m%1").arg(++n), "u2", text));
            auto* view = item->findChild<MessageTextView*>("message_text");
            if (!view) return nullptr;
            // Asking for the document size forces layout before the glyph runs are read.
            view->document()->documentLayout()->documentSize();
            return view->document();
        });
        QVERIFY2(split.isEmpty(), qPrintable(split.join(QStringLiteral(", "))));
    }
};

QTEST_MAIN(TestEmojiText)
#include "tst_emoji_text.moc"

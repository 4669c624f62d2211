/*
 * Table-driven checks of CoordinateBlockParser::parseSegments, which cuts message text into text
 * segments and code-block segments. Fenced blocks become code with an optional language. Runs of
 * geometry lines become code tagged with coordinatesLanguage. describe flattens each result to
 * strings, and one comparison checks the whole list.
 */
#include <QTest>

#include "features/chat/screens/coordinate_block_parser.h"
#include "support/fuzz_repro.h"
#include "support/test_environment.h"

namespace {
// One line per segment, so a failing row shows the whole cut.
QStringList describe(const QList<MessageSegment>& segments) {
    QStringList out;
    for (const MessageSegment& segment : segments) {
        // Anything that is not a TextSegment is read as a CodeBlockSegment. A third variant
        // alternative would make std::get throw std::bad_variant_access here.
        if (const auto* text = std::get_if<TextSegment>(&segment)) {
            out << "text|" + text->text;
        } else {
            const auto& block = std::get<CodeBlockSegment>(segment);
            // A block with no language is written as "-", so "code(-)|..." means the language is
            // unset.
            out << "code(" + block.language.value_or("-") + ")|" + block.code;
        }
    }
    return out;
}

// geo gives the described form of a geometry block, so rows name only its code.
const QString kGeo = CodeBlockSegment::coordinatesLanguage;
QString geo(const QString& code) {
    return "code(" + kGeo + ")|" + code;
}
}  // namespace

class TestCoordinateBlockParser : public QObject {
    Q_OBJECT

  private slots:
    void segments_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        // Fence rows: the language word counts only when a line break follows it, CRLF included.
        // Code is trimmed. An unclosed fence stays text, and geometry inside a fence stays an
        // untagged block.
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("fence with language")
            << "```js\n  console.log(1)\n```" << QStringList{"code(js)|console.log(1)"};
        QTest::newRow("fence with language, CRLF")
            << "```js\r\nx\r\n```" << QStringList{"code(js)|x"};
        QTest::newRow("fence without language")
            << "```\nx = 1\n```" << QStringList{"code(-)|x = 1"};
        QTest::newRow("word without line break is code")
            << "```python print(1)```" << QStringList{"code(-)|python print(1)"};
        QTest::newRow("empty fence") << "``````" << QStringList{"code(-)|"};
        // Text around a fence keeps its line breaks, while whitespace-only text between segments
        // is dropped.
        QTest::newRow("text, fence, text")
            << "before\n```\ncode\n```\nafter"
            << QStringList{"text|before\n", "code(-)|code", "text|\nafter"};
        QTest::newRow("blank text between fences")
            << "```a```\n  \n```b```" << QStringList{"code(-)|a", "code(-)|b"};
        QTest::newRow("unclosed fence stays text")
            << "```js\nlet x" << QStringList{"text|```js\nlet x"};
        QTest::newRow("geometry inside a fence")
            << "```\nv 1 2 3\nv 4 5 6\nv 7 8 9\n```"
            << QStringList{"code(-)|v 1 2 3\nv 4 5 6\nv 7 8 9"};

        // A block needs at least three geometry lines. Comment lines (# or //) before it and blank
        // lines inside it join it; trailing blanks and comments after the last geometry line do
        // not. An uppercase keyword, a missing space, a leading-dot number or non-numeric face
        // indices break the match.
        QTest::newRow("three geometry lines: one block")
            << "v 1 2 3\nv 4 5 6\nf 1 2 3" << QStringList{geo("v 1 2 3\nv 4 5 6\nf 1 2 3")};
        QTest::newRow("two geometry lines: text")
            << "v 1 2 3\nv 4 5 6" << QStringList{"text|v 1 2 3\nv 4 5 6"};
        QTest::newRow("leading comment, inner blank, trailing blank")
            << "# cube\nv 1 2 3\n\nv 4 5 6\nv 7 8 9\n\nafter"
            << QStringList{geo("# cube\nv 1 2 3\n\nv 4 5 6\nv 7 8 9"), "text|\nafter"};
        QTest::newRow("text before a block")
            << "here:\n// mesh\nvn -0.5 1 0\nvt 0.5 0\nf 1/1/1 2/2/2 3/3/3"
            << QStringList{"text|here:",
                           geo("// mesh\nvn -0.5 1 0\nvt 0.5 0\nf 1/1/1 2/2/2 3/3/3")};
        QTest::newRow("trailing comment is text")
            << "v 1 2 3\nv 4 5 6\nv 7 8 9\n# end"
            << QStringList{geo("v 1 2 3\nv 4 5 6\nv 7 8 9"), "text|# end"};
        QTest::newRow("comment not leading to geometry")
            << "# title\nhello" << QStringList{"text|# title\nhello"};
        QTest::newRow("lines that are not geometry")
            << "V 1 2 3\nvt .5 0\nv1 2 3\nf a b c"
            << QStringList{"text|V 1 2 3\nvt .5 0\nv1 2 3\nf a b c"};
        QTest::newRow("signed and indented vertices")
            << "  v +1 2 3\n\tv -4 5 6\nv 7 8 9"
            << QStringList{geo("v +1 2 3\n\tv -4 5 6\nv 7 8 9")};
        // A line with a link or a plain word ends a run and closes the text segment it falls in.
        // The lines after it start a new segment, so the vertex after the break is text on its
        // own.
        QTest::newRow("link ends a full run")
            << "v 1 2 3\nv 4 5 6\nv 7 8 9\nsee https://x.y\nv 1 1 1"
            << QStringList{geo("v 1 2 3\nv 4 5 6\nv 7 8 9"), "text|see https://x.y",
                           "text|v 1 1 1"};
        QTest::newRow("Persian word ends a short run")
            << QString::fromUtf8("v 1 2 3\nv 4 5 6\nسلام\nv 7 8 9")
            << QStringList{QString::fromUtf8("text|v 1 2 3\nv 4 5 6\nسلام"), "text|v 7 8 9"};
        QTest::newRow("markdown link among vertices")
            << "v 1 2 3\nv 1 2 3\nv 1 2 3\n[a](b)\nv 1 2 3"
            << QStringList{geo("v 1 2 3\nv 1 2 3\nv 1 2 3"), "text|[a](b)", "text|v 1 2 3"};
        QTest::newRow("vertex line holding a link")
            << "v 1 2 3\nv 4 5 6 http://x\nv 7 8 9"
            << QStringList{"text|v 1 2 3\nv 4 5 6 http://x", "text|v 7 8 9"};
        // Carriage returns stay in text as written; in a block only the trailing CRLF is trimmed.
        QTest::newRow("carriage returns kept in text") << "hello\r\nworld\r\n"
                                                       << QStringList{"text|hello\r\nworld\r\n"};
        QTest::newRow("carriage returns kept in a block")
            << "v 1 2 3\r\nv 4 5 6\r\nv 7 8 9\r\n"
            << QStringList{geo("v 1 2 3\r\nv 4 5 6\r\nv 7 8 9")};
        QTest::newRow("blank text only") << " \n \n" << QStringList{};
        // Long inputs bound the look-ahead cost: 200 comment lines still join the geometry that
        // follows them, or stay text when a link line comes first.
        QTest::newRow("many comments, then geometry")
            << QString("# c\n\n").repeated(200) + "v 1 2 3\nv 4 5 6\nv 7 8 9"
            << QStringList{geo(QString("# c\n\n").repeated(200) + "v 1 2 3\nv 4 5 6\nv 7 8 9")};
        QTest::newRow("many comments, then a link line")
            << QString("# c\n").repeated(200) + "https://x.y\nv 1 2 3"
            << QStringList{"text|" + QString("# c\n").repeated(200) + "https://x.y",
                           "text|v 1 2 3"};
        // Once looked ahead from every line over all the others (seconds for 4 KB).
        const QString comments = QString::fromUtf8(fuzzRepro("chat/comment-lines-4KB.txt"));
        QTest::newRow("comment lines that never reach geometry")
            << comments << QStringList{"text|" + comments};
    }
    void segments() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(describe(CoordinateBlockParser::parseSegments(text)), expected);
    }
};

DUNAP_TEST_MAIN(TestCoordinateBlockParser)
#include "tst_coordinate_block_parser.moc"

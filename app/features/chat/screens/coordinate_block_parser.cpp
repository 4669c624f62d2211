/*
 * Splits a message text into segments: fenced ``` blocks become code segments, and the text
 * between them is scanned for runs of OBJ-style geometry lines (v, vn, vt, f), which become code
 * segments tagged with the coordinates language. parseSegments finds the fences and hands each gap
 * to _parseCoordinatesAndText. That method walks the lines once, using _hasCoordAhead's
 * precomputed lookahead to decide whether a blank or comment line belongs to a run. Runs with
 * fewer than three geometry lines fall back into the surrounding text.
 */
#include "features/chat/screens/coordinate_block_parser.h"

#include <QRegularExpression>

namespace {

constexpr auto kOptions = QRegularExpression::UseUnicodePropertiesOption;

bool matches(const QRegularExpression& pattern, const QString& line) {
    return pattern.match(line).hasMatch();
}

}  // namespace

// Matches a keyword, whitespace and a number at the start, such as "v 1.0", "vn -0.5", "vt +2" or
// "f 3". Only the start is checked, so anything may follow the first digit.
const QRegularExpression& CoordinateBlockParser::_objGeometricLine() {
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(?:v\\s+[-+]?[0-9]|vn\\s+[-+]?[0-9]|vt\\s+[-+]?[0-9]|f\\s+[0-9])"),
        kOptions);
    return pattern;
}

const QRegularExpression& CoordinateBlockParser::_objHeaderLine() {
    static const QRegularExpression pattern(QStringLiteral("^\\s*(?:#|//).*"), kOptions);
    return pattern;
}

// A line with a web link, an Arabic-script letter or a Markdown link never counts as geometry, and
// it ends any open run.
const QRegularExpression& CoordinateBlockParser::_disqualifiedPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("https?://|[\\x{0600}-\\x{06FF}\\x{0750}-\\x{077F}\\x{FB50}-\\x{FDFF}"
                       "\\x{FE70}-\\x{FEFF}]|\\[.+?\\]\\(.+?\\)"),
        kOptions);
    return pattern;
}

bool CoordinateBlockParser::_isDisqualifiedLine(const QString& line) {
    return matches(_disqualifiedPattern(), line);
}

// ahead[i] is true when the first line from i on that is neither blank nor a comment is a valid
// geometry line. The extra last entry stays false, so ahead[i + 1] is always in range. For ["# c",
// "", "v 1 2"], all three entries are true.
QList<bool> CoordinateBlockParser::_hasCoordAhead(const QStringList& lines) {
    // One pass from the end: a line passed over (blank or comment) gives what the next gives.
    QList<bool> ahead(lines.size() + 1, false);
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || matches(_objHeaderLine(), line))
            ahead[i] = ahead[i + 1];
        else
            ahead[i] = !_isDisqualifiedLine(line) && matches(_objGeometricLine(), line);
    }
    return ahead;
}

// An unclosed ``` is not a fence and stays in the text. A language tag counts only when a line
// break follows it, so in "```js x```" the content is "js x". Empty text gives no segments.
QList<MessageSegment> CoordinateBlockParser::parseSegments(const QString& text) {
    static const QRegularExpression fence(
        QStringLiteral("```(?:([a-zA-Z0-9_-]+)\\r?\\n)?([\\s\\S]*?)```"), kOptions);
    QList<MessageSegment> segments;
    qsizetype last = 0;
    for (const QRegularExpressionMatch& match : fence.globalMatch(text)) {
        if (match.capturedStart(0) > last)
            segments.append(
                _parseCoordinatesAndText(text.mid(last, match.capturedStart(0) - last)));
        CodeBlockSegment block{match.captured(2).trimmed(), std::nullopt};
        if (match.capturedLength(1) > 0) block.language = match.captured(1).trimmed();
        segments.append(block);
        last = match.capturedEnd(0);
    }
    if (last < text.size()) segments.append(_parseCoordinatesAndText(text.mid(last)));
    return segments;
}

QList<MessageSegment> CoordinateBlockParser::_parseCoordinatesAndText(const QString& text) {
    // Only line feeds split: a carriage return stays with its line.
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QList<bool> coordAhead = _hasCoordAhead(lines);
    QList<MessageSegment> segments;
    QStringList textLines;
    QStringList runLines;
    bool runOpen = false;

    // Text that is only whitespace is dropped rather than given a segment of its own.
    const auto flushText = [&] {
        if (textLines.isEmpty()) return;
        const QString joined = textLines.join(QLatin1Char('\n'));
        if (!joined.trimmed().isEmpty()) segments.append(TextSegment{joined});
        textLines.clear();
    };
    const auto flushCoord = [&] {
        if (!runOpen) return;
        qsizetype geometry = 0;
        for (const QString& line : runLines) geometry += matches(_objGeometricLine(), line) ? 1 : 0;
        // Example: "v 1\nv 2\nhello" has only two geometry lines, so all three lines come out as
        // one text segment. Order is kept because text was flushed when the run opened.
        if (geometry < 3) {
            // Too short to be geometry: the run reads on as ordinary text.
            textLines.append(runLines);
        } else {
            segments.append(CodeBlockSegment{runLines.join(QLatin1Char('\n')).trimmed(),
                                             CodeBlockSegment::coordinatesLanguage});
        }
        runLines.clear();
        runOpen = false;
    };

    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const bool geometric = matches(_objGeometricLine(), line);
        const bool comment = matches(_objHeaderLine(), line);
        if (_isDisqualifiedLine(line)) {
            flushCoord();
            textLines.append(line);
        } else if (runOpen) {
            if (geometric) {
                runLines.append(line);
            } else if ((comment || line.trimmed().isEmpty()) && coordAhead.at(i + 1)) {
                runLines.append(line);
            } else {
                flushCoord();
                textLines.append(line);
            }
        } else if (geometric || (comment && coordAhead.at(i + 1))) {
            flushText();
            runLines.append(line);
            runOpen = true;
        } else {
            textLines.append(line);
        }
    }
    // The run is flushed first because a short run adds its lines to the text, which must still be
    // emitted.
    flushCoord();
    flushText();
    return segments;
}

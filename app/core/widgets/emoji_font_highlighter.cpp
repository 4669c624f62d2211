/*
 * Finds emoji sequences in UTF-16 text and turns them into formats that draw them in the emoji
 * font with font merging off. emojiRuns first splits the text into code points with their UTF-16
 * offsets. It then grows each run from a starting emoji over modifiers, zero-width joins and
 * adjacent emoji. emojiFormats keeps the runs whose first code point the emoji font contains.
 * highlightBlock applies these to a document block, and formatLineEdit sends them to a QLineEdit
 * as input method attributes whenever its text changes.
 */
#include "core/widgets/emoji_font_highlighter.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTextCharFormat>
#include <QVariant>
#include <vector>

#include "core/theme/dunap_fonts.h"

namespace {
// One code point, with its UTF-16 offset and its length of 1 or 2 units.
struct CodePoint {
    char32_t value;
    qsizetype at;
    qsizetype size;
};

bool pictograph(char32_t c) {
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2B00 && c <= 0x2BFF) || c == 0x3030 ||
           c == 0x303D || c == 0x3297 || c == 0x3299;
}

// Belongs to the emoji before it.
bool modifier(char32_t c) {
    // Variation selector 16, the combining keycap, the five skin-tone modifiers and the tag
    // characters.
    return c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           (c >= 0xE0020 && c <= 0xE007F);
}

std::vector<CodePoint> codePoints(QStringView text) {
    std::vector<CodePoint> out;
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        // An unpaired surrogate is kept as a one-unit code point with its own value.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.push_back({QChar::surrogateToUcs4(c, text.at(i + 1)), i, 2});
            i += 2;
        } else {
            out.push_back({c.unicode(), i, 1});
            ++i;
        }
    }
    return out;
}
}  // namespace

EmojiFontHighlighter::EmojiFontHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document) {}

QList<QPair<qsizetype, qsizetype>> EmojiFontHighlighter::emojiRuns(QStringView text) {
    QList<QPair<qsizetype, qsizetype>> runs;
    // Most texts hold no character outside the Latin and Arabic blocks: nothing to look at.
    bool any = false;
    for (QChar c : text) {
        // Fast check: surrogates cover every supplementary code point, and every BMP pictograph or
        // modifier tested here is at or above 0x2300, except the keycap 0x20E3.
        if (c.isSurrogate() || c.unicode() >= 0x2300 || c.unicode() == 0x20E3) {
            any = true;
            break;
        }
    }
    if (!any) return runs;
    const std::vector<CodePoint> cps = codePoints(text);
    const size_t n = cps.size();
    const auto startsEmoji = [&](size_t k) {
        // At the end of the text, 0 stands in for the next code point and matches no selector.
        const char32_t next = k + 1 < n ? cps[k + 1].value : 0;
        // Any character followed by U+FE0F or a keycap starts an emoji, so "1", U+FE0F, U+20E3
        // becomes one run.
        if (next == 0xFE0F || next == 0x20E3) return true;
        return pictograph(cps[k].value) && next != 0xFE0E;  // U+FE0E asks for the text form
    };
    for (size_t i = 0; i < n;) {
        if (!startsEmoji(i)) {
            ++i;
            continue;
        }
        size_t j = i + 1;
        for (;;) {
            // The run grows over a modifier, over a zero-width joiner only when an emoji follows
            // it, and over a directly following emoji. As a result, adjacent pictographs form a
            // single run.
            if (j < n && modifier(cps[j].value))
                ++j;
            else if (j + 1 < n && cps[j].value == 0x200D && startsEmoji(j + 1))
                j += 2;
            else if (j < n && startsEmoji(j))
                ++j;
            else
                break;
        }
        const qsizetype start = cps[i].at;
        // The length reaches the end of the last code point. A heart (1 unit), U+FE0F (1), a
        // joiner (1) and a fire pictograph (2 units) starting at offset 0 give [0, 5).
        runs.append({start, cps[j - 1].at + cps[j - 1].size - start});
        i = j;
    }
    return runs;
}

QList<QTextLayout::FormatRange> EmojiFontHighlighter::emojiFormats(const QString& text) {
    QList<QTextLayout::FormatRange> formats;
    const QList<QPair<qsizetype, qsizetype>> runs = emojiRuns(text);
    if (runs.isEmpty()) return formats;
    // The emoji font alone, without falling back per character (see the class comment).
    static const QFont emojiFont = [] {
        QFont font(QString::fromLatin1(DunapFonts::emojiFamily));
        font.setStyleStrategy(QFont::NoFontMerging);
        return font;
    }();
    const QFontMetrics metrics(emojiFont);
    QTextCharFormat emoji;
    // Only the family and the merge strategy are set, so size, colour and weight still come from
    // the text's other formats.
    emoji.setFontFamilies(QStringList{QString::fromLatin1(DunapFonts::emojiFamily)});
    emoji.setFontStyleStrategy(QFont::NoFontMerging);
    for (const auto& [start, length] : runs) {
        const QChar first = text.at(start);
        const char32_t base = first.isHighSurrogate() && length > 1
                                  ? QChar::surrogateToUcs4(first, text.at(start + 1))
                                  : first.unicode();
        // Only the run's first code point is checked against the font; a run the font cannot start
        // gets no format and keeps the fallback fonts.
        if (metrics.inFontUcs4(base)) formats.append({int(start), int(length), emoji});
    }
    return formats;
}

void EmojiFontHighlighter::highlightBlock(const QString& text) {
    for (const QTextLayout::FormatRange& range : emojiFormats(text))
        setFormat(range.start, range.length, range.format);
}

void EmojiFontHighlighter::formatLineEdit(QLineEdit* field) {
    // A line field takes formats only as input method attributes, placed from the caret; an
    // event without text or composition changes nothing else. None is sent while the emoji
    // stand where they stood, so a text without emoji never gets one.
    const auto apply = [field] {
        // The starts and lengths last sent are kept as a property on the field and compared here.
        // The formats themselves are not compared.
        const QList<QTextLayout::FormatRange> formats = emojiFormats(field->text());
        const QVariant applied = field->property("emojiFormats");
        QVariantList key;
        for (const QTextLayout::FormatRange& r : formats) key << r.start << r.length;
        if (applied.toList() == key) return;
        field->setProperty("emojiFormats", key);
        // Attribute starts are relative to the caret, so each absolute start is shifted by the
        // caret position.
        const int caret = field->cursorPosition();
        QList<QInputMethodEvent::Attribute> attributes;
        for (const QTextLayout::FormatRange& r : formats)
            attributes << QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat,
                                                       r.start - caret, r.length, r.format);
        // The preedit and commit strings are empty, so the event carries nothing but the formats.
        QInputMethodEvent event(QString(), attributes);
        QCoreApplication::sendEvent(field, &event);
    };
    // The field is the connection's context, so the connection ends when the field is destroyed.
    QObject::connect(field, &QLineEdit::textChanged, field, apply);
    // Runs once now, for the text already in the field.
    apply();
}

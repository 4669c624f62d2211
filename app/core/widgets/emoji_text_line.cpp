/*
 * Lays out a single unwrapped line from runs of text, each with its own font and colour, and lays
 * emoji formats over them. Every constructor except the move constructor, and the copy assignment,
 * calls _layOut. _layOut joins the runs' text, builds one format range per run, appends
 * EmojiFontHighlighter's ranges and creates one QTextLayout line. The measuring and drawing
 * methods only read that line. A copy builds a fresh layout from the runs rather than sharing one.
 */
#include "core/widgets/emoji_text_line.h"

#include <QPainter>
#include <QStyle>
#include <QTextOption>

#include "core/widgets/emoji_font_highlighter.h"

EmojiTextLine::EmojiTextLine() : _layout(std::make_unique<QTextLayout>()) {
    _layOut();
}

EmojiTextLine::EmojiTextLine(const QString& text, const QFont& font, const QColor& color,
                             Qt::LayoutDirection direction)
    : EmojiTextLine(QList<Run>{{text, font, color}}, direction) {}

EmojiTextLine::EmojiTextLine(const QList<Run>& runs, Qt::LayoutDirection direction)
    : _runs(runs), _direction(direction), _layout(std::make_unique<QTextLayout>()) {
    _layOut();
}

EmojiTextLine::EmojiTextLine(const EmojiTextLine& other)
    : EmojiTextLine(other._runs, other._direction) {}

EmojiTextLine& EmojiTextLine::operator=(const EmojiTextLine& other) {
    if (this != &other) {
        _runs = other._runs;
        _direction = other._direction;
        // QTextLayout cannot be copied, so the copy rebuilds its own layout from the copied runs.
        _layout = std::make_unique<QTextLayout>();
        _layOut();
    }
    return *this;
}

EmojiTextLine::~EmojiTextLine() = default;

QString EmojiTextLine::text() const {
    return _layout->text();
}

void EmojiTextLine::_layOut() {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    for (const Run& run : std::as_const(_runs)) {
        QTextLayout::FormatRange range;
        range.start = int(text.size());
        range.length = int(run.text.size());
        range.format.setFont(run.font);
        range.format.setForeground(run.color);
        formats << range;
        text += run.text;
    }
    // Later ranges are merged over earlier ones: the emoji keep their run's size and colour.
    formats << EmojiFontHighlighter::emojiFormats(text);
    _layout->setText(text);
    // The first run's font is the layout's base font wherever no range applies; an empty run list
    // keeps the default font.
    if (!_runs.isEmpty()) _layout->setFont(_runs.first().font);
    QTextOption option;
    option.setTextDirection(_direction);
    option.setWrapMode(QTextOption::NoWrap);
    _layout->setTextOption(option);
    _layout->setFormats(formats);
    _layout->beginLayout();
    QTextLine line = _layout->createLine();
    // On a NoWrap line, the huge width keeps all text on one line, while naturalTextWidth still
    // reports the real extent.
    if (line.isValid()) line.setLineWidth(1e6);
    _layout->endLayout();
}

qreal EmojiTextLine::naturalWidth() const {
    // Returns 0 when no line was created.
    return _layout->lineCount() ? _layout->lineAt(0).naturalTextWidth() : 0;
}

qreal EmojiTextLine::height() const {
    return _layout->lineCount() ? _layout->lineAt(0).height() : 0;
}

void EmojiTextLine::draw(QPainter* painter, const QRectF& box, Qt::Alignment alignment) const {
    if (!_layout->lineCount()) return;
    const QTextLine line = _layout->lineAt(0);
    // Leading and trailing alignments are turned into left or right by the line's direction;
    // AlignAbsolute keeps its side.
    const Qt::Alignment horizontal =
        QStyle::visualAlignment(_direction, alignment) & Qt::AlignHorizontal_Mask;
    const qreal width = line.naturalTextWidth();
    qreal x = box.left();
    if (horizontal & Qt::AlignRight)
        x = box.right() - width;
    else if (horizontal & Qt::AlignHCenter)
        x = box.left() + (box.width() - width) / 2;
    qreal y = box.top();
    // The line is placed at the top, at the bottom, or centred when neither flag is set.
    if (alignment & Qt::AlignBottom)
        y = box.bottom() - line.height();
    else if (!(alignment & Qt::AlignTop))
        y = box.top() + (box.height() - line.height()) / 2;
    // The line was laid out from x 0, wherever its direction starts it.
    const qreal start = line.naturalTextRect().left();
    painter->save();
    // Text longer than the box is cut at its edges. save and restore give the caller back its own
    // clip.
    painter->setClipRect(box, Qt::IntersectClip);
    _layout->draw(painter, QPointF(x - start, y));
    painter->restore();
}

/*
 * Draws a label's text through an EmojiTextLine when runs are set, or when non-wrapping text has
 * emoji or its own direction, and otherwise leaves painting to QLabel. textLine() builds that line
 * lazily and caches it against the text it was built from; the setters and changeEvent clear the
 * cache. Both size hints are corrected by the difference between the line's width and QLabel's own
 * measure.
 */
#include "core/widgets/dunap_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QtMath>

#include "core/utils/outside_text.h"
#include "core/widgets/emoji_font_highlighter.h"

DunapLabel::DunapLabel(QWidget* parent) : QLabel(parent) {
    // Plain text, so outside text is never read as markup.
    setTextFormat(Qt::PlainText);
}

DunapLabel::DunapLabel(const QString& text, QWidget* parent) : DunapLabel(parent) {
    setText(text);
}

void DunapLabel::setRuns(const QList<EmojiTextLine::Run>& runs) {
    _runs = runs;
    _runsText.clear();
    for (const EmojiTextLine::Run& run : runs) _runsText += run.text;
    _lineValid = false;
    // The runs are used only while text() equals their joined text; a later setText with other
    // text leaves them unused.
    setText(_runsText);
    update();
}

void DunapLabel::setOutsideText(const QString& text) {
    setOwnTextDirection(true);
    setText(OutsideText::shown(text));
}

void DunapLabel::setOwnTextDirection(bool own) {
    if (own == _ownDirection) return;
    _ownDirection = own;
    _lineValid = false;
    updateGeometry();
    update();
}

const EmojiTextLine* DunapLabel::textLine() const {
    // setText() is not virtual: the line follows the text whenever it is asked for.
    const QString shown = text();
    // Both the flag and the text must match, since setText can change the text without clearing
    // the flag.
    if (_lineValid && _lineText == shown) return _line ? &*_line : nullptr;
    _lineValid = true;
    _lineText = shown;
    _line.reset();
    if (!_runs.isEmpty() && shown == _runsText) {
        _line.emplace(_runs, layoutDirection());
    } else if (!wordWrap() &&
               (_ownDirection || !EmojiFontHighlighter::emojiRuns(shown).isEmpty())) {
        const Qt::LayoutDirection direction =
            !_ownDirection ? layoutDirection() : OutsideText::direction(shown);
        _line.emplace(shown, font(), palette().color(foregroundRole()), direction);
    }
    return _line ? &*_line : nullptr;
}

// QLabel measures the text in its own font; the emoji line may be wider or narrower.
QSize DunapLabel::_withLineWidth(QSize size) const {
    if (const EmojiTextLine* line = textLine())
        size.rwidth() += qCeil(line->naturalWidth()) - fontMetrics().horizontalAdvance(text());
    return size;
}

QSize DunapLabel::sizeHint() const {
    return _withLineWidth(QLabel::sizeHint());
}

QSize DunapLabel::minimumSizeHint() const {
    // A name of any length cannot force its window wider than a screen.
    QSize size = _withLineWidth(QLabel::minimumSizeHint());
    // A wider measure is cut to 480.
    size.setWidth(qMin(size.width(), maxMinimumWidth));
    return size;
}

void DunapLabel::paintEvent(QPaintEvent* event) {
    const EmojiTextLine* line = textLine();
    if (!line) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this);
    const int inner = margin();
    const QRectF box = QRectF(contentsRect()).adjusted(inner, inner, -inner, -inner);
    // The side is the screen's, whichever direction the line itself reads in.
    const Qt::Alignment side =
        QStyle::visualAlignment(layoutDirection(), alignment()) | Qt::AlignAbsolute;
    line->draw(&p, box, side);
}

void DunapLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::PaletteChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::StyleChange:
            // Each of these changes the font, colour or direction the cached line was built with.
            _lineValid = false;
            break;
        default:
            break;
    }
}

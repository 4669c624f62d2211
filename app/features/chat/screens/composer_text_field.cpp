#include "features/chat/screens/composer_text_field.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <cmath>

#include "core/widgets/emoji_font_highlighter.h"

ComposerTextField::ComposerTextField(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("message_input_field"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    document()->setDocumentMargin(2);
    new EmojiFontHighlighter(document());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &ComposerTextField::_updateHeight);
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(_direction);
    document()->setDefaultTextOption(option);
    _updateHeight();
}

void ComposerTextField::setTextAtEnd(const QString& text) {
    setPlainText(text);
    moveCursor(QTextCursor::End);
}

void ComposerTextField::setTextDirection(Qt::LayoutDirection direction) {
    if (direction == _direction) return;
    _direction = direction;
    // The widget's direction places the hint and the scroll bar; the document's the text.
    setLayoutDirection(direction);
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(direction);
    option.setAlignment(Qt::AlignAbsolute |
                        (direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    document()->setDefaultTextOption(option);
    // Lines laid out before keep their old direction otherwise.
    document()->markContentsDirty(0, document()->characterCount());
}

void ComposerTextField::keyPressEvent(QKeyEvent* event) {
    const bool mainEnter =
        event->key() == Qt::Key_Return && !(event->modifiers() & Qt::KeypadModifier);
    if (_enterSends && mainEnter && !(event->modifiers() & Qt::ShiftModifier)) {
        // A held key repeats: one send, and no stray new lines while it is held.
        event->accept();
        if (!event->isAutoRepeat()) emit sendRequested();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerTextField::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    _caretPlaced = true;
    emit focusChanged(true);
}

void ComposerTextField::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    emit focusChanged(false);
}

void ComposerTextField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    _updateHeight();
}

int ComposerTextField::_heightFor(int lines) const {
    // Measured on the laid-out lines: the fallback fonts (emoji, Persian) make lines taller
    // than the main font's own spacing.
    qreal height = 0;
    int counted = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && counted < lines;
         block = block.next()) {
        const QTextLayout* layout = block.layout();
        const int inBlock = layout ? layout->lineCount() : 0;
        if (inBlock == 0) {
            height += fontMetrics().height();
            ++counted;
        }
        for (int i = 0; i < inBlock && counted < lines; ++i, ++counted)
            height += layout->lineAt(i).height();
    }
    height += (lines - counted) * fontMetrics().height();
    const QMargins margins = contentsMargins();
    // Two pixels of slack: the plain-text view scrolls as soon as a line is not wholly inside.
    return int(std::ceil(height + 2 * document()->documentMargin())) + margins.top() +
           margins.bottom() + 2 * frameWidth() + 2;
}

void ComposerTextField::_updateHeight() {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        lines += layout && layout->lineCount() > 0 ? layout->lineCount() : 1;
    }
    const int shown = qBound(1, lines, maxLines);
    const int height = _heightFor(shown);
    if (shown != _visibleLines || this->height() != height) {
        _visibleLines = shown;
        setFixedHeight(height);
        updateGeometry();
    }
}

QSize ComposerTextField::sizeHint() const {
    return QSize(200, _heightFor(_visibleLines));
}

// Narrow enough that the desktop layout still fits at its 768 px breakpoint with the
// member list open.
QSize ComposerTextField::minimumSizeHint() const {
    return QSize(24, _heightFor(_visibleLines));
}

/*
 * A selectable text widget that holds one QTextDocument, built from link spans or from plain text,
 * and paints it itself, with the selection kept in the single `_cursor`. Each setter rebuilds or
 * reformats the document and sets `_measuredWidth` to -1, so the next `heightForWidth` lays the
 * text out again. Paint and press handlers first call `_layOutAtWidth`, so drawing and hit tests
 * use the same layout. A scroll bar is made only once a maximum content height is set and
 * exceeded; its value shifts painting, hit tests and `cursorRect` alike. A click on a link turns
 * its anchor index back into an address from `_links`.
 */
#include "features/chat/screens/message_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>
#include <QtMath>

#include "core/localization/app_localizations.h"
#include "core/widgets/emoji_font_highlighter.h"

namespace {
// Both the scroll bar's width and the space it takes from the text width while it is shown.
constexpr int scrollBarWidth = 8;
}

// `_cursor` is declared after `_document`, so the document already exists when the cursor is built
// on it.
MessageTextView::MessageTextView(Menu menu, QWidget* parent)
    : QWidget(parent), _document(new QTextDocument(this)), _menu(menu), _cursor(_document) {
    setObjectName(menu == Menu::handOver ? QStringLiteral("message_text")
                                         : QStringLiteral("code_block_text"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A click gives it the keys, so Ctrl+C copies what it selected.
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    _document->setDocumentMargin(0);
    _document->setUndoRedoEnabled(false);
    // Kept in step with the widget's font by `changeEvent`.
    _document->setDefaultFont(font());
    // Built on the document and not stored; nothing here keeps a pointer to it.
    new EmojiFontHighlighter(_document);
    // Any edit to the content makes the cached height stale, so `_documentHeight` measures again.
    connect(_document, &QTextDocument::contentsChanged, this, [this] { _measuredWidth = -1; });
}

void MessageTextView::setSpans(const QList<MessageLinkSpan>& spans, const QColor& textColor,
                               const QColor& linkColor) {
    // Built through a cursor, not parsed from markup: nothing of the text can turn into
    // formatting, and a row costs no markup parse.
    _document->clear();
    // Link indices start again at zero, matching the hrefs numbered below.
    _links.clear();
    QTextCursor at(_document);
    QTextCharFormat plain;
    plain.setForeground(textColor);
    for (const MessageLinkSpan& span : spans) {
        if (!span.isLink) {
            at.insertText(span.text, plain);
            continue;
        }
        QTextCharFormat link = plain;
        link.setForeground(linkColor);
        link.setFontUnderline(true);
        link.setAnchor(true);
        // The target is an index, so the address reaches the launcher exactly as cut.
        link.setAnchorHref(QString::number(_links.size()));
        _links.append(span.text);
        at.insertText(span.text, link);
    }
    // A new cursor drops any selection that pointed into the cleared document.
    _cursor = QTextCursor(_document);
    _measuredWidth = -1;
    updateGeometry();
    update();
}

void MessageTextView::setPlainText(const QString& text) {
    _links.clear();
    // Plain text has no anchors, so no index may point into the old `_links`.
    _document->setPlainText(text);
    _cursor = QTextCursor(_document);
    _measuredWidth = -1;
    updateGeometry();
    update();
}

QString MessageTextView::toPlainText() const {
    return _document->toPlainText();
}

// The direction and alignment go both into the default option and onto every block already in the
// document.
void MessageTextView::setParagraphLayout(Qt::LayoutDirection direction, Qt::Alignment alignment) {
    QTextOption option = _document->defaultTextOption();
    option.setTextDirection(direction);
    // AlignAbsolute keeps AlignLeft and AlignRight on their screen side instead of swapping them
    // in right-to-left text.
    option.setAlignment(alignment | Qt::AlignAbsolute);
    // A word longer than a line, such as a long address, is broken anywhere rather than
    // overflowing.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    _document->setDefaultTextOption(option);
    QTextCursor cursor(_document);
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLayoutDirection(direction);
    format.setAlignment(alignment | Qt::AlignAbsolute);
    cursor.mergeBlockFormat(format);
    _measuredWidth = -1;
    updateGeometry();
}

void MessageTextView::setParagraphDirections(
    const std::function<Qt::LayoutDirection(const QString&)>& directionOf, Qt::Alignment alignment,
    qreal lineHeight) {
    const QTextBlock first = _document->firstBlock();
    QTextOption option = _document->defaultTextOption();
    // The first paragraph's direction also becomes the document's default.
    option.setTextDirection(directionOf(first.text()));
    option.setAlignment(alignment | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    _document->setDefaultTextOption(option);
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat format;
        format.setLayoutDirection(directionOf(block.text()));
        format.setAlignment(alignment | Qt::AlignAbsolute);
        // ProportionalHeight takes a percentage: a `lineHeight` of 1.5 becomes 150.
        format.setLineHeight(lineHeight * 100, QTextBlockFormat::ProportionalHeight);
        cursor.mergeBlockFormat(format);
    }
    _measuredWidth = -1;
    updateGeometry();
}

// Zero or less means no limit: `heightForWidth` and `_updateScrolling` only test for a value above
// 0.
void MessageTextView::setMaximumContentHeight(int height) {
    _maxContentHeight = height;
    _measuredWidth = -1;
    updateGeometry();
}

void MessageTextView::selectAll() {
    _cursor.select(QTextCursor::Document);
    update();
}

void MessageTextView::clearSelection() {
    if (!_cursor.hasSelection()) return;
    _cursor.clearSelection();
    update();
}

void MessageTextView::_clearOtherSelections() {
    // One selection is lit at a time, in the whole window (the feed's rows and code bodies).
    for (MessageTextView* other : window()->findChildren<MessageTextView*>())
        if (other != this) other->clearSelection();
}

QRect MessageTextView::cursorRect(const QTextCursor& cursor) const {
    const QTextBlock block = cursor.block();
    const QTextLayout* layout = block.layout();
    // A block that is not laid out yet, or a position that falls on no line, gives a null rect.
    if (!layout) return {};
    const int inBlock = cursor.position() - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid()) return {};
    const QRectF box = _document->documentLayout()->blockBoundingRect(block);
    const qreal x = box.left() + line.cursorToX(inBlock);
    const qreal y = box.top() + line.y();
    const int scrolled = _scrollBar ? _scrollBar->value() : 0;
    // The scroll offset is subtracted so the rect matches where `paintEvent` draws that position.
    return QRect(qFloor(x), qFloor(y) - scrolled, 1, qCeil(line.height()));
}

int MessageTextView::_documentHeight(int width) const {
    // Example: two calls with width 300 lay the document out once; a setter that resets
    // `_measuredWidth` to -1 forces the next call to measure at whatever width it is given.
    if (width != _measuredWidth) {
        // Left laid out at the measured width: the row is placed at the width it measured,
        // so the paint finds it laid out. A paint at another width lays it out again.
        _document->setTextWidth(qMax(width, 1));
        _measuredHeight = qCeil(_document->documentLayout()->documentSize().height());
        _measuredWidth = width;
    }
    return _measuredHeight;
}

int MessageTextView::heightForWidth(int width) const {
    const int h = _documentHeight(width);
    // Content taller than the cap keeps its full height in the document and scrolls, through
    // `_updateScrolling`.
    return _maxContentHeight > 0 ? qMin(h, _maxContentHeight) : h;
}

QSize MessageTextView::sizeHint() const {
    // Rounded up and one pixel added, so laying the text out at this whole width does not fall
    // short of the fractional ideal width.
    const int width = qMax(1, qCeil(_document->idealWidth()) + 1);
    return QSize(width, heightForWidth(width));
}

int MessageTextView::_textWidth() const {
    // The text gives up the scroll bar's strip only while the bar is shown.
    return qMax(1, width() - (_scrollBar && _scrollBar->isVisible() ? scrollBarWidth : 0));
}

void MessageTextView::_layOutAtWidth() {
    // Skipped when the width already matches, so paints and presses do not set the width again for
    // nothing.
    if (_document->textWidth() != _textWidth()) _document->setTextWidth(_textWidth());
}

void MessageTextView::_updateScrolling() {
    // Measured at the full width, before any strip is taken for the bar.
    const bool clipped = _maxContentHeight > 0 && _documentHeight(width()) > height();
    // With no clipping and no bar yet, nothing is made; once made, the bar is kept and only
    // hidden.
    if (!clipped && !_scrollBar) return;
    if (!_scrollBar) {
        // Only a code body taller than its box scrolls inside the row.
        _scrollBar = new QScrollBar(Qt::Vertical, this);
        _scrollBar->setObjectName(QStringLiteral("message_text_scroll_bar"));
        // Scrolling only repaints; the offset itself is applied in `paintEvent` and `_toDocument`.
        connect(_scrollBar, &QScrollBar::valueChanged, this, [this] { update(); });
    }
    _scrollBar->setVisible(clipped);
    // Lays the text out at the width left beside the bar now shown, so the content height below
    // fits that narrower text.
    _layOutAtWidth();
    const int content = qCeil(_document->documentLayout()->documentSize().height());
    _scrollBar->setGeometry(width() - scrollBarWidth, 0, scrollBarWidth, height());
    // Example: content 500 px in a box 200 px tall gives a range of 0 to 300.
    _scrollBar->setRange(0, clipped ? qMax(0, content - height()) : 0);
    _scrollBar->setPageStep(qMax(1, height()));
    _scrollBar->setSingleStep(20);
}

void MessageTextView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _updateScrolling();
}

void MessageTextView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        _document->setDefaultFont(font());
        _measuredWidth = -1;
        updateGeometry();
    }
}

void MessageTextView::paintEvent(QPaintEvent* event) {
    // Lays the text out at the current text width, which can differ from the width
    // `_documentHeight` last measured.
    _layOutAtWidth();
    QPainter p(this);
    const int scrolled = _scrollBar ? _scrollBar->value() : 0;
    p.setClipRect(event->rect());
    // The painter is shifted up by the scroll offset, so document coordinates can be drawn
    // unchanged.
    p.translate(0, -scrolled);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    // The clip is moved down by the same offset, into document coordinates, to match the shifted
    // painter.
    context.clip = QRectF(event->rect().translated(0, scrolled));
    if (_cursor.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = _cursor;
        // The selection takes the palette's highlight colours over the span colours set in
        // `setSpans`.
        selection.format.setBackground(palette().brush(QPalette::Highlight));
        selection.format.setForeground(palette().brush(QPalette::HighlightedText));
        context.selections.append(selection);
    }
    _document->documentLayout()->draw(&p, context);
}

QPointF MessageTextView::_toDocument(const QPointF& point) const {
    // Widget to document coordinates: the scroll offset is added back.
    return point + QPointF(0, _scrollBar ? _scrollBar->value() : 0);
}

int MessageTextView::_positionAt(const QPointF& point) const {
    const int at = _document->documentLayout()->hitTest(_toDocument(point), Qt::FuzzyHit);
    // `hitTest` gives -1 where it finds no position; 0 keeps `setPosition` in range.
    return at < 0 ? 0 : at;
}

QString MessageTextView::_linkAt(const QPointF& point) const {
    // The href set in `setSpans`, that is an index as text, or empty outside a link.
    return _document->documentLayout()->anchorAt(_toDocument(point));
}

void MessageTextView::mousePressEvent(QMouseEvent* event) {
    // Other buttons are taken too: the text's own menu, not the row's, answers a right-click.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    _clearOtherSelections();
    // Hit tests must run on the same layout that was painted.
    _layOutAtWidth();
    _pressedLink = _linkAt(event->position());
    // A press collapses the selection at that point; a drag then extends it from there.
    _cursor.setPosition(_positionAt(event->position()));
    _selecting = true;
    update();
}

void MessageTextView::mouseMoveEvent(QMouseEvent* event) {
    // Only a left-button drag that began with a press in this view moves the selection.
    if (_selecting && (event->buttons() & Qt::LeftButton)) {
        _cursor.setPosition(_positionAt(event->position()), QTextCursor::KeepAnchor);
        update();
    }
    // The pointer follows the link under the mouse even with no button held.
    setCursor(_linkAt(event->position()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    event->accept();
}

void MessageTextView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    _selecting = false;
    // A click, not a drag, on the link it was pressed on.
    if (!_cursor.hasSelection() && !_pressedLink.isEmpty() &&
        _linkAt(event->position()) == _pressedLink) {
        bool ok = false;
        const int index = _pressedLink.toInt(&ok);
        // Only an index inside `_links` emits; any other href is dropped.
        if (ok && index >= 0 && index < _links.size()) emit linkClicked(_links.at(index));
    }
    // Cleared on every left release, so a later click cannot match an old press.
    _pressedLink.clear();
}

void MessageTextView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Passed on to the parent; only a left double-click selects a word.
        event->ignore();
        return;
    }
    _clearOtherSelections();
    _cursor.setPosition(_positionAt(event->position()));
    // The double-clicked word becomes the selection.
    _cursor.select(QTextCursor::WordUnderCursor);
    update();
    event->accept();
}

void MessageTextView::_copySelection() const {
    if (!_cursor.hasSelection()) return;
    // The text as written: no-break spaces and line separators stay what they are; only the
    // paragraph ends the document made of line breaks become line breaks again.
    QString text = _cursor.selectedText();
    // `selectedText` marks block ends with U+2029.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    QGuiApplication::clipboard()->setText(text);
}

void MessageTextView::contextMenuEvent(QContextMenuEvent* event) {
    // A code body always gets the menu; a message paragraph gets it only while something is
    // selected.
    if (_menu == Menu::standard || _cursor.hasSelection()) {
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("text_selection_menu"));
        // A new menu is made for each right-click and freed when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        const QString copyText =
            _l10n ? _l10n->t(QStringLiteral("common.copy")) : QMenu::tr("&Copy");
        const QString allText =
            _l10n ? _l10n->t(QStringLiteral("common.selectAll")) : QMenu::tr("Select All");
        QAction* copy = menu->addAction(copyText, this, [this] { _copySelection(); });
        copy->setShortcut(QKeySequence::Copy);
        // In a code body the menu can open with nothing selected, so Copy is greyed out then.
        copy->setEnabled(_cursor.hasSelection());
        menu->addSeparator();
        QAction* all = menu->addAction(allText, this, [this] { selectAll(); });
        all->setShortcut(QKeySequence::SelectAll);
        all->setEnabled(!_document->isEmpty());
        menu->popup(event->globalPos());
        event->accept();
        return;
    }
    // Nothing selected: the message's own menu opens where the user clicked, once this event
    // is done.
    const QPoint at = event->globalPos();
    event->accept();
    // Zero delay sends the signal once this handler returns; with `this` as context it is never
    // sent if the view is destroyed first.
    QTimer::singleShot(0, this, [this, at] { emit messageMenuRequested(at); });
}

bool MessageTextView::event(QEvent* event) {
    // Copy and select-all are the text's own keys while it has the focus, whatever shortcut
    // the window holds for them.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key as a key press here instead of firing
        // the window's shortcut; Copy is claimed only while there is a selection, so otherwise the
        // window's Copy still acts.
        if ((key == QKeySequence::Copy && _cursor.hasSelection()) ||
            key == QKeySequence::SelectAll) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void MessageTextView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy && _cursor.hasSelection()) {
        _copySelection();
        event->accept();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        // Other views lose their selection first, so one selection stays lit in the window.
        _clearOtherSelections();
        selectAll();
        event->accept();
        return;
    }
    // All other keys go to the parent as usual.
    QWidget::keyPressEvent(event);
}

void MessageTextView::wheelEvent(QWheelEvent* event) {
    // Only a shown bar with something left to scroll takes the wheel.
    if (_scrollBar && _scrollBar->isVisible() && _scrollBar->maximum() > 0) {
        QCoreApplication::sendEvent(_scrollBar, event);
        return;
    }
    // The feed scrolls, not the paragraph.
    event->ignore();
}

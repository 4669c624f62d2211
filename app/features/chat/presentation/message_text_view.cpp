/*
 * A read-only, selectable rich-text view for a message paragraph or a code body, whose height
 * follows its width. heightForWidth lays the document out at a width and caches the height until
 * the content, layout or width changes. Link targets are indexes that are mapped back to addresses
 * from the list given to setContent. The wheel and the right-click go to the feed and the message
 * menu, unless the view has something to scroll or a selection.
 */
#include "features/chat/presentation/message_text_view.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QtMath>

#include "core/widgets/emoji_font_highlighter.h"

MessageTextView::MessageTextView(Menu menu, QWidget* parent) : QTextBrowser(parent), _menu(menu) {
    setObjectName(menu == Menu::handOver ? QStringLiteral("message_text")
                                         : QStringLiteral("code_block_text"));
    setFrameShape(QFrame::NoFrame);
    // Links never open by themselves; anchorClicked, and through it linkClicked, is the only path.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QStringLiteral(
        "QTextBrowser { background: transparent; border: none; padding: 0; border-radius: 0; }"));
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    new EmojiFontHighlighter(document());
    // Any content change clears the cached measure, so the next height request lays out again.
    connect(document(), &QTextDocument::contentsChanged, this, [this] { _measuredWidth = -1; });
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& target) {
        // Targets are indexes, so the address reaches the launcher exactly as cut from the text.
        bool ok = false;
        // A target that is not an integer within the range of _links is ignored; "3" with two
        // links emits nothing.
        const int index = target.toString().toInt(&ok);
        if (ok && index >= 0 && index < _links.size()) emit linkClicked(_links.at(index));
    });
}

void MessageTextView::setContent(const QString& html, const QStringList& links) {
    // The links are stored before setHtml so the indexes in the new HTML refer to the new list.
    _links = links;
    setHtml(html);
    _measuredWidth = -1;
    updateGeometry();
}

void MessageTextView::setParagraphLayout(Qt::LayoutDirection direction, Qt::Alignment alignment) {
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(direction);
    // AlignAbsolute stops left and right from being swapped by the text direction.
    option.setAlignment(alignment | Qt::AlignAbsolute);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDefaultTextOption(option);
    // Every existing block also gets the direction and alignment in its own block format.
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLayoutDirection(direction);
    format.setAlignment(alignment | Qt::AlignAbsolute);
    cursor.mergeBlockFormat(format);
    _measuredWidth = -1;
    updateGeometry();
}

int MessageTextView::_documentHeight(int width) const {
    if (width != _measuredWidth) {
        // Left laid out at the measured width: the row is placed at the width it measured, and
        // laying the text out again at the old width doubled the cost of every new row. A
        // paint at another width lays it out for that width first.
        QTextDocument* doc = document();
        // The text width is kept at 1 or more even for zero or negative widths; the height is
        // rounded up, so 37.2 becomes 38.
        doc->setTextWidth(qMax(width, 1));
        _measuredHeight = qCeil(doc->documentLayout()->documentSize().height());
        _measuredWidth = width;
    }
    return _measuredHeight;
}

int MessageTextView::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const int h = _documentHeight(width - m.left() - m.right());
    // A maximum of 0 or less means no cap; taller content scrolls, see resizeEvent.
    const int capped = _maxContentHeight > 0 ? qMin(h, _maxContentHeight) : h;
    return capped + m.top() + m.bottom();
}

QSize MessageTextView::sizeHint() const {
    // The ideal width is rounded up plus one pixel, so 120.3 gives 122, and the height is taken at
    // that width.
    const int width = qMax(1, qCeil(document()->idealWidth()) + 1);
    return QSize(width, heightForWidth(width));
}

void MessageTextView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    if (_maxContentHeight > 0) {
        // The scrollbar is enabled only when the text at the viewport width is taller than the
        // cap.
        const bool clipped = _documentHeight(viewport()->width()) > _maxContentHeight;
        setVerticalScrollBarPolicy(clipped ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }
}

void MessageTextView::paintEvent(QPaintEvent* event) {
    const int width = viewport()->width();
    // Lays out again only when the width differs, since _documentHeight may have left the document
    // at another width.
    if (document()->textWidth() != qMax(width, 1)) document()->setTextWidth(qMax(width, 1));
    QTextBrowser::paintEvent(event);
}

void MessageTextView::contextMenuEvent(QContextMenuEvent* event) {
    // A selection always gets the standard copy menu, even in a handOver view.
    if (_menu == Menu::standard || textCursor().hasSelection()) {
        QMenu* menu = createStandardContextMenu(event->pos());
        menu->setObjectName(QStringLiteral("text_selection_menu"));
        // A new menu is made on every right-click and is deleted when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
        event->accept();
        return;
    }
    // Nothing selected: the message's own menu opens where the user clicked, once this event
    // is done.
    const QPoint at = event->globalPos();
    event->accept();
    QTimer::singleShot(0, this, [this, at] { emit messageMenuRequested(at); });
}

void MessageTextView::wheelEvent(QWheelEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    // Only a view with a scrollbar enabled and something to scroll takes the wheel; the ignored
    // event passes on to the parent.
    if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && bar->maximum() > 0) {
        QTextBrowser::wheelEvent(event);
        return;
    }
    // The feed scrolls, not the paragraph.
    event->ignore();
}

#pragma once

#include <QStringList>
#include <QTextCursor>
#include <QWidget>
#include <functional>

#include "features/chat/screens/message_links.h"

class AppLocalizations;
class QScrollBar;
class QTextDocument;

// Selectable text of a message row: one text document laid out by Qt's own bidi-aware layout
// and drawn by this widget, links that open only on a click, and a height that follows its
// width. A feed makes one for every paragraph of every row that comes into view, so it is a
// plain widget (a text browser is a scroll area of four widgets, each styled on creation). A
// message paragraph hands a right-click without a selection over to the message's menu; a
// code body keeps the standard selection menu.
class MessageTextView : public QWidget {
    Q_OBJECT
  public:
    enum class Menu { handOver, standard };

    explicit MessageTextView(Menu menu, QWidget* parent = nullptr);
    // The texts of the selection menu, read when it opens; without them Qt's own.
    void setLocalizations(const AppLocalizations* l10n) { _l10n = l10n; }

    QTextDocument* document() const { return _document; }
    // Plain spans in `textColor`, links underlined in `linkColor`. Nothing of the text is
    // read as markup.
    void setSpans(const QList<MessageLinkSpan>& spans, const QColor& textColor,
                  const QColor& linkColor);
    void setPlainText(const QString& text);
    QString toPlainText() const;
    void setParagraphLayout(Qt::LayoutDirection direction, Qt::Alignment alignment);
    // Each paragraph in the direction `directionOf` finds in its own text, all aligned alike,
    // lines `lineHeight` times the font's height.
    void setParagraphDirections(
        const std::function<Qt::LayoutDirection(const QString&)>& directionOf,
        Qt::Alignment alignment, qreal lineHeight);
    // Taller content scrolls inside the view.
    void setMaximumContentHeight(int height);

    QTextCursor textCursor() const { return _cursor; }
    void selectAll();
    void clearSelection();
    // Where the cursor's position stands, in the widget's coordinates.
    QRect cursorRect(const QTextCursor& cursor) const;
    // The scroll bar of content taller than the maximum height; none until it is needed.
    QScrollBar* scrollBar() const { return _scrollBar; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, 0); }

  signals:
    // The address of the clicked link, as it stands in the text.
    void linkClicked(const QString& address);
    // A right-click without a selection, at a global position.
    void messageMenuRequested(const QPoint& globalPos);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

  private:
    int _documentHeight(int width) const;
    int _textWidth() const;
    void _layOutAtWidth();
    void _updateScrolling();
    QPointF _toDocument(const QPointF& point) const;
    int _positionAt(const QPointF& point) const;
    QString _linkAt(const QPointF& point) const;
    void _copySelection() const;
    void _clearOtherSelections();

    QTextDocument* _document;
    Menu _menu;
    const AppLocalizations* _l10n = nullptr;
    QStringList _links;
    QTextCursor _cursor;
    QString _pressedLink;
    bool _selecting = false;
    int _maxContentHeight = 0;
    QScrollBar* _scrollBar = nullptr;
    mutable int _measuredWidth = -1;
    mutable int _measuredHeight = 0;
};

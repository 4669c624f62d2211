#pragma once

#include <QStringList>
#include <QTextBrowser>

// Selectable text of a message row: Qt's own bidi-aware layout, links that open only on a
// click, and a height that follows its width. A message paragraph hands a right-click without
// a selection over to the message's menu; a code body keeps the standard selection menu.
class MessageTextView : public QTextBrowser {
    Q_OBJECT
  public:
    enum class Menu { handOver, standard };

    explicit MessageTextView(Menu menu, QWidget* parent = nullptr);

    // `html` was built from escaped text; link targets are indexes into `links`.
    void setContent(const QString& html, const QStringList& links);
    void setParagraphLayout(Qt::LayoutDirection direction, Qt::Alignment alignment);
    // Taller content scrolls inside the view.
    void setMaximumContentHeight(int height) { _maxContentHeight = height; }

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
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    int _documentHeight(int width) const;

    Menu _menu;
    QStringList _links;
    int _maxContentHeight = 0;
    mutable int _measuredWidth = -1;
    mutable int _measuredHeight = 0;
};

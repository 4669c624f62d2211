#pragma once

#include <QColor>
#include <QWidget>
#include <functional>

#include "core/widgets/emoji_text_line.h"

// The line above a reply: a reply icon, the quoted user's name in a tinted chip and the quoted
// snippet cut to one line. The whole line is clickable.
class QuotedReplyMessageHeader : public QWidget {
    Q_OBJECT
  public:
    QuotedReplyMessageHeader(QString username, QString snippet, QColor accentColor,
                             std::function<void()> onTap, QWidget* parent = nullptr);

    const QString& username() const { return _username; }
    const QString& snippet() const { return _snippet; }
    QColor accentColor() const { return _accentColor; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

    // The chip's "@" and name, and the snippet, as laid out for the current width.
    const EmojiTextLine& nameLine() const { return _nameLine; }
    const EmojiTextLine& snippetLine() const { return _snippetLine; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void _layOutLines();

    QString _username;
    QString _snippet;
    QColor _accentColor;
    std::function<void()> _onTap;
    bool _hovered = false;
    qreal _chipWidth = 0;
    int _linesWidth = -1;
    Qt::LayoutDirection _linesDirection = Qt::LeftToRight;
    EmojiTextLine _nameLine;
    EmojiTextLine _snippetLine;
};

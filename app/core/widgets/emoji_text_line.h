#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <memory>

class QPainter;

// One line of text, in runs of their own font and colour, whose emoji are drawn in the emoji
// font alone (see EmojiFontHighlighter): what painted names, snippets and labels draw, so a
// joined sequence such as "❤️‍🔥" shows as one picture there too.
class EmojiTextLine {
  public:
    struct Run {
        QString text;
        QFont font;
        QColor color;
    };

    EmojiTextLine();
    EmojiTextLine(const QString& text, const QFont& font, const QColor& color,
                  Qt::LayoutDirection direction = Qt::LeftToRight);
    EmojiTextLine(const QList<Run>& runs, Qt::LayoutDirection direction = Qt::LeftToRight);
    EmojiTextLine(const EmojiTextLine& other);
    EmojiTextLine& operator=(const EmojiTextLine& other);
    EmojiTextLine(EmojiTextLine&& other) noexcept = default;
    EmojiTextLine& operator=(EmojiTextLine&& other) noexcept = default;
    ~EmojiTextLine();

    const QList<Run>& runs() const { return _runs; }
    QString text() const;
    qreal naturalWidth() const;
    qreal height() const;
    // Draws the line in `box`, placed by `alignment` (a start or end alignment follows the
    // line's direction unless it is absolute).
    void draw(QPainter* painter, const QRectF& box, Qt::Alignment alignment) const;
    // The laid-out line.
    const QTextLayout& layout() const { return *_layout; }

  private:
    void _layOut();

    QList<Run> _runs;
    Qt::LayoutDirection _direction = Qt::LeftToRight;
    std::unique_ptr<QTextLayout> _layout;
};

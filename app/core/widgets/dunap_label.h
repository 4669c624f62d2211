#pragma once

#include <QLabel>
#include <optional>

#include "core/widgets/emoji_text_line.h"

// A one-line plain-text label whose emoji are drawn in the emoji font alone, so a joined
// sequence such as "❤️‍🔥" in a name or a snippet shows as one picture. Text without emoji
// is drawn by QLabel itself. It can also show runs of their own font and colour on its line.
class DunapLabel : public QLabel {
  public:
    explicit DunapLabel(QWidget* parent = nullptr);
    DunapLabel(const QString& text, QWidget* parent);

    // Runs drawn in their own fonts and colours; text() becomes their text put together.
    void setRuns(const QList<EmojiTextLine::Run>& runs);
    // A text from outside (a name, a title): shown as it stands, its bidi controls dropped,
    // in its own direction (below).
    void setOutsideText(const QString& text);
    // On: a one-line text is laid out in the direction of its own first strong character,
    // not the screen's, so what ends a Latin line in a right-to-left screen (a "/", an emoji)
    // stays at its end, and the other way round. The alignment stays the label's.
    void setOwnTextDirection(bool own);
    // The line drawn in place of QLabel's own painting: for runs, or for a text with emoji
    // while the label does not wrap; null otherwise.
    const EmojiTextLine* textLine() const;

    // The minimum width is at most this, however long the text (it is cut where it must be).
    static constexpr int maxMinimumWidth = 480;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    QSize _withLineWidth(QSize size) const;
    QList<EmojiTextLine::Run> _runs;
    QString _runsText;
    mutable std::optional<EmojiTextLine> _line;
    mutable QString _lineText;
    mutable bool _lineValid = false;
    bool _ownDirection = false;
};

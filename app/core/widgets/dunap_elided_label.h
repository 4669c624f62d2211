#pragma once

#include "core/widgets/dunap_label.h"

// A one-line label that cuts its text with an ellipsis to the width it is given and keeps it
// at the start edge of the interface's direction, whatever the text's own direction (a plain
// QLabel puts English text on the left in a Persian window, and Persian on the right in an
// English one).
class DunapElidedLabel : public DunapLabel {
  public:
    explicit DunapElidedLabel(QWidget* parent = nullptr);
    DunapElidedLabel(const QString& text, QWidget* parent);

    void setFullText(const QString& text);
    // A text from outside: its bidi controls dropped, laid out in its own direction at the
    // interface's start side, and kept whole in the tooltip.
    void setOutsideText(const QString& text);
    const QString& fullText() const { return _full; }
    // The whole text's size, for layouts that give the label the room it would like.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void _elide();
    void _align();

    QString _full;
};

#pragma once

#include <QPlainTextEdit>

// The composer's text field (and the message editor's): grows from one to `maxLines` lines and
// scrolls beyond, and turns the main Enter key (without Shift) into a send request. Shift+Enter and
// the keypad's Enter insert a new line; a held Enter asks once.
class ComposerTextField : public QPlainTextEdit {
    Q_OBJECT
  public:
    static constexpr int maxLines = 5;

    explicit ComposerTextField(QWidget* parent = nullptr);

    // Off: the main Enter inserts a new line like Shift+Enter, and nothing asks to send.
    void setEnterSends(bool sends) { _enterSends = sends; }
    // Replaces the text and puts the caret after it.
    void setTextAtEnd(const QString& text);
    // The writing direction of the text and of the hint.
    void setTextDirection(Qt::LayoutDirection direction);
    Qt::LayoutDirection textDirection() const { return _direction; }
    // False until the field first has the keyboard focus: no caret has been placed yet.
    bool caretPlaced() const { return _caretPlaced; }
    // Lines shown without scrolling (1 to maxLines).
    int visibleLines() const { return _visibleLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void sendRequested();
    void focusChanged(bool focused);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void _updateHeight();
    int _heightFor(int lines) const;

    Qt::LayoutDirection _direction = Qt::LeftToRight;
    int _visibleLines = 1;
    bool _caretPlaced = false;
    bool _enterSends = true;
};

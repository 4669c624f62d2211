#pragma once

#include <QAbstractButton>

// A pill-shaped chip with a label and an optional leading icon glyph. Checkable: a selected
// chip is tinted with the accent colour.
class DunapChip : public QAbstractButton {
    Q_OBJECT
  public:
    explicit DunapChip(const QString& text, QWidget* parent = nullptr);

    // A code point of the icon font; 0 for none.
    void setIconGlyph(char32_t codePoint);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    char32_t _glyph = 0;
    bool _hovered = false;
};

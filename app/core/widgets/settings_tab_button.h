#pragma once

#include <QAbstractButton>

// A tab of the settings dialog: a row of the side column, or a chip of the compact layout.
// The updates tab carries a small green dot while an update is on its way.
class SettingsTabButton : public QAbstractButton {
    Q_OBJECT
  public:
    enum class Style { row, chip };

    SettingsTabButton(int index, char32_t glyph, Style style, QWidget* parent = nullptr);

    int index() const { return _index; }
    bool isSelected() const { return _selected; }
    void setSelected(bool selected);
    bool hasDot() const { return _dot; }
    void setDot(bool dot);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    int _index;
    char32_t _glyph;
    Style _style;
    bool _selected = false;
    bool _dot = false;
    bool _hovering = false;
};

#pragma once

#include <QAbstractButton>
#include <QColor>

// A square button showing one icon glyph; the glyph brightens and a soft rounded backdrop
// appears while the pointer is over it.
class DunapHoverIconButton : public QAbstractButton {
    Q_OBJECT
  public:
    DunapHoverIconButton(char32_t glyph, const QString& toolTip, QWidget* parent = nullptr,
                         int size = 32, int iconSize = 20);

    void setGlyph(char32_t glyph);
    char32_t glyph() const { return _glyph; }
    void setColors(const QColor& normal, const QColor& hover);
    bool isHovered() const { return _hovered; }

    QSize sizeHint() const override { return QSize(_size, _size); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    char32_t _glyph;
    int _size;
    int _iconSize;
    QColor _normal;
    QColor _hover;
    bool _hovered = false;
};

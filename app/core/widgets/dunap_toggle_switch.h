#pragma once

#include <QAbstractButton>

class QVariantAnimation;

// An on/off switch: a pill-shaped track with a sliding knob. The knob sits on the start edge
// when off and slides to the end edge when on (mirrored right-to-left).
class DunapToggleSwitch : public QAbstractButton {
    Q_OBJECT
  public:
    explicit DunapToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(44, 24); }
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Where the knob is, 0 (off) to 1 (on); follows the animation.
    qreal knobPosition() const { return _position; }
    // A held switch shows only what its owner sets: a tap emits clicked() with the value it
    // shows and changes nothing.
    void setHeld(bool held) { _held = held; }
    bool isHeld() const { return _held; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void checkStateSet() override;
    void nextCheckState() override;

  private:
    void animateTo(bool on);

    qreal _position = 0;
    bool _hovered = false;
    bool _held = false;
    QVariantAnimation* _animation;
};

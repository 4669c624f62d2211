#pragma once

#include <QColor>
#include <QObject>

class QVariantAnimation;
class QWidget;

// A look that follows an on/off state smoothly (a tab's highlight, a tile's selection): a value
// from 0 (off) to 1 (on) that moves over a fixed time while its widget is shown, and jumps
// while it is not. The widget is repainted at every step and reads value() as it paints.
class DunapHighlightFade : public QObject {
  public:
    DunapHighlightFade(int durationMs, QWidget* owner);

    void setOn(bool on);
    bool isOn() const { return _on; }
    qreal value() const { return _value; }
    QVariantAnimation* animation() const { return _animation; }

    // `off` and `on` mixed by `t` (0 gives `off`), channel by channel, alpha included.
    static QColor mix(const QColor& off, const QColor& on, qreal t);

  private:
    QWidget* _owner;
    QVariantAnimation* _animation;
    bool _on = false;
    qreal _value = 0;
};

#pragma once

#include <QFrame>
#include <functional>

#include "core/widgets/dunap_press_gesture.h"

// A box that is one tap target: a left press and release inside it runs `onTap`; entering and
// leaving it with the pointer run `onHover`.
class TapFrame : public QFrame {
  public:
    explicit TapFrame(QWidget* parent = nullptr)
        : QFrame(parent), _gesture(new DunapPressGesture(this)) {
        setCursor(Qt::PointingHandCursor);
        _gesture->onTap = [this] {
            if (onTap) onTap();
        };
        _gesture->onHover = [this](bool hovered) {
            if (onHover) onHover(hovered);
        };
    }

    std::function<void()> onTap;
    std::function<void(bool hovered)> onHover;

  private:
    DunapPressGesture* _gesture;
};

#pragma once

#include <QEnterEvent>
#include <QFrame>
#include <QMouseEvent>
#include <functional>

// A box that is one tap target: a left press and release inside it runs `onTap`; entering and
// leaving it with the pointer run `onHover`.
class TapFrame : public QFrame {
  public:
    explicit TapFrame(QWidget* parent = nullptr) : QFrame(parent) {
        setCursor(Qt::PointingHandCursor);
    }

    std::function<void()> onTap;
    std::function<void(bool hovered)> onHover;

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) _pressed = true;
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const bool tapped = _pressed && event->button() == Qt::LeftButton &&
                            rect().contains(event->position().toPoint());
        _pressed = false;
        event->accept();
        if (tapped && onTap) onTap();
    }
    void enterEvent(QEnterEvent* event) override {
        QFrame::enterEvent(event);
        if (onHover) onHover(true);
    }
    void leaveEvent(QEvent* event) override {
        QFrame::leaveEvent(event);
        if (onHover) onHover(false);
    }

  private:
    bool _pressed = false;
};

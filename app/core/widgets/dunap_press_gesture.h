#pragma once

#include <QObject>
#include <QPoint>
#include <functional>
#include <memory>

#include "core/utils/clock.h"

class QWidget;

// The press / long-press / hover gesture of one widget, which owns it. It watches the owner's
// events: a press and release inside run `onTap` (left) or `onSecondaryTap` (right); a left
// press held for the long-press time runs `onLongPress` once and swallows the release; entering
// and leaving run `onHover`. The owner's own enter and leave handlers still run; its press and
// release handlers no longer see the events. The hold is timed on `clock`.
class DunapPressGesture : public QObject {
    Q_OBJECT
  public:
    explicit DunapPressGesture(QWidget* owner, Clock& clock = Clock::system());
    ~DunapPressGesture() override;

    std::function<void()> onTap;
    // Global position of the release.
    std::function<void(QPoint)> onSecondaryTap;
    // Global position of the press. Unset: no long press, a held left press is still a tap.
    std::function<void(QPoint)> onLongPress;
    std::function<void(bool hovered)> onHover;
    // Whether leaving the owner while holding ends the hold (it does unless told otherwise).
    bool leavingEndsTheHold = true;
    // Whether the secondary tap runs on the right press itself (at its position) rather than
    // on its release.
    bool secondaryOnPress = false;
    // A drag farther than this (in pixels, along both axes together) ends the hold; below zero,
    // no drag does.
    int holdMoveTolerance = -1;

    bool isPressed() const { return _pressed; }
    bool isHovered() const { return _hovered; }
    // Where the last press was, in the owner's coordinates.
    QPoint localPressPosition() const { return _localPressPosition; }
    // Forgets a press under way: its release runs nothing.
    void cancel();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* _owner;
    void _startHold();

    Clock& _clock;
    std::unique_ptr<Clock::Timer> _hold;
    QPoint _pressPosition;
    QPoint _localPressPosition;
    bool _pressed = false;
    bool _longPressed = false;
    bool _hovered = false;
};

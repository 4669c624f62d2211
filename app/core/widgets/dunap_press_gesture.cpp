#include "core/widgets/dunap_press_gesture.h"

#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <utility>

#include "core/theme/dunap_durations.h"

DunapPressGesture::DunapPressGesture(QWidget* owner, Clock& clock)
    : QObject(owner), _owner(owner), _clock(clock) {
    owner->installEventFilter(this);
}

DunapPressGesture::~DunapPressGesture() = default;

void DunapPressGesture::_startHold() {
    // The timer dies with this gesture, so its callback never outlives it.
    _hold = _clock.singleShot(DunapDurations::longPress, [this] {
        if (!_pressed || !onLongPress) return;
        _longPressed = true;
        // A copy: the handler may replace this gesture's handlers.
        const auto handler = onLongPress;
        handler(_pressPosition);
    });
}

void DunapPressGesture::cancel() {
    _hold.reset();
    _pressed = false;
    _longPressed = false;
}

bool DunapPressGesture::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _owner) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        // The second press of a double click is a press too, as it is for a plain widget.
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (secondaryOnPress && mouse->button() == Qt::RightButton) {
                mouse->accept();
                if (const auto handler = onSecondaryTap) handler(mouse->globalPosition().toPoint());
                return true;
            }
            _pressPosition = mouse->globalPosition().toPoint();
            _localPressPosition = mouse->position().toPoint();
            _pressed = true;
            _longPressed = false;
            // A held right button is still one secondary tap: only the left button long-presses.
            if (mouse->button() == Qt::LeftButton && onLongPress) _startHold();
            mouse->accept();
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            mouse->accept();
            _hold.reset();
            const bool wasPressed = std::exchange(_pressed, false);
            if (std::exchange(_longPressed, false) || !wasPressed) return true;
            if (!_owner->rect().contains(mouse->position().toPoint())) return true;
            // Copies: a handler may replace this gesture's handlers while it runs.
            if (mouse->button() == Qt::LeftButton) {
                if (const auto handler = onTap) handler();
            } else if (mouse->button() == Qt::RightButton && !secondaryOnPress) {
                if (const auto handler = onSecondaryTap) handler(mouse->globalPosition().toPoint());
            }
            return true;
        }
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (holdMoveTolerance >= 0 && _hold && _hold->isActive() &&
                (mouse->position().toPoint() - _localPressPosition).manhattanLength() >
                    holdMoveTolerance)
                _hold.reset();
            break;
        }
        case QEvent::Enter:
            _hovered = true;
            if (const auto handler = onHover) handler(true);
            break;
        case QEvent::Leave:
            _hovered = false;
            if (leavingEndsTheHold) _hold.reset();
            if (const auto handler = onHover) handler(false);
            break;
        default:
            break;
    }
    return false;
}

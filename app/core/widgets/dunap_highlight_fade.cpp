/*
 * Moves a value between 0 and 1 with OutCubic easing when the on/off state flips on a visible
 * owner, repainting the owner at each animation step; on a hidden owner the value jumps straight
 * to its end. mix() blends two colours linearly by such a value.
 */
#include "core/widgets/dunap_highlight_fade.h"

#include <QVariantAnimation>
#include <QWidget>

DunapHighlightFade::DunapHighlightFade(int durationMs, QWidget* owner)
    : QObject(owner), _owner(owner), _animation(new QVariantAnimation(this)) {
    _animation->setDuration(durationMs);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _value = value.toReal();
        _owner->update();
    });
}

void DunapHighlightFade::setOn(bool on) {
    // Setting the present state again does nothing, so a running animation is not restarted.
    if (on == _on) return;
    _on = on;
    _animation->stop();
    const qreal target = on ? 1.0 : 0.0;
    if (!_owner->isVisible()) {
        _value = target;
        _owner->update();
        return;
    }
    // Starting from the present value makes a flip midway turn back from where it is.
    _animation->setStartValue(_value);
    _animation->setEndValue(target);
    _animation->start();
}

// Both colours go to RGB first, so any colour spec blends in RGB; for example, alpha 0 and 1 at t
// = 0.5 give 0.5.
QColor DunapHighlightFade::mix(const QColor& off, const QColor& on, qreal t) {
    const QColor a = off.toRgb();
    const QColor b = on.toRgb();
    const auto channel = [t](float x, float y) {
        return x + (y - x) * float(t);
    };
    return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()),
                            channel(a.blueF(), b.blueF()), channel(a.alphaF(), b.alphaF()));
}

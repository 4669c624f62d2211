/*
 * Implements a checkable switch whose knob position, from 0 to 1, is animated apart from its
 * checked state. Every state change goes through animateTo: a click arrives through toggled, and a
 * setChecked with signals blocked arrives through checkStateSet. animateTo slides _position over
 * 150 ms, or snaps it when the widget is hidden. paintEvent draws only from _position, _hovered
 * and focus. A held switch skips nextCheckState, so a click leaves the state to the owner.
 */
#include "core/widgets/dunap_toggle_switch.h"

#include <QPainter>
#include <QVariantAnimation>

#include "core/theme/dunap_colors.h"

DunapToggleSwitch::DunapToggleSwitch(QWidget* parent)
    : QAbstractButton(parent), _animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("dunap_toggle_switch"));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab, not taken by a click: a click must not pull the keys away from what
    // holds them (a shortcut being recorded).
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _animation->setDuration(150);
    _animation->setEasingCurve(QEasingCurve::InOutCubic);
    // Each animation step stores the knob position and repaints.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _position = v.toReal();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, &DunapToggleSwitch::animateTo);
}

void DunapToggleSwitch::checkStateSet() {
    // Also a quiet setChecked (signals blocked) moves the knob.
    animateTo(isChecked());
}

void DunapToggleSwitch::nextCheckState() {
    // QAbstractButton calls this on a click before it emits clicked(). Skipping it keeps the
    // state, so clicked() reports the unchanged value.
    if (!_held) QAbstractButton::nextCheckState();
}

void DunapToggleSwitch::animateTo(bool on) {
    const qreal target = on ? 1.0 : 0.0;
    // toggled and checkStateSet can both arrive for one change. A second call for the target
    // already being animated leaves the running animation alone instead of restarting it.
    if (_animation->state() == QAbstractAnimation::Running &&
        _animation->endValue().toReal() == target)
        return;
    _animation->stop();
    // A hidden switch jumps straight to its end position, so it already stands in place when
    // shown.
    if (!isVisible()) {
        _position = on ? 1 : 0;
        update();
        return;
    }
    // Starting from the current position lets a switch reversed mid-slide turn back smoothly.
    _animation->setStartValue(_position);
    _animation->setEndValue(on ? 1.0 : 0.0);
    _animation->start();
}

void DunapToggleSwitch::enterEvent(QEnterEvent* event) {
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DunapToggleSwitch::leaveEvent(QEvent* event) {
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void DunapToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track =
        QRectF(0, 0, 44, 24).translated((width() - 44) / 2.0, (height() - 24) / 2.0);
    const QColor offTrack = DunapColors::surface();
    const QColor onTrack = DunapColors::accent();
    // Blends the RGB channels of two colours linearly; the result keeps fromRgbF's default opaque
    // alpha.
    auto mix = [](const QColor& a, const QColor& b, qreal t) {
        return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                                a.greenF() + (b.greenF() - a.greenF()) * t,
                                a.blueF() + (b.blueF() - a.blueF()) * t);
    };
    QColor fill = mix(offTrack, onTrack, _position);
    if (!isEnabled()) fill.setAlphaF(0.4);
    // The border is faint white while the knob is in the off half, and the accent colour in the on
    // half.
    p.setPen(QPen(_position < 0.5 ? QColor(0xFF, 0xFF, 0xFF, 0x30) : onTrack, 1));
    p.setBrush(fill);
    p.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

    const qreal knob = 18;
    // A 3 px margin on each side makes the knob travel 44 - 18 - 6 = 20 px, from offset 3 to
    // offset 23.
    const qreal travel = track.width() - knob - 6;
    qreal offset = 3 + travel * _position;
    // Mirroring keeps "off" at the start edge: offset 3 becomes 44 - 18 - 3 = 23.
    if (layoutDirection() == Qt::RightToLeft) offset = track.width() - knob - offset;
    const QRectF knobRect(track.left() + offset, track.top() + 3, knob, knob);
    // A translucent halo, 4 px larger than the knob on each side, marks hover or keyboard focus.
    if (_hovered || hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0xFF, 0xFF, 0x18));
        p.drawEllipse(knobRect.adjusted(-4, -4, 4, 4));
    }
    QColor knobColor = mix(DunapColors::textSecondary(), DunapColors::onAccent(), _position);
    if (!isEnabled()) knobColor.setAlphaF(0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(knobColor);
    p.drawEllipse(knobRect);
}

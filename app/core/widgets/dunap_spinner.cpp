/*
 * Draws an indeterminate spinner whose arc position and length come from the wall-clock time since
 * construction, not from a frame count. A timer runs only between a show event and a hide event,
 * and calls update() about every 16 ms. Each paintEvent reads the clock again, so a missed frame
 * does not slow the motion.
 */
#include "core/widgets/dunap_spinner.h"

#include <QDateTime>
#include <QPainter>
#include <QTimer>
#include <cmath>

#include "core/theme/dunap_colors.h"

namespace {
// Timer interval in milliseconds, which gives about sixty repaints a second.
constexpr int frameMs = 16;
constexpr qreal turnMs = 1400.0;  // one full turn of the arc's start
}  // namespace

DunapSpinner::DunapSpinner(int diameter, qreal strokeWidth, QWidget* parent)
    : QWidget(parent),
      _diameter(diameter),
      _strokeWidth(strokeWidth),
      _color(DunapColors::accent()),
      _timer(new QTimer(this)) {
    setObjectName(QStringLiteral("dunap_spinner"));
    setFixedSize(diameter, diameter);
    // Clicks pass through to whatever lies under the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _timer->setInterval(frameMs);
    connect(_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    _startedAt = QDateTime::currentMSecsSinceEpoch();
}

void DunapSpinner::setColor(const QColor& color) {
    _color = color;
    update();
}

bool DunapSpinner::isAnimating() const {
    return _timer->isActive();
}

void DunapSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _timer->start();
}

void DunapSpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _timer->stop();
}

void DunapSpinner::paintEvent(QPaintEvent*) {
    // t counts turns since construction, and phase keeps only its fractional part, in [0, 1). For
    // example, 2100 ms gives t = 1.5 and phase = 0.5.
    const qreal t = (QDateTime::currentMSecsSinceEpoch() - _startedAt) / turnMs;
    const qreal phase = t - std::floor(t);
    // The arc spans between 30 and 270 degrees, swelling and shrinking twice per turn.
    const qreal span = 30 + 240 * (0.5 - 0.5 * std::cos(phase * 4 * M_PI));
    // The start moves clockwise (a negative angle) two full circles per turn. At phase 0.25 the
    // start is at -180 degrees, and the span is at its 270-degree peak.
    const qreal start = -phase * 360 * 2;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(_color, _strokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Half the stroke keeps the pen inside the widget, and the extra half pixel leaves room for
    // antialiasing.
    const qreal inset = _strokeWidth / 2 + 0.5;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // QPainter arc angles are in sixteenths of a degree, and the negative span draws clockwise
    // from the start.
    p.drawArc(box, qRound(start * 16), qRound(-span * 16));
}

/*
 * Draws an indeterminate bar that sweeps across the widget while loading. setLoading records the
 * start time, animates the opacity toward 1 or 0 and starts or stops the repaint ticker, and
 * paintEvent places the segment from the time since that start. The ticker runs only while loading
 * and visible, so an idle or hidden bar triggers no repaints.
 */
#include "core/widgets/non_blocking_loading_bar.h"

#include <QDateTime>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

#include "core/theme/dunap_colors.h"

namespace {
constexpr qreal cycleMs = 1500.0;
}

NonBlockingLoadingBar::NonBlockingLoadingBar(QWidget* parent)
    : QWidget(parent), _fade(new QVariantAnimation(this)), _ticker(new QTimer(this)) {
    setObjectName(QStringLiteral("non_blocking_loading_bar"));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _fade->setDuration(fadeMs);
    connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _opacity = v.toReal();
        update();
    });
    // About sixty repaints a second; the timer only calls update(), and the segment's place comes
    // from the clock in paintEvent.
    _ticker->setInterval(16);
    connect(_ticker, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void NonBlockingLoadingBar::setLoading(bool isLoading) {
    if (_isLoading == isLoading) return;
    _isLoading = isLoading;
    // Restarting the clock makes each new load begin with the segment entering from the start
    // edge.
    if (isLoading) _startedAt = QDateTime::currentMSecsSinceEpoch();
    _fade->stop();
    _fade->setStartValue(_opacity);
    _fade->setEndValue(isLoading ? 1.0 : 0.0);
    _fade->start();
    updateTicking();
    update();
}

void NonBlockingLoadingBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTicking();
}

void NonBlockingLoadingBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTicking();
}

void NonBlockingLoadingBar::updateTicking() {
    if (_isLoading && isVisible())
        _ticker->start();
    else
        _ticker->stop();
}

void NonBlockingLoadingBar::paintEvent(QPaintEvent*) {
    // Checked before the opacity is used, so the fade toward 0 that setLoading(false) starts is
    // never seen and the bar vanishes at once.
    if (!_isLoading) return;
    QPainter p(this);
    p.setOpacity(_opacity);
    const qreal t = std::fmod((QDateTime::currentMSecsSinceEpoch() - _startedAt) / cycleMs, 1.0);
    // A segment of 40 % of the width sweeps across, entering and leaving at the edges.
    const qreal w = width();
    // At t = 0.5 on a bar 200 wide, left = 60 and right = 140; at t = 0 the segment lies wholly
    // before the edge, clamps to an empty span and draws nothing.
    qreal left = (t * 1.4 - 0.4) * w;
    qreal right = left + 0.4 * w;
    left = qMax(0.0, left);
    right = qMin(w, right);
    // Mirrors the span so the sweep starts from the right edge in a right-to-left layout.
    if (layoutDirection() == Qt::RightToLeft) {
        const qreal l = w - right;
        right = w - left;
        left = l;
    }
    if (right > left) p.fillRect(QRectF(left, 0, right - left, height()), DunapColors::accent());
}

/*
 * Covers its parent from construction and follows the parent's resizes through an event filter; it
 * paints the barrier colour and accepts presses, so they stop here, emitting pressed.
 */
#include "core/widgets/dunap_modal_barrier.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include "core/theme/dunap_colors.h"

DunapModalBarrier::DunapModalBarrier(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("modal_barrier"));
    if (parentWidget()) {
        setGeometry(parentWidget()->rect());
        // Without a parent it neither covers nor follows anything.
        parentWidget()->installEventFilter(this);
    }
}

void DunapModalBarrier::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), DunapColors::barrier());
}

void DunapModalBarrier::mousePressEvent(QMouseEvent* event) {
    event->accept();
    emit pressed();
}

bool DunapModalBarrier::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The parent's events are only watched, never consumed here.
    return QWidget::eventFilter(watched, event);
}

/*
 * Shows a sheet that slides up over the anchor's window. The overlay covers the whole window with
 * a modal barrier behind the SheetFrame. _slide animates a shown fraction from 0 to 1, which place
 * turns into the frame's vertical position. open slides to 1; dismiss slides to 0 and, when that
 * run finishes, hides the overlay, emits closed and schedules its deletion. An event filter on the
 * window refits the overlay whenever the window is resized.
 */
#include "core/widgets/dunap_bottom_sheet.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/theme/dunap_colors.h"
#include "core/widgets/dunap_modal_barrier.h"

namespace {
constexpr int maxSheetWidth = 640;
constexpr qreal radius = 20;

// Raised background with only the top corners rounded.
class SheetFrame : public QFrame {
  public:
    using QFrame::QFrame;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the 1-pixel hairline on pixel centres; the bottom is not
        // inset.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, 0);
        QPainterPath path;
        // The path starts one pixel below the bottom and is left open, so the stroke draws only
        // the sides and top while the fill still closes it; no bottom border line appears.
        path.moveTo(r.left(), r.bottom() + 1);
        path.lineTo(r.left(), r.top() + radius);
        path.arcTo(QRectF(r.left(), r.top(), 2 * radius, 2 * radius), 180, -90);
        path.lineTo(r.right() - radius, r.top());
        path.arcTo(QRectF(r.right() - 2 * radius, r.top(), 2 * radius, 2 * radius), 90, -90);
        path.lineTo(r.right(), r.bottom() + 1);
        p.setPen(QPen(DunapColors::hairline(), 1));
        p.setBrush(DunapColors::raised());
        p.drawPath(path);
    }
};
}  // namespace

DunapBottomSheet::DunapBottomSheet(QWidget* anchor)
    : QWidget(anchor ? anchor->window() : nullptr),
      _barrier(new DunapModalBarrier(this)),
      _sheet(new SheetFrame(this)),
      _content(new QVBoxLayout(_sheet)),
      _slide(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("bottom_sheet"));
    _sheet->setObjectName(QStringLiteral("bottom_sheet_panel"));
    _content->setContentsMargins(20, 14, 20, 20);
    _content->setSpacing(8);
    // The grab handle.
    auto* handle = new QWidget(_sheet);
    handle->setObjectName(QStringLiteral("bottom_sheet_handle"));
    handle->setFixedSize(36, 4);
    handle->setAttribute(Qt::WA_StyledBackground);
    handle->setStyleSheet(
        QStringLiteral("background: rgba(255, 255, 255, 48); border-radius: 2px;"));
    _content->addWidget(handle, 0, Qt::AlignHCenter);
    _content->addSpacing(6);
    setFocusPolicy(Qt::StrongFocus);
    connect(_barrier, &DunapModalBarrier::pressed, this, &DunapBottomSheet::dismiss);
    _slide->setDuration(200);
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(_slide, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { place(v.toReal()); });
    connect(_slide, &QVariantAnimation::finished, this, [this] {
        // The end of an opening slide leaves the sheet shown.
        if (!_closing) return;
        hide();
        emit closed();
        deleteLater();
    });
    // Watching the window's resizes keeps the overlay covering it.
    if (parentWidget()) parentWidget()->installEventFilter(this);
    hide();
}

void DunapBottomSheet::open() {
    // Without a parent window there is nothing to cover, so open does nothing.
    if (!parentWidget()) return;
    setGeometry(parentWidget()->rect());
    place(0);
    show();
    raise();
    // Focus is taken so that Escape reaches keyPressEvent.
    setFocus();
    _slide->stop();
    // The slide starts from the current fraction, so it continues from wherever an earlier slide
    // stopped.
    _slide->setStartValue(_shown);
    _slide->setEndValue(1.0);
    _slide->start();
}

void DunapBottomSheet::dismiss() {
    // Repeated calls are ignored, so the finish handler closes once and closed is emitted once.
    if (_closing) return;
    _closing = true;
    _slide->stop();
    _slide->setStartValue(_shown);
    _slide->setEndValue(0.0);
    _slide->start();
}

void DunapBottomSheet::place(qreal shown) {
    _shown = shown;
    _barrier->setGeometry(rect());
    const int width = qMin(maxSheetWidth, this->width());
    // The height is the frame's preferred height, capped at 90% of the overlay.
    const int height = qMin(_sheet->sizeHint().height(), int(this->height() * 0.9));
    _sheet->setFixedSize(width, height);
    // The top edge sits height × shown above the bottom: with an 800-pixel overlay and a 300-pixel
    // sheet at shown 0.5, y is 650; at 0 the sheet lies just below the bottom edge.
    _sheet->move((this->width() - width) / 2, this->height() - qRound(height * shown));
}

bool DunapBottomSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        place(_shown);
    }
    return QWidget::eventFilter(watched, event);
}

void DunapBottomSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

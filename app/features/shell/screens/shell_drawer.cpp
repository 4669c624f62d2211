/*
 * Slides a panel over its parent from one edge, above a barrier that fades in with it. open and
 * close only aim one animation, which runs _shown from wherever it is towards 1 or 0. Each step
 * calls _place, which fills the parent, sets the barrier's opacity and puts the panel's edge from
 * _shown and the layout direction. The drawer hides itself when a closing slide ends, and a filter
 * on the parent places it again on resize or a direction change.
 */
#include "features/shell/screens/shell_drawer.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVariantAnimation>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/widgets/dunap_modal_barrier.h"

ShellDrawer::ShellDrawer(Edge edge, QWidget* parent)
    : QWidget(parent),
      _edge(edge),
      _barrier(new DunapModalBarrier(this)),
      _panel(new QWidget(this)),
      _panelLayout(new QHBoxLayout(_panel)),
      _slide(new QVariantAnimation(this)) {
    // The panel's name is built from this one, so the `#name` selector below styles only the
    // panel.
    setObjectName(edge == Edge::start ? QStringLiteral("start_drawer")
                                      : QStringLiteral("end_drawer"));
    _panel->setObjectName(objectName() + QStringLiteral("_panel"));
    // A plain QWidget paints a style sheet background only with this attribute.
    _panel->setAttribute(Qt::WA_StyledBackground);
    _panel->setStyleSheet(
        QStringLiteral("#%1 { background: %2; }")
            .arg(_panel->objectName(), DunapStyleSheet::css(DunapColors::drawer())));
    _panelLayout->setContentsMargins(0, 0, 0, 0);
    _panelLayout->setSpacing(0);
    setFocusPolicy(Qt::StrongFocus);
    connect(_barrier, &DunapModalBarrier::pressed, this, &ShellDrawer::close);
    _slide->setDuration(200);
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _shown = v.toReal();
        _place();
    });
    // An open() before the slide ends sets _open again, so the drawer stays shown.
    connect(_slide, &QVariantAnimation::finished, this, [this] {
        if (!_open) hide();
    });
    if (parent) parent->installEventFilter(this);
    hide();
}

void ShellDrawer::setPanelWidth(int width) {
    _panelWidth = width;
    _place();
}

void ShellDrawer::open() {
    if (_open) return;
    _open = true;
    show();
    raise();
    setFocus();
    _slide->stop();
    // Starting from _shown lets a reversal mid-slide carry on from where the panel is, with no
    // jump.
    _slide->setStartValue(_shown);
    _slide->setEndValue(1.0);
    _slide->start();
    // Fits the drawer to the parent at once, before the first animation step.
    _place();
    emit openChanged(true);
}

void ShellDrawer::close() {
    if (!_open) return;
    _open = false;
    _slide->stop();
    _slide->setStartValue(_shown);
    _slide->setEndValue(0.0);
    _slide->start();
    emit openChanged(false);
}

void ShellDrawer::_place() {
    if (!parentWidget()) return;
    setGeometry(parentWidget()->rect());
    _barrier->setGeometry(rect());
    _barrier->setWindowOpacity(_shown);
    const int w = _panelWidth;
    // The start edge is the left in left-to-right layouts and the right otherwise; the end edge is
    // the opposite.
    const bool fromLeft = (_edge == Edge::start) == (layoutDirection() == Qt::LeftToRight);
    const int hidden = int((1.0 - _shown) * w);
    // With w 280 and _shown 0.25, hidden is 210: from the left x is -210, from the right it is
    // width() - 70; either way 70 pixels show.
    const int x = fromLeft ? -hidden : width() - w + hidden;
    _panel->setGeometry(x, 0, w, height());
}

bool ShellDrawer::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutDirectionChange))
        _place();
    return QWidget::eventFilter(watched, event);
}

void ShellDrawer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

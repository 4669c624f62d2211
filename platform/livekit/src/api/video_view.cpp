/*
 * A widget that shows a VideoTrack's frames. It registers as a sink of the track, keeps the latest
 * frame, and paints it scaled to fit or cover, mirrored when asked or, on Auto, for a local
 * camera. It tracks whether it is really shown (visible, window not minimized, some visible
 * region) and at what device-pixel size. It learns of changes from its own events and from event
 * filters on every ancestor, and calls the track's sinkChanged whenever that pair changes. An
 * optional placeholder child covers the view while there is no picture.
 */
#include "livekit/video_view.h"

#include <QEvent>
#include <QPainter>

namespace livekit {

// Opaque painting is off because a letterboxed frame leaves parts of the widget unpainted.
// Ancestors from the constructor's parent are watched at once.
VideoView::VideoView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    watchAncestors();
}

VideoView::~VideoView() {
    // Unregisters as a sink so the track keeps no pointer to this view once it is gone.
    if (_track) _track->removeSink(this);
}

void VideoView::setTrack(std::shared_ptr<VideoTrack> track) {
    if (track == _track) return;
    if (_track) _track->removeSink(this);
    _track = std::move(track);
    // The old track's last frame is dropped, so nothing is painted until the new track delivers
    // one.
    _frame = QImage();
    // Recorded directly, without sinkChanged, so a later checkShown compares against the state the
    // new track starts with.
    _shown = isShown();
    _shownSize = shownSize();
    if (_track) _track->addSink(this);
    updatePlaceholder();
    update();
}

void VideoView::setFit(Fit fit) {
    if (fit == _fit) return;
    _fit = fit;
    update();
}

void VideoView::setMirror(Mirror mirror) {
    if (mirror == _mirror) return;
    _mirror = mirror;
    update();
}

bool VideoView::isMirrored() const {
    switch (_mirror) {
        case Mirror::On:
            return true;
        case Mirror::Off:
            return false;
        case Mirror::Auto:
            break;
    }
    // Auto mirrors only a local camera track; remote tracks, other sources and no track are drawn
    // unmirrored.
    return _track && !_track->isRemote() && _track->source() == TrackSource::Camera;
}

void VideoView::setPlaceholder(QWidget* placeholder) {
    if (_placeholder == placeholder) return;
    // The view owns the old placeholder and deletes it; the new one becomes a child that covers
    // the whole view.
    if (_placeholder) _placeholder->deleteLater();
    _placeholder = placeholder;
    if (_placeholder) {
        _placeholder->setParent(this);
        _placeholder->setGeometry(rect());
    }
    updatePlaceholder();
}

void VideoView::onFrame(const QImage& frame) {
    const bool hadPicture = hasPicture();
    _frame = frame;
    // The placeholder is toggled only when hasPicture() flips, not on every frame.
    if (hadPicture != hasPicture()) updatePlaceholder();
    update();
}

void VideoView::paintEvent(QPaintEvent*) {
    if (_frame.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 640x480 frame in an 800x400 view becomes 533x400 under Contain, with side bars. Under
    // Cover it becomes 800x600, and the clip below cuts 100 px from the top and from the bottom.
    const QSize scaled = _frame.size().scaled(
        size(), _fit == Fit::Cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), scaled);
    target.moveCenter(rect().center());
    // Flips the whole widget around its vertical centre line; because target is centred, the
    // picture lands in the same place, mirrored.
    if (isMirrored()) {
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    painter.setClipRect(rect());
    painter.drawImage(target, _frame);
}

void VideoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_placeholder) _placeholder->setGeometry(rect());
    checkShown();
}

// A view covered by other widgets in its window has an empty visible region, so it counts as not
// shown.
bool VideoView::isShown() const {
    const QWidget* top = window();
    return isVisible() && !top->isMinimized() && !visibleRegion().isEmpty();
}

QSize VideoView::shownSize() const {
    // Device pixels: a 400x300 view at ratio 2 reports 800x600, and a view that is not shown
    // reports an invalid size.
    return isShown() ? size() * devicePixelRatioF() : QSize();
}

bool VideoView::event(QEvent* event) {
    // Base handling runs first, so the state read below already reflects the event.
    const bool handled = QWidget::event(event);
    switch (event->type()) {
        case QEvent::ParentChange:
            // A new parent means a new ancestor chain, which is watched again before the check.
            watchAncestors();
            checkShown();
            break;
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
            checkShown();
            break;
        default:
            break;
    }
    return handled;
}

bool VideoView::eventFilter(QObject* watched, QEvent* event) {
    // Ancestors also report Resize and WindowStateChange, since a parent's resize or a minimized
    // window changes what is shown. The event is never consumed here.
    switch (event->type()) {
        case QEvent::ParentChange:
            watchAncestors();
            checkShown();
            break;
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            checkShown();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

void VideoView::watchAncestors() {
    // Filters on the old chain are removed first so a reparented view stops hearing former
    // ancestors; QPointer skips ancestors already destroyed.
    for (const QPointer<QWidget>& ancestor : std::as_const(_ancestors))
        if (ancestor) ancestor->removeEventFilter(this);
    _ancestors.clear();
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        w->installEventFilter(this);
        _ancestors << w;
    }
}

void VideoView::checkShown() {
    const bool shown = isShown();
    const QSize size = shownSize();
    // Only a change in either value reaches the track.
    if (shown == _shown && size == _shownSize) return;
    _shown = shown;
    _shownSize = size;
    if (_track) _track->sinkChanged(this);
}

void VideoView::updatePlaceholder() {
    if (_placeholder) _placeholder->setVisible(!hasPicture());
}

}  // namespace livekit

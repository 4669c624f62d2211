#include "livekit/video_view.h"

#include <QPainter>

namespace livekit {

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

VideoView::~VideoView() {
    if (_track) _track->removeSink(this);
}

void VideoView::setTrack(std::shared_ptr<VideoTrack> track) {
    if (track == _track) return;
    if (_track) _track->removeSink(this);
    _track = std::move(track);
    _frame = QImage();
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
    return _track && !_track->isRemote() && _track->source() == TrackSource::Camera;
}

void VideoView::setPlaceholder(QWidget* placeholder) {
    if (_placeholder == placeholder) return;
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
    if (hadPicture != hasPicture()) updatePlaceholder();
    update();
}

void VideoView::paintEvent(QPaintEvent*) {
    if (_frame.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize scaled = _frame.size().scaled(
        size(), _fit == Fit::Cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), scaled);
    target.moveCenter(rect().center());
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
}

void VideoView::updatePlaceholder() {
    if (_placeholder) _placeholder->setVisible(!hasPicture());
}

}  // namespace livekit

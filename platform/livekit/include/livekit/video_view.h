#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "livekit/track.h"
#include "livekit/video_sink.h"

namespace livekit {

// Paints the pictures of one video track, so widgets can be laid over the video. The
// placeholder widget (not owned until set; then a child) shows while there is no picture.
class VideoView : public QWidget, public VideoSink {
    Q_OBJECT
  public:
    enum class Fit { Contain, Cover };
    enum class Mirror { Auto, On, Off };  // Auto mirrors the local camera only

    explicit VideoView(QWidget* parent = nullptr);
    ~VideoView() override;

    void setTrack(std::shared_ptr<VideoTrack> track);
    std::shared_ptr<VideoTrack> track() const { return _track; }
    void setFit(Fit fit);
    Fit fit() const { return _fit; }
    void setMirror(Mirror mirror);
    Mirror mirror() const { return _mirror; }
    bool isMirrored() const;
    void setPlaceholder(QWidget* placeholder);
    bool hasPicture() const { return !_frame.isNull(); }

    void onFrame(const QImage& frame) override;
    // Shown: visible, in a window that is not minimised, and not wholly scrolled or clipped away.
    bool isShown() const override;
    QSize shownSize() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void updatePlaceholder();
    // Watches its ancestors: scrolling, hiding or minimising any of them changes what is seen.
    void watchAncestors();
    void checkShown();

    std::shared_ptr<VideoTrack> _track;
    QImage _frame;
    Fit _fit = Fit::Contain;
    Mirror _mirror = Mirror::Auto;
    QPointer<QWidget> _placeholder;
    QList<QPointer<QWidget>> _ancestors;
    bool _shown = false;
    QSize _shownSize;
};

}  // namespace livekit

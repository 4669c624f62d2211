#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "features/chat/data/chat_attachment_dto.h"
#include "features/chat/screens/attachment_services.h"

class DunapImage;

class DunapModalBarrier;
class DunapSpinner;
class QLabel;

// A picture that can be zoomed with the wheel (about the pointer) and moved by dragging.
class PanZoomView : public QWidget {
    Q_OBJECT
  public:
    explicit PanZoomView(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    bool hasImage() const { return !_image.isNull(); }
    // 1 is the picture fitted into the view.
    qreal zoom() const { return _zoom; }
    QPointF offset() const { return _offset; }

    static constexpr qreal minZoom = 1.0;
    static constexpr qreal maxZoom = 8.0;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QRectF _pictureRect() const;

    QImage _image;
    qreal _zoom = 1.0;
    QPointF _offset;
    std::optional<QPointF> _dragFrom;
};

// The picture of an attachment at full size over the window, with its name, size, Save and
// Close. It keeps what it was opened with.
class ImageLightbox : public QDialog {
    Q_OBJECT
  public:
    ImageLightbox(std::shared_ptr<AttachmentServices> services, QPointer<QWidget> attachment,
                  QString url, QString fileId, QString fileName, qint64 size, QWidget* parent);
    ~ImageLightbox() override;

    enum class View { loading, picture, failed };
    View view() const { return _view; }
    PanZoomView* pictureView() const { return _picture; }
    QString url() const { return _url; }
    QString fileId() const { return _fileId; }

    static constexpr int insetX = 16;
    static constexpr int insetY = 24;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QCoro::Task<void> _load();
    void _save();
    void _fitToWindow();

    std::shared_ptr<AttachmentServices> _services;
    QPointer<QWidget> _attachment;
    QString _url;
    QString _fileId;
    QString _fileName;
    View _view = View::loading;
    PanZoomView* _picture;
    DunapSpinner* _spinner;
    QLabel* _broken;
    QWidget* _bar;
    QPointer<DunapModalBarrier> _barrier;
};

// One image attachment of a message: the picture, or a tap-to-load placeholder while the
// auto-download setting keeps images from loading by themselves. A tap on the picture opens
// the lightbox.
class ChatImageAttachment : public QWidget {
    Q_OBJECT
  public:
    ChatImageAttachment(ChatAttachmentDto attachment, std::shared_ptr<AttachmentServices> services,
                        QWidget* parent = nullptr);

    const ChatAttachmentDto& attachment() const { return _attachment; }
    bool showsPicture() const { return _showsPicture; }
    QWidget* tapTarget() const { return _content; }

    static constexpr int maxPictureWidth = 380;
    static constexpr int maxPictureHeight = 280;
    // The frame around a picture of this size: its own aspect, at most 380 x 280, at least 64
    // on each side; a box of 320 x 220 while the size is not known.
    static QSize frameSizeFor(QSize picture);
    // `natural` made to fit `width`: narrower and as much lower, keeping its aspect.
    static QSize fittedTo(QSize natural, int width);

    // The picture or placeholder at its own size where there is room; in a narrower place it
    // shrinks to the width it is given (the frame keeps the picture's aspect).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  signals:
    // For the screens' tests: a lightbox was opened for this attachment.
    void lightboxOpened(ImageLightbox* lightbox);

  private:
    QSize _contentSize(int width) const;
    void _placeContent();
    void _naturalSizeChanged();
    void _build();
    bool _shouldShowPicture() const;
    QWidget* _buildTapToLoadPlaceholder(AppLocalizations& l10n);
    QWidget* _buildPicture();
    QCoro::Task<void> _openLightbox();
    ImageLightbox* _showImageLightbox(const QString& url, const QString& fileId,
                                      const QString& fileName, qint64 size);

    ChatAttachmentDto _attachment;
    std::shared_ptr<AttachmentServices> _services;
    bool _loadRequested = false;
    bool _showsPicture = false;
    QWidget* _content = nullptr;
    QWidget* _zoomBadge = nullptr;
    QSize _natural;  // the content's own size
    // The picture waits to be fetched until the attachment is shown: a long page of pictures
    // fetches the ones that are seen, not every one that was made.
    QPointer<DunapImage> _waitingPicture;
};

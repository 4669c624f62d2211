/*
 * Shows a picture attachment inside a message and a full-window viewer for it. ChatImageAttachment
 * holds either a tap-to-load placeholder or a framed picture, chosen by the image auto-download
 * setting or an earlier tap, and rebuilds when that choice flips. It reports its height per width
 * so the row can measure it. A tap on the picture resolves the file's URL and opens an
 * ImageLightbox: a frameless modal dialog over the whole host window, with a barrier that closes
 * it on a press. The lightbox fetches the image and shows a spinner, then either a PanZoomView or
 * a broken-image glyph. PanZoomView fits the image to its size and applies wheel zoom about the
 * pointer and drag panning.
 */
#include "features/chat/screens/chat_image_attachment.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "core/localization/app_localizations.h"
#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/file_helper.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_image.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_modal_barrier.h"
#include "core/widgets/dunap_spinner.h"
#include "core/widgets/start_end_margins.h"
#include "features/chat/screens/attachment_icons.h"
#include "features/chat/screens/tap_frame.h"
#include "features/settings/state/settings_provider.h"

namespace {
// The label is parented, so its parent owns and deletes it.
QLabel* glyphLabel(char32_t glyph, int size, const QColor& color, QWidget* parent) {
    auto* label = new DunapLabel(DunapFonts::glyph(glyph), parent);
    label->setFont(DunapFonts::icons(size));
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                             .arg(DunapStyleSheet::css(color)));
    return label;
}

QLabel* textLabel(const QString& text, qreal size, const QColor& color, QWidget* parent,
                  int weight = QFont::Normal) {
    auto* label = new DunapLabel(text, parent);
    label->setFont(DunapFonts::text(size, weight));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                             .arg(DunapStyleSheet::css(color)));
    return label;
}
}  // namespace

// --- PanZoomView ---

PanZoomView::PanZoomView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("lightbox_picture"));
    setCursor(Qt::OpenHandCursor);
}

void PanZoomView::setImage(const QImage& image) {
    _image = image;
    _zoom = 1.0;
    _offset = {};
    update();
}

QRectF PanZoomView::_pictureRect() const {
    if (_image.isNull() || width() <= 0 || height() <= 0) return {};
    // Scale that fits the whole image inside the widget, then multiplied by the zoom. Example: a
    // 400×300 view and an 800×400 image give fit = min(0.5, 0.75) = 0.5, so 400×200 at zoom 1.
    const qreal fit = std::min(qreal(width()) / _image.width(), qreal(height()) / _image.height());
    const QSizeF size = QSizeF(_image.size()) * fit * _zoom;
    // The offset moves the picture's centre away from the view's centre.
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + _offset;
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

void PanZoomView::paintEvent(QPaintEvent*) {
    if (_image.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target = _pictureRect();
    QPainterPath clip;
    clip.addRoundedRect(target, 12, 12);
    p.setClipPath(clip);
    p.drawImage(target, _image);
}

void PanZoomView::wheelEvent(QWheelEvent* event) {
    // The event is accepted even when nothing changes, so the wheel never passes through to what
    // lies behind the dialog.
    event->accept();
    if (_image.isNull() || event->angleDelta().y() == 0) return;
    const qreal steps = event->angleDelta().y() / 120.0;
    // Each 120 units of wheel angle is one step of ×1.25. Fractional deltas give fractional steps.
    const qreal next = std::clamp(_zoom * std::pow(1.25, steps), minZoom, maxZoom);
    if (next == _zoom) return;
    // The point under the pointer stays where it is.
    const QPointF centre = QPointF(width() / 2.0, height() / 2.0);
    const QPointF pointer = event->position();
    const qreal ratio = next / _zoom;
    // Let c be the pointer relative to the view centre. The image point under it lies at c −
    // offset from the picture's centre, and after scaling it lies at (c − offset) × ratio. Solving
    // offset' + (c − offset) × ratio = c gives this line. Example: zooming from 1 to 1.25 with the
    // pointer 100 px right of centre and offset 0 gives offset = 100 − 125 = −25.
    _offset = pointer - centre - (pointer - centre - _offset) * ratio;
    _zoom = next;
    // At the smallest zoom the picture returns to the centre.
    if (_zoom == minZoom) _offset = {};
    update();
}

void PanZoomView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // A drag exists only while _dragFrom holds a point. Each move adds the distance travelled
    // since the previous move.
    _dragFrom = event->position();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void PanZoomView::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragFrom) return QWidget::mouseMoveEvent(event);
    _offset += event->position() - *_dragFrom;
    _dragFrom = event->position();
    update();
    event->accept();
}

void PanZoomView::mouseReleaseEvent(QMouseEvent* event) {
    if (!_dragFrom) return QWidget::mouseReleaseEvent(event);
    _dragFrom.reset();
    setCursor(Qt::OpenHandCursor);
    event->accept();
}

// --- ImageLightbox ---

ImageLightbox::ImageLightbox(std::shared_ptr<AttachmentServices> services,
                             QPointer<QWidget> attachment, QString url, QString fileId,
                             QString fileName, qint64 size, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog),
      _services(std::move(services)),
      _attachment(std::move(attachment)),
      _url(std::move(url)),
      _fileId(std::move(fileId)),
      _fileName(std::move(fileName)) {
    setObjectName(QStringLiteral("image_lightbox"));
    setAttribute(Qt::WA_TranslucentBackground);
    // The dialog deletes itself when closed, so the pointer returned by _showImageLightbox must
    // not be kept past that.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    _picture = new PanZoomView(this);
    _spinner = new DunapSpinner(36, 3, this);
    _spinner->setColor(DunapColors::accent());
    _broken = glyphLabel(AttachmentIcons::brokenImage, 48, DunapColors::textMuted(), this);
    _broken->setObjectName(QStringLiteral("lightbox_broken"));
    // Shown only when loading fails.
    _broken->hide();

    auto* bar = new QFrame(this);
    _bar = bar;
    bar->setObjectName(QStringLiteral("lightbox_bar"));
    bar->setStyleSheet(QStringLiteral(
        "QFrame#lightbox_bar { background: rgba(0, 0, 0, 191); border-radius: 10px; }"));
    auto* row = new QHBoxLayout(bar);
    setStartEndMargins(bar, row, 14, 8, 8, 8);
    row->setSpacing(6);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    QLabel* name = textLabel(_fileName, 14, DunapColors::textPrimary(), bar, QFont::DemiBold);
    name->setObjectName(QStringLiteral("lightbox_name"));
    name->setMinimumWidth(40);
    // An ignored horizontal policy means a long name never widens the bar; resizeEvent cuts it to
    // the room there is instead.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setText(_fileName);
    texts->addWidget(name);
    QLabel* sizeText =
        textLabel(FileHelper::formatBytes(size), 11.5, DunapColors::textMuted(), bar);
    sizeText->setObjectName(QStringLiteral("lightbox_size"));
    texts->addWidget(sizeText);
    row->addLayout(texts, 1);
    auto* save =
        new DunapHoverIconButton(AttachmentIcons::download, QStringLiteral("Save"), bar, 36, 22);
    save->setObjectName(QStringLiteral("lightbox_save"));
    connect(save, &QAbstractButton::clicked, this, [this] { _save(); });
    row->addWidget(save);
    auto* closeButton =
        new DunapHoverIconButton(AttachmentIcons::close, QStringLiteral("Close"), bar, 36, 22);
    closeButton->setObjectName(QStringLiteral("lightbox_close"));
    connect(closeButton, &QAbstractButton::clicked, this, &QDialog::reject);
    row->addWidget(closeButton);

    // Sized to the window before loading starts, so the spinner appears in place.
    _fitToWindow();
    _load();
}

ImageLightbox::~ImageLightbox() {
    // The barrier lives in the parent window, not in the dialog, so it is not deleted with the
    // dialog. hideEvent normally clears it first.
    if (_barrier) _barrier->deleteLater();
}

QCoro::Task<void> ImageLightbox::_load() {
    QPointer<ImageLightbox> self(this);
    std::optional<QImage> image;
    // Without a fetcher, image stays empty and the dialog shows the broken view.
    if (_services->images.fetcher) image = co_await _services->images.fetcher->fetch(_url, _fileId);
    // The dialog may have been closed and deleted during the fetch.
    if (!self) co_return;
    _spinner->hide();
    if (image && !image->isNull()) {
        _view = View::picture;
        _picture->setImage(*image);
    } else {
        _view = View::failed;
        _broken->show();
    }
}

void ImageLightbox::_save() {
    // Without a download service the save button does nothing.
    if (!_services->download) return;
    // The attachment's own view asks, so the notice stands by the message, not the dialog.
    _services->download(_attachment, _fileId, _fileName, true);
}

void ImageLightbox::_fitToWindow() {
    // The dialog covers the host's top-level window in screen coordinates. Without a parent it
    // falls back to 800×600.
    QWidget* host = parentWidget() ? parentWidget()->window() : nullptr;
    if (!host) {
        resize(800, 600);
        return;
    }
    // The whole window: nothing of the screen behind stands around the picture.
    setGeometry(QRect(host->mapToGlobal(QPoint(0, 0)), host->size()));
}

void ImageLightbox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 235));
}

void ImageLightbox::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // Example: if the inset area is 600 wide, the name is cut to 460 pixels. It is never cut below
    // 40 pixels.
    const QRect all = rect().adjusted(insetX, insetY, -insetX, -insetY);
    _bar->setGeometry(all.left(), all.top(), all.width(), _bar->sizeHint().height());
    // The picture takes the rest of the inset area, 8 pixels below the bar. The spinner and broken
    // glyph are centred on the picture's area.
    _picture->setGeometry(all.adjusted(0, _bar->height() + 8, 0, 0));
    _spinner->move(_picture->geometry().center() -
                   QPoint(_spinner->width(), _spinner->height()) / 2);
    _broken->setGeometry(_picture->geometry());
    if (auto* name = _bar->findChild<QLabel*>(QStringLiteral("lightbox_name")))
        name->setText(name->fontMetrics().elidedText(_fileName, Qt::ElideRight,
                                                     std::max(40, all.width() - 140)));
}

void ImageLightbox::showEvent(QShowEvent* event) {
    // The barrier is made at most once per show and goes over the parent window. A press on it
    // rejects the dialog just like the close button.
    if (parentWidget() && !_barrier) {
        _barrier = new DunapModalBarrier(parentWidget()->window());
        connect(_barrier, &DunapModalBarrier::pressed, this, &QDialog::reject);
        _barrier->show();
        _barrier->raise();
    }
    // Fitted again on each show because the host window may have moved or been resized since
    // construction.
    _fitToWindow();
    QDialog::showEvent(event);
}

void ImageLightbox::hideEvent(QHideEvent* event) {
    if (_barrier) _barrier->deleteLater();
    // Nulled so the next show makes a fresh barrier and the destructor does not delete it a second
    // time.
    _barrier = nullptr;
    QDialog::hideEvent(event);
}

void ImageLightbox::mousePressEvent(QMouseEvent* event) {
    // A press on the clear area around the picture and the bar closes, like one on the barrier.
    const QWidget* hit = childAt(event->position().toPoint());
    // No child under the press means the dimmed backdrop. The broken glyph also closes because it
    // fills the picture's area. Presses on the bar or the picture go on to the base class.
    if (!hit || hit == _broken) {
        event->accept();
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

// --- ChatImageAttachment ---

ChatImageAttachment::ChatImageAttachment(ChatAttachmentDto attachment,
                                         std::shared_ptr<AttachmentServices> services,
                                         QWidget* parent)
    : QWidget(parent), _attachment(std::move(attachment)), _services(std::move(services)) {
    setObjectName(QStringLiteral("message_attachment"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Fixed height with height-for-width, so the row's layout asks heightForWidth at each width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (_services->settings)
        connect(_services->settings, &SettingsProvider::changed, this, [this] {
            // Rebuilt only when the picture-or-placeholder choice flips, not on every settings
            // change.
            if (_shouldShowPicture() != _showsPicture) _build();
        });
    _build();
}

bool ChatImageAttachment::_shouldShowPicture() const {
    // Without settings the picture always shows. After a tap, _loadRequested stays set, so the
    // picture stays even if the setting is later turned off.
    if (!_services->settings) return true;
    return _loadRequested || _services->settings->shouldAutoDownload(ChatAttachmentKind::image);
}

void ChatImageAttachment::_build() {
    if (_content) {
        // Hidden at once because deleteLater removes it only once control returns to the event
        // loop.
        _content->hide();
        _content->deleteLater();
    }
    _showsPicture = _shouldShowPicture();
    // Cleared because only _buildPicture sets a badge, and the old one is deleted with the old
    // content.
    _zoomBadge = nullptr;
    _content =
        _showsPicture ? _buildPicture() : _buildTapToLoadPlaceholder(*_services->localizations);
    _content->show();
    _naturalSizeChanged();
}

void ChatImageAttachment::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A picture built while the attachment was hidden gets its source only on the first show, so
    // hidden rows fetch nothing.
    if (DunapImage* image = _waitingPicture) {
        _waitingPicture = nullptr;
        image->setSource(_attachment.fileId);
    }
}

// Scales down only, keeping the aspect ratio with integer division. Example: 400×300 at width 200
// gives 200×150. Something already narrow enough, or an empty size, comes back unchanged.
QSize ChatImageAttachment::fittedTo(QSize natural, int width) {
    if (natural.width() <= width || natural.isEmpty()) return natural;
    const int w = qMax(1, width);
    return QSize(w, qMax(1, natural.height() * w / natural.width()));
}

QSize ChatImageAttachment::_contentSize(int width) const {
    // The placeholder's texts wrap: it only gets narrower.
    if (!_showsPicture) return QSize(qMin(_natural.width(), qMax(1, width)), _natural.height());
    return fittedTo(_natural, width);
}

QSize ChatImageAttachment::sizeHint() const {
    return _natural;
}

QSize ChatImageAttachment::minimumSizeHint() const {
    // Width 1 gives the smallest content. A 400×300 picture there becomes 1×1, because 300 × 1 /
    // 400 is 0 and is raised to 1.
    return _contentSize(1);
}

int ChatImageAttachment::heightForWidth(int width) const {
    return _contentSize(width).height();
}

void ChatImageAttachment::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _placeContent();
}

void ChatImageAttachment::_placeContent() {
    if (!_content) return;
    const QSize size = _contentSize(width());
    // Content sits at the start edge: the left, or the right edge under right-to-left.
    const int x = layoutDirection() == Qt::RightToLeft ? width() - size.width() : 0;
    _content->setGeometry(QRect(QPoint(x, 0), size));
    // Bottom-right in both writing directions: it marks the picture, not the text.
    if (_zoomBadge) {
        // The badge is a child of the frame, so these are frame coordinates: 6 pixels in from the
        // frame's bottom-right corner.
        _zoomBadge->move(size.width() - _zoomBadge->width() - 6,
                         size.height() - _zoomBadge->height() - 6);
        _zoomBadge->raise();
    }
}

void ChatImageAttachment::_naturalSizeChanged() {
    // The placeholder always measures 260×160. The picture keeps the _natural value set by
    // _buildPicture or by its fit callback.
    _natural = _showsPicture ? _natural : QSize(260, 160);
    // Tells the parent layout to ask for the size and height again.
    updateGeometry();
    // Placed by hand rather than by a layout, it takes its own size.
    if (!parentWidget() || !parentWidget()->layout()) resize(sizeHint());
    _placeContent();
}

QWidget* ChatImageAttachment::_buildTapToLoadPlaceholder(AppLocalizations& l10n) {
    auto* box = new TapFrame(this);
    box->setObjectName(QStringLiteral("image_placeholder"));
    box->setStyleSheet(QStringLiteral("QFrame#image_placeholder { background: %1;"
                                      " border: 1px solid %2; border-radius: 12px; }")
                           .arg(DunapStyleSheet::css(DunapColors::drawer()),
                                DunapStyleSheet::css(DunapColors::hairline())));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(6);
    column->addStretch(1);
    QLabel* badge = glyphLabel(AttachmentIcons::arrowDownward, 24, DunapColors::accent(), box);
    badge->setFixedSize(44, 44);
    // Appended to the helper's style so the colour rule is kept.
    badge->setStyleSheet(badge->styleSheet() +
                         QStringLiteral("QLabel { background: rgba(102, 227, 205, 36);"
                                        " border-radius: 22px; }"));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    QLabel* text =
        textLabel(l10n.t(QStringLiteral("chat.tapToLoad")), 13, DunapColors::textPrimary(), box);
    text->setObjectName(QStringLiteral("image_placeholder_text"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    QLabel* size =
        textLabel(FileHelper::formatBytes(_attachment.size), 11.5, DunapColors::textMuted(), box);
    size->setObjectName(QStringLiteral("image_placeholder_size"));
    size->setAlignment(Qt::AlignCenter);
    column->addWidget(size);
    column->addStretch(1);
    // Tapping deletes this box through _build, but deleteLater keeps it alive until the callback
    // has returned.
    box->onTap = [this] {
        _loadRequested = true;
        _build();
    };
    return box;
}

QSize ChatImageAttachment::frameSizeFor(QSize picture) {
    // A picture whose size is not yet known gets the maximum frame shrunk by 60 pixels in each
    // direction.
    if (picture.isEmpty()) return QSize(maxPictureWidth - 60, maxPictureHeight - 60);
    const QSize most(maxPictureWidth, maxPictureHeight);
    QSize size = picture.width() > most.width() || picture.height() > most.height()
                     ? picture.scaled(most, Qt::KeepAspectRatio)
                     : picture;
    // A very thin or tiny picture still gets a frame one can see and tap; the picture covers it.
    return size.expandedTo(QSize(64, 64)).boundedTo(most);
}

QWidget* ChatImageAttachment::_buildPicture() {
    auto* frame = new TapFrame(this);
    frame->setObjectName(QStringLiteral("image_frame"));
    // The frame starts at the unknown-size size until the picture reports its own.
    _natural = frameSizeFor({});
    frame->setStyleSheet(QStringLiteral("QFrame#image_frame { background: %1;"
                                        " border: 1px solid %2; border-radius: 12px; }")
                             .arg(DunapStyleSheet::css(DunapColors::drawer()),
                                  DunapStyleSheet::css(DunapColors::hairline())));
    auto* shadow = new QGraphicsDropShadowEffect(frame);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 90));
    frame->setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(1, 1, 1, 1);
    auto* image = new DunapImage(frame, _services->images);
    image->setObjectName(QStringLiteral("image_picture"));
    image->setBorderRadius(11);
    // When the attachment is hidden, the source is set later by showEvent instead of here.
    if (isVisible())
        image->setSource(_attachment.fileId);
    else
        _waitingPicture = image;
    // Lets taps pass through the picture to the frame, which opens the lightbox.
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(image);
    QLabel* badge = glyphLabel(AttachmentIcons::zoomIn, 16, DunapColors::textPrimary(), frame);
    badge->setObjectName(QStringLiteral("image_zoom_badge"));
    badge->setFixedSize(26, 26);
    badge->setStyleSheet(
        badge->styleSheet() +
        QStringLiteral("QLabel { background: rgba(0, 0, 0, 150); border-radius: 13px; }"));
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    _zoomBadge = badge;
    // The frame takes the picture's own shape once it is known (the row measures again).
    auto fit = [this, image] {
        _natural = frameSizeFor(image->pictureSize());
        _naturalSizeChanged();
    };
    // The frame is the connection's context, so the connection ends when a rebuild deletes the
    // frame.
    connect(image, &DunapImage::pictureLoaded, frame, fit);
    // A picture from the cache may have come already.
    if (!image->pictureSize().isEmpty()) fit();
    frame->onTap = [this] {
        _openLightbox();
    };
    return frame;
}

QCoro::Task<void> ChatImageAttachment::_openLightbox() {
    QPointer<ChatImageAttachment> self(this);
    const ChatAttachmentDto attachment = _attachment;
    // Copied before the await so the URL request can still run if the attachment is destroyed.
    // self is checked only after the result arrives.
    auto services = _services;
    const std::optional<QString> url = co_await services->resolveUrl(attachment.fileId);
    // A missing or empty URL opens nothing.
    if (!url || url->isEmpty() || !self) co_return;
    _showImageLightbox(*url, attachment.fileId, attachment.fileName, attachment.size);
}

ImageLightbox* ChatImageAttachment::_showImageLightbox(const QString& url, const QString& fileId,
                                                       const QString& fileName, qint64 size) {
    // The dialog's parent is the top-level window, so it covers the whole window. The attachment
    // itself is passed as the widget for save requests.
    auto* lightbox = new ImageLightbox(_services, this, url, fileId, fileName, size, window());
    lightbox->open();
    emit lightboxOpened(lightbox);
    return lightbox;
}

/*
 * Shows a picture that covers its box, taken from a source string that is either used directly as
 * a storage address or resolved to a URL through the services' resolver, then fetched through the
 * services' fetcher. The constructor and setSource start _resolve, which takes a new generation
 * number; _loadPicture follows it, and both drop their result if the widget is gone or a newer
 * generation has started. view() derives placeholder, picture or error from the loading flags and
 * the picture. _refreshViews places the custom views, mask and default spinner to match, and
 * paintEvent draws the picture or the default background and error glyph.
 */
#include "core/widgets/dunap_image.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QtMath>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/utils/async.h"
#include "core/widgets/avatar_picture_cache.h"
#include "core/widgets/dunap_spinner.h"

DunapImage::DunapImage(QWidget* parent, ImageServices services)
    : QWidget(parent), _services(services), _spinner(new DunapSpinner(20, 2, this)) {
    setObjectName(QStringLiteral("dunap_image"));
    _spinner->hide();
    // Resolves once even with no source set; _resolve then finds none and settles on the error
    // view.
    startDetached(_resolve());
}

QSize DunapImage::sizeHint() const {
    // Without a fixed box the hint is 48 by 48; a width of 47.6 gives 48.
    return QSize(qRound(_width.value_or(48)), qRound(_height.value_or(48)));
}

void DunapImage::setSource(const std::optional<QString>& fileId,
                           const std::optional<QString>& url) {
    // The same source again starts nothing, so a download under way and the used retry are kept.
    if (fileId == _fileId && url == _url) return;
    _fileId = fileId;
    _url = url;
    // Each new source gets one retry of its own.
    _hasRetried = false;
    startDetached(_resolve());
}

void DunapImage::setBoxSize(std::optional<qreal> width, std::optional<qreal> height) {
    _width = width;
    _height = height;
    // Only the sides given are fixed; an absent side keeps its current minimum and maximum.
    if (width) setFixedWidth(qRound(*width));
    if (height) setFixedHeight(qRound(*height));
    updateGeometry();
}

void DunapImage::setBorderRadius(std::optional<qreal> radius) {
    _borderRadius = radius;
    _refreshViews();
}

void DunapImage::setPlaceholder(QWidget* placeholder) {
    // The old view is deleted only when it differs, so passing the same widget again keeps it.
    if (_placeholder && _placeholder != placeholder) _placeholder->deleteLater();
    _placeholder = placeholder;
    if (placeholder) placeholder->setParent(this);
    _refreshViews();
}

void DunapImage::setErrorView(QWidget* errorView) {
    if (_errorView && _errorView != errorView) _errorView->deleteLater();
    _errorView = errorView;
    if (errorView) errorView->setParent(this);
    _refreshViews();
}

DunapImage::View DunapImage::view() const {
    // Both resolving and downloading count as placeholder, so a finished download with no picture
    // falls through to error.
    if (_isLoading || _downloading) return View::placeholder;
    if (!_picture.isNull()) return View::picture;
    return View::error;
}

QCoro::Task<void> DunapImage::_resolve(bool forceRefresh) {
    // A run resuming after an await compares this number with _generation and stops if a newer
    // _resolve has begun.
    const quint64 generation = ++_generation;
    const std::optional<QString> source = _url ? _url : _fileId;
    _picture = QImage();
    _shown = QImage();
    _downloadFailed = false;
    _downloading = false;
    // An absent or whitespace-only source clears the address and shows the error view, with
    // downloadFailed false.
    if (!source || source->trimmed().isEmpty()) {
        _resolvedUrl.reset();
        _cacheKey.reset();
        _isLoading = false;
        _refreshViews();
        co_return;
    }
    // A direct storage address skips the resolver and has no cache key.
    if (ImageRules::isDirectStorageAddress(*source)) {
        _resolvedUrl = source->trimmed();
        _cacheKey.reset();
        _isLoading = false;
        co_await _loadPicture();
        co_return;
    }
    if (!_services.resolver) co_return;
    _isLoading = true;
    _refreshViews();
    FileUrlResolver* resolver = _services.resolver;
    // Only the retry forces this, so the resolver's entry for the source is dropped before asking
    // again.
    if (forceRefresh) resolver->invalidate(*source);
    const std::optional<QString> key = resolver->extractFileId(*source);
    QPointer<DunapImage> self(this);
    std::optional<QString> url = co_await resolver->resolveUrl(*source);
    // The QPointer is checked first, so members of a destroyed widget are never read after the
    // await.
    if (!self || generation != _generation) co_return;
    _cacheKey = key;
    _resolvedUrl = url;
    _isLoading = false;
    co_await _loadPicture();
}

QCoro::Task<void> DunapImage::_loadPicture() {
    // Takes the current generation without advancing it, so a later _resolve makes this download
    // stale.
    const quint64 generation = _generation;
    if (!_resolvedUrl || _resolvedUrl->isEmpty() || !_services.fetcher) {
        _refreshViews();
        co_return;
    }
    _downloading = true;
    _refreshViews();
    QPointer<DunapImage> self(this);
    std::optional<QImage> image = co_await _services.fetcher->fetch(*_resolvedUrl, _cacheKey);
    if (!self || generation != _generation) co_return;
    _downloading = false;
    // A missing or null image picks the broken-image glyph and asks for the one retry.
    if (!image || image->isNull()) {
        _downloadFailed = true;
        _refreshViews();
        _retryOnError();
        co_return;
    }
    _picture = *image;
    // Drops the scaled copy so paintEvent scales the new picture.
    _shown = QImage();
    _refreshViews();
    emit pictureLoaded();
}

void DunapImage::_retryOnError() {
    // At most one retry per source, and none while a resolution is pending.
    if (_hasRetried || _isLoading) return;
    _hasRetried = true;
    // Deferred to the event loop with this as context, so it runs after the failing coroutine
    // returns and not at all if the widget is gone; _resolve leaves _hasRetried set, so a second
    // failure stays on the error view.
    QTimer::singleShot(0, this, [this] { startDetached(_resolve(true)); });
}

QPainterPath DunapImage::_clipPath() const {
    QPainterPath path;
    if (_borderRadius)
        path.addRoundedRect(QRectF(rect()), *_borderRadius, *_borderRadius);
    else
        path.addRect(QRectF(rect()));
    return path;
}

void DunapImage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _refreshViews();
}

void DunapImage::_refreshViews() {
    const View shown = view();
    // Custom views get the same rounded outline as a mask; without a radius their mask is cleared.
    const QRegion mask =
        _borderRadius ? QRegion(_clipPath().toFillPolygon().toPolygon()) : QRegion();
    auto place = [&](QWidget* w, bool visible) {
        if (!w) return;
        w->setGeometry(rect());
        if (_borderRadius)
            w->setMask(mask);
        else
            w->clearMask();
        w->setVisible(visible);
        if (visible) w->raise();
    };
    place(_placeholder, shown == View::placeholder);
    place(_errorView, shown == View::error);
    // The default spinner shows only for the placeholder state with no custom placeholder.
    const bool defaultSpinner = shown == View::placeholder && !_placeholder;
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
    _spinner->setVisible(defaultSpinner);
    update();
}

void DunapImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipPath(_clipPath());
    const View shown = view();
    if (shown == View::picture) {
        // Covering the box, scaled once, not at every paint.
        const qreal dpr = devicePixelRatioF();
        // Device pixels: a 48 by 48 box at ratio 1.5 gives 72 by 72, and _shown is rebuilt only
        // when this size changes.
        const QSize pixels(qCeil(width() * dpr), qCeil(height() * dpr));
        if (_shown.size() != pixels) _shown = AvatarPictureCache::covering(_picture, pixels);
        p.drawImage(QRectF(rect()), _shown);
        return;
    }
    // Custom views paint themselves; nothing is drawn beneath them.
    if ((shown == View::placeholder && _placeholder) || (shown == View::error && _errorView))
        return;
    p.fillRect(rect(), DunapColors::card());
    if (shown == View::error) {
        // A third of the smaller side, kept within 14 to 48: a 48 by 48 box gives 16, 30 by 30
        // gives 14, 200 by 300 gives 48.
        const int glyphSize = qBound(14, qMin(width(), height()) / 3, 48);
        p.setFont(DunapFonts::icons(glyphSize));
        p.setPen(DunapColors::textMuted());
        p.drawText(rect(), Qt::AlignCenter,
                   DunapFonts::glyph(_downloadFailed ? DunapFonts::Icon::brokenImage
                                                     : DunapFonts::Icon::imageNotSupported));
    }
}

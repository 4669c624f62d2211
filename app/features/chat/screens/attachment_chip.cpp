/*
 * Shows one pending attachment as a rounded card with a thumbnail, an elided name, the size and a
 * close button. The thumbnail starts as a tinted icon tile. For an image with bytes, a coroutine
 * decodes and rounds the picture on the decoder's pool, swaps it into the row and emits
 * thumbnailFinished. thumbnailPending is true while that work runs, whether or not the decode
 * succeeds. The close button hands the chip's id to onRemove.
 */
#include "features/chat/screens/attachment_chip.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/async.h"
#include "core/utils/file_helper.h"
#include "core/utils/outside_text.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_plain_text.h"
#include "core/widgets/picture_decoder.h"
#include "core/widgets/start_end_margins.h"
#include "features/chat/screens/chat_ui_helpers.h"

namespace {
constexpr int pictureSize = 36;
constexpr int tileSize = 34;

// The picture cropped to fill a rounded square of `side` pixels; none when the bytes do not
// decode within the bounds or are SVG (the SVG reader opens the files and addresses the
// picture names, and the chip has no sanitised copy to draw). Runs off the UI thread.
std::optional<QImage> roundedThumbnail(const QByteArray& bytes, int side, qreal dpr) {
    {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        // The reader only detects the format here; SVG data is turned away before any decoding
        // starts.
        if (QImageReader(&buffer).format().toLower().startsWith("svg")) return std::nullopt;
    }
    const std::optional<QImage> image = PictureDecoder::decodeCovering(bytes, side);
    // A failed decode returns nothing, so the chip keeps its tile.
    if (!image) return std::nullopt;
    // side is in device pixels, e.g. 36 at a ratio of 2 gives 72, and the corner radius scales
    // with it, 6 becoming 12.
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), 6 * dpr, 6 * dpr);
    p.setClipPath(clip);
    p.drawImage(QRect(0, 0, side, side), *image);
    p.end();
    // Tagging the ratio makes the image draw at its logical size of 36.
    out.setDevicePixelRatio(dpr);
    return out;
}

QLabel* fileTile(const QString& name, QWidget* parent) {
    // Accent and icon follow the file name. The background is the accent at 15 % opacity, written
    // as rgba with alpha on the 0–255 scale.
    const QColor accent = ChatUiHelpers::getFileAccentColor(name);
    QColor tint = accent;
    tint.setAlphaF(0.15);
    auto* tile = new DunapLabel(DunapFonts::glyph(ChatUiHelpers::getFileIcon(name)), parent);
    tile->setObjectName(QStringLiteral("attachment_chip_tile"));
    tile->setFixedSize(tileSize, tileSize);
    tile->setAlignment(Qt::AlignCenter);
    tile->setFont(DunapFonts::icons(18));
    tile->setStyleSheet(QStringLiteral("color: %1; background: rgba(%2, %3, %4, %5); "
                                       "border-radius: 6px;")
                            .arg(accent.name())
                            .arg(tint.red())
                            .arg(tint.green())
                            .arg(tint.blue())
                            .arg(tint.alpha()));
    return tile;
}
}  // namespace

AttachmentChip::AttachmentChip(const PendingAttachment& attachment, const QString& closeToolTip,
                               std::function<void(const QString&)> onRemove, QWidget* parent)
    : QFrame(parent), _id(attachment.id) {
    setObjectName(QStringLiteral("attachment_chip"));
    auto* row = new QHBoxLayout(this);
    setStartEndMargins(this, row, 6, 4, 4, 4);
    row->setSpacing(8);

    _row = row;
    _thumb = fileTile(attachment.name, this);
    row->addWidget(_thumb);
    // Only image MIME types with bytes start thumbnail work; others keep the tile, and
    // thumbnailPending stays false.
    if (attachment.mimeType.startsWith(QLatin1String("image/")) && !attachment.bytes.isEmpty()) {
        _pending = true;
        // Started detached, so nothing holds the task, and _makeThumbnail must check on resuming
        // that the chip still exists.
        startDetached(_makeThumbnail(attachment.bytes));
    }

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->setContentsMargins(0, 0, 0, 0);
    auto* name = new DunapLabel(this);
    name->setObjectName(QStringLiteral("attachment_chip_name"));
    name->setFont(DunapFonts::text(12, QFont::DemiBold));
    name->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textPrimary())));
    const QString shownName = OutsideText::shown(attachment.name);
    // The shown name is elided to nameWidth (140) pixels; the tooltip keeps it whole.
    name->setOutsideText(
        QFontMetrics(name->font()).elidedText(shownName, Qt::ElideRight, nameWidth));
    DunapPlainText::setToolTip(name, shownName);
    name->setMaximumWidth(nameWidth);
    auto* size = new DunapLabel(FileHelper::formatBytes(attachment.size), this);
    size->setObjectName(QStringLiteral("attachment_chip_size"));
    size->setFont(DunapFonts::text(11));
    size->setStyleSheet(
        QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textMuted())));
    texts->addWidget(name);
    texts->addWidget(size);
    row->addLayout(texts);

    auto* close = new DunapHoverIconButton(DunapFonts::Icon::close, closeToolTip, this, 24, 16);
    close->setObjectName(QStringLiteral("attachment_chip_close"));
    _close = close;
    // The id is copied into the lambda so the callback gets it by value.
    const QString id = _id;
    connect(close, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove), id] {
        if (onRemove) onRemove(id);
    });
    row->addWidget(close);
    setFixedHeight(48);
}

void AttachmentChip::setCloseToolTip(const QString& toolTip) {
    _close->setToolTip(toolTip);
}

QCoro::Task<void> AttachmentChip::_makeThumbnail(QByteArray bytes) {
    // This guard is how the coroutine learns the chip was deleted while the decode ran.
    QPointer<AttachmentChip> self(this);
    const qreal dpr = devicePixelRatioF();
    const int side = qRound(pictureSize * dpr);
    const std::optional<QImage> made =
        co_await QtConcurrent::run(&PictureDecoder::pool(), roundedThumbnail, bytes, side, dpr);
    // If the chip is gone, no state changes and no signal is sent.
    if (!self) co_return;
    _pending = false;
    if (made) {
        auto* label = new DunapLabel(this);
        label->setObjectName(QStringLiteral("attachment_chip_picture"));
        label->setFixedSize(pictureSize, pictureSize);
        label->setPixmap(QPixmap::fromImage(*made));
        // replaceWidget hands back the layout item that held the tile, and that item is deleted;
        // the tile widget itself goes through deleteLater.
        delete _row->replaceWidget(_thumb, label);
        _thumb->deleteLater();
        _thumb = label;
        _picture = true;
    }
    // Emitted after each finished attempt, picture or not, as long as the chip exists.
    emit thumbnailFinished();
}

void AttachmentChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(DunapColors::hairline(), 1));
    p.setBrush(DunapColors::card());
    // The half-pixel inset keeps the 1 px border on whole pixels.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

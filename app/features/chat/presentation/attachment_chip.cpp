/*
 * Builds the composer's removable chip for one pending attachment. It shows a cropped picture for
 * raster images that decode, or else a tinted file-type tile, then the elided name, the formatted
 * size and a close button. The close button reports the attachment's id through the given
 * callback. paintEvent draws the rounded card behind the child widgets.
 */
#include "features/chat/presentation/attachment_chip.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/theme/dunap_colors.h"
#include "core/theme/dunap_fonts.h"
#include "core/theme/dunap_style_sheet.h"
#include "core/utils/file_helper.h"
#include "core/widgets/dunap_hover_icon_button.h"
#include "core/widgets/dunap_label.h"
#include "core/widgets/dunap_plain_text.h"
#include "features/chat/presentation/chat_ui_helpers.h"

namespace {
// Logical pixels; thumbnail multiplies this by the device pixel ratio, so the picture stays sharp
// on high-density screens.
constexpr int pictureSize = 36;
constexpr int tileSize = 34;

// The picture cropped to fill a rounded square; a null pixmap when the bytes do not decode or
// are SVG (the SVG reader opens the files and addresses the picture names, and the chip has
// no sanitised copy to draw).
QPixmap thumbnail(const QByteArray& bytes, qreal dpr) {
    // QImageReader reads from memory through this buffer, so no file on disk is touched.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // format() decides from the data before anything is decoded, so an SVG is refused before the
    // SVG reader can run.
    if (reader.format().toLower().startsWith("svg")) return {};
    QImage image = reader.read();
    if (image.isNull()) return {};
    const int side = qRound(pictureSize * dpr);
    // Example: a 200×100 image at ratio 2 gives a side of 72. Expanding scales it to 144×72, and
    // the copy below starts at x 36, y 0, taking the centre square.
    image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    image = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // The radius scales with the ratio, so the corners stay 6 logical pixels.
    clip.addRoundedRect(QRectF(0, 0, side, side), 6 * dpr, 6 * dpr);
    p.setClipPath(clip);
    p.drawImage(0, 0, image);
    p.end();
    // With the ratio set, the 72-pixel map from the example lays out as 36 logical pixels.
    out.setDevicePixelRatio(dpr);
    return out;
}

QLabel* fileTile(const QString& name, QWidget* parent) {
    const QColor accent = ChatUiHelpers::getFileAccentColor(name);
    QColor tint = accent;
    // setAlphaF(0.15) leaves alpha() at 38 on the 0–255 scale, the value written into rgba()
    // below.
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
    row->setContentsMargins(6, 4, 4, 4);
    row->setSpacing(8);

    QWidget* thumb = nullptr;
    // Only an image MIME type with bytes tries for a picture. A failed decode or an SVG still
    // falls back to the file tile below.
    if (attachment.mimeType.startsWith(QLatin1String("image/")) && !attachment.bytes.isEmpty()) {
        const QPixmap picture = thumbnail(attachment.bytes, devicePixelRatioF());
        if (!picture.isNull()) {
            auto* label = new DunapLabel(this);
            label->setObjectName(QStringLiteral("attachment_chip_picture"));
            label->setFixedSize(pictureSize, pictureSize);
            label->setPixmap(picture);
            thumb = label;
            // Set only when a decoded picture, not a tile, is shown.
            _picture = true;
        }
    }
    if (!thumb) thumb = fileTile(attachment.name, this);
    row->addWidget(thumb);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->setContentsMargins(0, 0, 0, 0);
    auto* name = new DunapLabel(this);
    name->setObjectName(QStringLiteral("attachment_chip_name"));
    name->setFont(DunapFonts::text(12, QFont::DemiBold));
    name->setStyleSheet(QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textPrimary())));
    // The elision measures with the font set just above, so the font must be set first; the full
    // name stays in the tooltip.
    name->setText(QFontMetrics(name->font()).elidedText(attachment.name, Qt::ElideRight, nameWidth));
    DunapPlainText::setToolTip(name, attachment.name);
    name->setMaximumWidth(nameWidth);
    auto* size = new DunapLabel(FileHelper::formatBytes(attachment.size), this);
    size->setObjectName(QStringLiteral("attachment_chip_size"));
    size->setFont(DunapFonts::text(11));
    size->setStyleSheet(QStringLiteral("color: %1;").arg(DunapStyleSheet::css(DunapColors::textMuted())));
    texts->addWidget(name);
    texts->addWidget(size);
    row->addLayout(texts);

    auto* close = new DunapHoverIconButton(DunapFonts::Icon::close, closeToolTip, this, 24, 16);
    close->setObjectName(QStringLiteral("attachment_chip_close"));
    // The lambda captures a copy of the id, not this. Because the chip is the connection's context
    // object, the connection ends when the chip is destroyed.
    const QString id = _id;
    connect(close, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove), id] {
        // An empty callback leaves the button doing nothing when clicked.
        if (onRemove) onRemove(id);
    });
    row->addWidget(close);
    setFixedHeight(48);
}

void AttachmentChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(DunapColors::hairline(), 1));
    p.setBrush(DunapColors::card());
    // Insetting by half a pixel puts the 1-pixel hairline on pixel centres, so the widget edge
    // does not cut it.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

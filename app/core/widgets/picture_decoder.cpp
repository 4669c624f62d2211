#include "core/widgets/picture_decoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QThreadPool>
#include <functional>

#include "core/utils/svg_sanitizer.h"

namespace PictureDecoder {

namespace {

struct JpegComponent {
    int h = 1;
    int v = 1;
};

int readU16(const QByteArray& b, qsizetype at) {
    return (int(quint8(b[at])) << 8) | int(quint8(b[at + 1]));
}

// Reads the header up to the first scan and opens the reader there; `read` gets the reader
// set up for the picture's own size and decides the rest.
std::optional<QImage> decodeWith(const QByteArray& bytes,
                                 const std::function<void(QImageReader&, QSize)>& setUp) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format().toLower();
    // The SVG plugin would open the files and addresses the picture names: only a sanitised
    // copy is drawn, and compressed SVG not at all.
    QBuffer sanitised;
    if (format.startsWith("svg")) {
        if (format != "svg") return std::nullopt;
        const QString clean = sanitizeUntrustedSvg(QString::fromUtf8(bytes));
        if (clean.isEmpty()) return std::nullopt;
        sanitised.setData(clean.toUtf8());
        sanitised.open(QIODevice::ReadOnly);
        reader.setDevice(&sanitised);
        reader.setFormat("svg");
        reader.setDecideFormatFromContent(false);
    }
    // The size is read from the header before any pixel is. A GIF answers with its first
    // frame's size but draws every frame on its whole canvas.
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return std::nullopt;
    if (format == "gif" && bytes.size() >= 10)
        size = size.expandedTo(QSize(quint8(bytes[6]) | (quint8(bytes[7]) << 8),
                                     quint8(bytes[8]) | (quint8(bytes[9]) << 8)));
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > maxSourcePixels) return std::nullopt;
    const QByteArray decoded = reader.format().toLower();
    bool scalesWhileReading = decoded == "svg";
    if (decoded == "jpeg" || decoded == "jpg") {
        // A baseline JPEG is read row by row at the asked size; a progressive one keeps all
        // its coefficients (about 0.9 GB for 16000 x 16000), whatever it is asked.
        const qint64 whole = jpegWholePictureBytes(bytes);
        if (whole > maxWholeDecodeBytes) return std::nullopt;
        scalesWhileReading = whole == 0;
    }
    // The others (PNG, GIF, ...) decode the whole picture first, whatever they are asked.
    if (pixels > maxFullDecodePixels && !scalesWhileReading) return std::nullopt;
    setUp(reader, size);
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

}  // namespace

QThreadPool& pool() {
    static QThreadPool threads;
    static const bool limited = [] {
        threads.setMaxThreadCount(2);
        return true;
    }();
    Q_UNUSED(limited);
    return threads;
}

qint64 jpegWholePictureBytes(const QByteArray& bytes) {
    const qsizetype n = bytes.size();
    if (n < 4 || quint8(bytes[0]) != 0xFF || quint8(bytes[1]) != 0xD8) return -1;
    qsizetype at = 2;
    bool progressive = false;
    int width = 0;
    int height = 0;
    QList<JpegComponent> components;
    while (at < n) {
        if (quint8(bytes[at]) != 0xFF) return -1;
        while (at < n && quint8(bytes[at]) == 0xFF) ++at;  // fill bytes
        if (at >= n) return -1;
        const int marker = quint8(bytes[at++]);
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || at + 2 > n) return -1;
        const int length = readU16(bytes, at);
        if (length < 2 || at + length > n) return -1;
        const qsizetype data = at + 2;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8) return -1;
            height = readU16(bytes, data + 1);
            width = readU16(bytes, data + 3);
            const int count = quint8(bytes[data + 5]);
            if (length < 8 + 3 * count || count == 0) return -1;
            components.clear();
            for (int i = 0; i < count; ++i) {
                const int factors = quint8(bytes[data + 6 + 3 * i + 1]);
                components.append({qMax(1, factors >> 4), qMax(1, factors & 0x0F)});
            }
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        } else if (marker == 0xDA) {
            if (components.isEmpty() || length < 3) return -1;
            const int inScan = quint8(bytes[data]);
            // One interleaved scan of every component is read row by row; anything else
            // (progressive, or components in separate scans) is buffered whole.
            if (!progressive && inScan >= components.size()) return 0;
            int hMax = 1;
            int vMax = 1;
            for (const JpegComponent& c : components) {
                hMax = qMax(hMax, c.h);
                vMax = qMax(vMax, c.v);
            }
            qint64 total = 0;
            for (const JpegComponent& c : components) {
                const qint64 w = (qint64(width) * c.h + hMax - 1) / hMax;
                const qint64 h = (qint64(height) * c.v + vMax - 1) / vMax;
                // 64 coefficients of two bytes a block of 8 x 8.
                total += ((w + 7) / 8) * ((h + 7) / 8) * 64 * 2;
            }
            return total;
        }
        at += length;
    }
    return -1;
}

std::optional<QImage> decode(const QByteArray& bytes, int maxSide) {
    std::optional<QImage> image = decodeWith(bytes, [maxSide](QImageReader& reader, QSize size) {
        if (size.width() > maxSide || size.height() > maxSide) {
            const QSize shown = size.scaled(maxSide, maxSide, Qt::KeepAspectRatio);
            reader.setScaledSize(shown.expandedTo(QSize(1, 1)));
        }
    });
    // A decoder that does not scale (or says a size other than the one it draws) is not kept
    // larger than shown.
    if (image && (image->width() > maxSide || image->height() > maxSide))
        image = image->scaled(
            image->size().scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)),
            Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::optional<QImage> decodeCovering(const QByteArray& bytes, int side) {
    if (side <= 0) return std::nullopt;
    return decodeWith(bytes, [side](QImageReader& reader, QSize size) {
        // Cropped before it is scaled: a thin picture never becomes a long strip first.
        const int square = qMin(size.width(), size.height());
        reader.setClipRect(
            QRect((size.width() - square) / 2, (size.height() - square) / 2, square, square));
        reader.setScaledSize(QSize(side, side));
    });
}

}  // namespace PictureDecoder

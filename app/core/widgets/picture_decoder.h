#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <optional>

class QThreadPool;

// Decodes pictures that come from outside (other users, a picked file) within a bound of
// memory, whatever the format: the header is read first, and a picture whose decoder would
// hold the whole picture while it reads is refused when that is too large. Safe on any thread.
namespace PictureDecoder {

// A decoder that cannot scale while it reads (all but baseline JPEG and SVG) holds the whole
// picture first: refused above this many pixels (about 96 MiB of pixels). No picture at all
// above the second.
constexpr qint64 maxFullDecodePixels = 24LL * 1024 * 1024;
constexpr qint64 maxSourcePixels = 256LL * 1024 * 1024;
// Bytes a decoder may hold for the whole picture while it reads: the pixels of the bound above.
constexpr qint64 maxWholeDecodeBytes = maxFullDecodePixels * 4;

// The picture in `bytes`, no side longer than `maxSide`; none when it is not a picture, an SVG
// the sanitiser refuses, or too large to decode within the bound.
std::optional<QImage> decode(const QByteArray& bytes, int maxSide);

// The picture cropped to the middle square and scaled to `side` pixels (a thumbnail that
// covers its box); decoded straight at about that size where the format allows.
std::optional<QImage> decodeCovering(const QByteArray& bytes, int side);

// The bytes a JPEG decoder keeps for the whole picture while it reads (progressive and
// multi-scan JPEG keep every coefficient); 0 for a JPEG read row by row, -1 when `bytes` is
// not a JPEG whose header can be read.
qint64 jpegWholePictureBytes(const QByteArray& bytes);

// The threads pictures are decoded on: few, since each decode may hold a whole picture.
QThreadPool& pool();

}  // namespace PictureDecoder

/*
 * Builds three small, valid files in memory: a PNG, a PDF and a WAV. Each is assembled byte by
 * byte from its format's structure, with no image, PDF or audio library. The PNG fills raw RGB
 * rows, deflates them with qCompress and wraps them in chunks that carry a length and a CRC-32.
 * The PDF lays out numbered objects and records each one's byte offset for the cross-reference
 * table.
 */
#include "fake_backend/fake_demo_files.h"

#include <QList>
#include <QtEndian>
#include <array>
#include <cmath>

namespace {
// Table-driven CRC-32, the checksum PNG chunks carry; the static table is built on the first call
// and reused after that.
quint32 crc32(const QByteArray& data) {
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    quint32 c = 0xFFFFFFFFu;
    for (char byte : data) c = table[(c ^ quint8(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void appendBig32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

// Writes the low `size` bytes of value, least significant first, so size 2 on 0x1234 appends 0x34
// and then 0x12.
void appendLittle(QByteArray& out, quint32 value, int size) {
    for (int i = 0; i < size; ++i) out.append(char((value >> (8 * i)) & 0xFF));
}

// A chunk is the length of the data alone, then the type, the data, and a CRC over type plus data,
// with length and CRC big-endian.
void appendChunk(QByteArray& png, const char* type, const QByteArray& data) {
    appendBig32(png, quint32(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    png.append(body);
    appendBig32(png, crc32(body));
}
}  // namespace

QByteArray FakeDemoFiles::picture() {
    constexpr int width = 320;
    constexpr int height = 200;
    QByteArray rows;
    // Each row is one filter-type byte plus three bytes per pixel, so 961 bytes per row and 192200
    // in all.
    rows.reserve((width * 3 + 1) * height);
    for (int y = 0; y < height; ++y) {
        rows.append('\0');  // no filter
        for (int x = 0; x < width; ++x) {
            const double sky = double(y) / height;
            const double wave = 0.5 + 0.5 * std::sin(x / 24.0 + y / 40.0);
            // Every channel stays within a byte: red peaks at 30+70+40=140, green at 210 and blue
            // at 240. At x=0, y=0, sky is 0 and wave is 0.5, which gives 50, 210, 200.
            rows.append(char(quint8(30 + 70 * sky + 40 * wave)));
            rows.append(char(quint8(90 + 120 * (1 - sky))));
            rows.append(char(quint8(160 + 80 * (1 - sky) * wave)));
        }
    }
    QByteArray header;
    appendBig32(header, width);
    appendBig32(header, height);
    // After width and height, the header holds bit depth 8, colour type 2 (RGB, matching three
    // bytes per pixel), and compression, filter and interlace methods all 0.
    header.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    // IDAT needs a bare zlib stream, which is what remains once those four bytes are dropped.
    appendChunk(png, "IDAT", qCompress(rows).mid(4));  // qCompress prefixes the length
    appendChunk(png, "IEND", {});
    return png;
}

QByteArray FakeDemoFiles::document() {
    const QByteArray stream = "BT /F1 24 Tf 72 720 Td (Dunap demo report) Tj ET";
    // Entry i becomes object number i+1, so the "2 0 R", "3 0 R", "4 0 R" and "5 0 R" references
    // depend on this order.
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream +
            "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // The offset is taken before appending, so it points at the object's "N 0 obj" line, as
        // the xref table requires.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count includes object 0's free entry, so five objects give 6. Every entry is exactly 20
    // bytes, with a ten-digit zero-padded offset.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // startxref gives the byte offset where the "xref" line begins.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray FakeDemoFiles::tone() {
    constexpr quint32 rate = 16000;
    constexpr quint32 samples = rate * 2;
    QByteArray wav = "RIFF";
    // The RIFF size counts everything after this field: 36 header bytes plus the data, so 36 +
    // 64000 = 64036 for 32000 samples.
    appendLittle(wav, 36 + samples * 2, 4);
    wav += "WAVEfmt ";
    appendLittle(wav, 16, 4);
    appendLittle(wav, 1, 2);  // PCM
    appendLittle(wav, 1, 2);  // mono
    appendLittle(wav, rate, 4);
    // Byte rate and block align for mono 16-bit are 16000*2 = 32000 bytes per second and 2 bytes
    // per frame.
    appendLittle(wav, rate * 2, 4);
    appendLittle(wav, 2, 2);
    appendLittle(wav, 16, 2);
    wav += "data";
    appendLittle(wav, samples * 2, 4);
    for (quint32 i = 0; i < samples; ++i) {
        // Ramps linearly over the first and last 800 samples (50 ms at 16 kHz), so the tone starts
        // and ends at silence rather than with a jump; at i = 400 the fade is 0.5.
        const double fade = std::min(1.0, std::min(i, samples - i) / 800.0);
        // A peak of 6000 stays well inside the qint16 range.
        const auto value = qint16(6000 * fade * std::sin(2 * M_PI * 440 * i / rate));
        appendLittle(wav, quint16(value), 2);
    }
    return wav;
}

/*
 * Implements the little-endian primitives the codecs build on: ByteWriter appends to its output
 * vector, and ByteReader consumes a fixed buffer from a moving position. Every reader method ends
 * in readBytes, readByte or skip, which check the bytes left and call fail() when they are too
 * few. Each of those checks _ok first, so after one failure every later read fails too. Both sides
 * share a variable-length form for sizes.
 */
#include "dunap/engine/byte_stream.h"

#include <cstring>

namespace dunap::engine {

void ByteWriter::writeBytes(const uint8_t* data, size_t size) {
    if (size > 0) _out.insert(_out.end(), data, data + size);
}

void ByteWriter::writeUint16(uint16_t value) {
    writeByte(static_cast<uint8_t>(value));
    writeByte(static_cast<uint8_t>(value >> 8));
}

void ByteWriter::writeUint32(uint32_t value) {
    for (int i = 0; i < 4; ++i) writeByte(static_cast<uint8_t>(value >> (8 * i)));
}

void ByteWriter::writeInt64(int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) writeByte(static_cast<uint8_t>(bits >> (8 * i)));
}

void ByteWriter::writeFloat32(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    writeUint32(bits);
}

// The double's bit pattern goes out as a 64-bit integer, low byte first; memcpy copies the bits
// without aliasing the double as an integer.
void ByteWriter::writeFloat64(double value) {
    int64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    writeInt64(bits);
}

// Sizes below 254 take one byte, sizes up to 0xFFFF take a 254 marker and two bytes, and anything
// larger takes a 255 marker and four bytes; for example 300 is written FE 2C 01.
void ByteWriter::writeSize(size_t size) {
    if (size < 254) {
        writeByte(static_cast<uint8_t>(size));
    } else if (size <= 0xFFFF) {
        writeByte(254);
        writeUint16(static_cast<uint16_t>(size));
    } else {
        writeByte(255);
        writeUint32(static_cast<uint32_t>(size));
    }
}

// Pads with zero bytes until the output length is a multiple of `alignment`, so `alignment` must
// not be zero.
void ByteWriter::align(size_t alignment) {
    while (_out.size() % alignment != 0) writeByte(0);
}

bool ByteReader::readByte(uint8_t& out) {
    if (!_ok || remaining() < 1) return fail();
    out = _data[_pos++];
    return true;
}

bool ByteReader::readBytes(uint8_t* out, size_t size) {
    if (!_ok || remaining() < size) return fail();
    if (size > 0) std::memcpy(out, _data + _pos, size);
    _pos += size;
    return true;
}

bool ByteReader::readUint16(uint16_t& out) {
    uint8_t b[2];
    if (!readBytes(b, 2)) return false;
    out = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool ByteReader::readUint32(uint32_t& out) {
    uint8_t b[4];
    if (!readBytes(b, 4)) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) out |= static_cast<uint32_t>(b[i]) << (8 * i);
    return true;
}

bool ByteReader::readInt32(int32_t& out) {
    uint32_t bits = 0;
    if (!readUint32(bits)) return false;
    out = static_cast<int32_t>(bits);
    return true;
}

bool ByteReader::readInt64(int64_t& out) {
    uint8_t b[8];
    if (!readBytes(b, 8)) return false;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(b[i]) << (8 * i);
    out = static_cast<int64_t>(bits);
    return true;
}

bool ByteReader::readFloat32(float& out) {
    uint32_t bits = 0;
    if (!readUint32(bits)) return false;
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

bool ByteReader::readFloat64(double& out) {
    int64_t bits = 0;
    if (!readInt64(bits)) return false;
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

// Reverses writeSize: a 254 marker is followed by two bytes and a 255 marker by four, so the
// largest size it can read is 0xFFFFFFFF.
bool ByteReader::readSize(size_t& out) {
    uint8_t first = 0;
    if (!readByte(first)) return false;
    if (first < 254) {
        out = first;
    } else if (first == 254) {
        uint16_t value = 0;
        if (!readUint16(value)) return false;
        out = value;
    } else {
        uint32_t value = 0;
        if (!readUint32(value)) return false;
        out = value;
    }
    return true;
}

bool ByteReader::align(size_t alignment) {
    // Padding is counted from the start of the reader's buffer, so it matches the writer only when
    // both buffers begin at the message start; at position 5 with alignment 8 it skips 3 bytes,
    // and at position 8 it skips none.
    const size_t padding = (alignment - _pos % alignment) % alignment;
    return skip(padding);
}

bool ByteReader::skip(size_t size) {
    if (!_ok || remaining() < size) return fail();
    _pos += size;
    return true;
}

}  // namespace dunap::engine

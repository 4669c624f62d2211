#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dunap::engine {

// Appends little-endian values to one message buffer. Alignment counts from the start of the
// buffer, so one writer serves a whole message.
class ByteWriter {
  public:
    explicit ByteWriter(std::vector<uint8_t>& out) : _out(out) {}

    void writeByte(uint8_t value) { _out.push_back(value); }
    void writeBytes(const uint8_t* data, size_t size);
    void writeUint16(uint16_t value);
    void writeUint32(uint32_t value);
    void writeInt32(int32_t value) { writeUint32(static_cast<uint32_t>(value)); }
    void writeInt64(int64_t value);
    void writeFloat32(float value);
    void writeFloat64(double value);
    // Sizes 0-253 take one byte, up to 0xFFFF 254 and two bytes, above that 255 and four.
    void writeSize(size_t size);
    // Pads with zeros up to the next multiple of `alignment`.
    void align(size_t alignment);

  private:
    std::vector<uint8_t>& _out;
};

// Reads what ByteWriter writes. Every read checks the remaining length; after a failed read
// the reader stays failed.
class ByteReader {
  public:
    ByteReader(const uint8_t* data, size_t size) : _data(data), _size(size) {}

    bool ok() const { return _ok; }
    size_t position() const { return _pos; }
    size_t remaining() const { return _size - _pos; }
    bool atEnd() const { return _pos == _size; }

    bool readByte(uint8_t& out);
    bool readBytes(uint8_t* out, size_t size);
    bool readUint16(uint16_t& out);
    bool readUint32(uint32_t& out);
    bool readInt32(int32_t& out);
    bool readInt64(int64_t& out);
    bool readFloat32(float& out);
    bool readFloat64(double& out);
    bool readSize(size_t& out);
    bool align(size_t alignment);
    // Fails when fewer than `size` bytes remain.
    bool skip(size_t size);
    const uint8_t* current() const { return _data + _pos; }

  private:
    bool fail() {
        _ok = false;
        return false;
    }

    const uint8_t* _data;
    size_t _size;
    size_t _pos = 0;
    bool _ok = true;
};

}  // namespace dunap::engine

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dunap/engine/byte_stream.h"
#include "dunap/engine/encodable_value.h"

namespace dunap::engine {

// The standard byte layout of channel values: a tag byte, then the value, little-endian;
// 64-bit floats and typed lists aligned to their element size from the message start.
class StandardMessageCodec {
  public:
    enum Tag : uint8_t {
        Null = 0,
        True = 1,
        False = 2,
        Int32 = 3,
        Int64 = 4,
        Float64 = 6,
        String = 7,
        Uint8List = 8,
        Int32List = 9,
        Int64List = 10,
        Float64List = 11,
        List = 12,
        Map = 13,
        Float32List = 14,
    };

    // Lists and maps nested deeper than this fail to decode: the reader recurses, and a
    // message from outside must not be able to exhaust the stack.
    static constexpr int maxDepth = 64;

    static const StandardMessageCodec& instance();

    std::vector<uint8_t> encodeMessage(const EncodableValue& value) const;
    // An empty message is null. Truncated input, unknown tags and bytes after the value fail.
    std::optional<EncodableValue> decodeMessage(const uint8_t* data, size_t size) const;

    // For codecs that put several values into one message.
    void writeValue(ByteWriter& writer, const EncodableValue& value) const;
    bool readValue(ByteReader& reader, EncodableValue& out) const;

  private:
    bool readValueAt(ByteReader& reader, EncodableValue& out, int depth) const;
};

}  // namespace dunap::engine

/*
 * Encodes an EncodableValue tree depth-first through ByteWriter and decodes it back through
 * ByteReader, one tag byte per value. writeValue dispatches on the variant alternative and
 * recurses into lists and maps. readValueAt dispatches on the tag, tracks nesting depth and checks
 * each declared count against the bytes left before building anything. Padding is counted from the
 * start of the writer's output and of the reader's buffer, so values written into a buffer that
 * already holds data line up only if both sides start at the same offset.
 */
#include "dunap/engine/standard_message_codec.h"

#include <type_traits>

namespace dunap::engine {

namespace {

// Writes the tag and count before padding, so the padding falls between the count and the first
// element; an Int64List of two values written at offset 0 takes the tag, count 2, six zero bytes
// and then 16 bytes, 24 in all.
template <typename T>
void writeTypedList(ByteWriter& writer, uint8_t tag, const std::vector<T>& list) {
    writer.writeByte(tag);
    writer.writeSize(list.size());
    writer.align(sizeof(T));
    for (const T& item : list) {
        if constexpr (std::is_same_v<T, int32_t>) {
            writer.writeInt32(item);
        } else if constexpr (std::is_same_v<T, int64_t>) {
            writer.writeInt64(item);
        } else if constexpr (std::is_same_v<T, float>) {
            writer.writeFloat32(item);
        } else {
            writer.writeFloat64(item);
        }
    }
}

// Called after the tag has been read; it reads the count and padding in the order writeTypedList
// wrote them, and any short read fails the whole list.
template <typename T>
bool readTypedList(ByteReader& reader, EncodableValue& out) {
    size_t count = 0;
    if (!reader.readSize(count) || !reader.align(sizeof(T))) return false;
    // Checked before allocating, so a forged count cannot ask for more than the message holds.
    if (count > reader.remaining() / sizeof(T)) return false;
    std::vector<T> list(count);
    for (T& item : list) {
        bool ok = false;
        if constexpr (std::is_same_v<T, int32_t>) {
            ok = reader.readInt32(item);
        } else if constexpr (std::is_same_v<T, int64_t>) {
            ok = reader.readInt64(item);
        } else if constexpr (std::is_same_v<T, float>) {
            ok = reader.readFloat32(item);
        } else {
            ok = reader.readFloat64(item);
        }
        if (!ok) return false;
    }
    out = std::move(list);
    return true;
}

}  // namespace

// One shared codec for every caller; the class has no data members.
const StandardMessageCodec& StandardMessageCodec::instance() {
    static const StandardMessageCodec codec;
    return codec;
}

std::vector<uint8_t> StandardMessageCodec::encodeMessage(const EncodableValue& value) const {
    std::vector<uint8_t> out;
    ByteWriter writer(out);
    writeValue(writer, value);
    return out;
}

std::optional<EncodableValue> StandardMessageCodec::decodeMessage(const uint8_t* data,
                                                                  size_t size) const {
    // Checked before a reader is made, because reading a tag from zero bytes would fail.
    if (size == 0) return EncodableValue();
    ByteReader reader(data, size);
    EncodableValue value;
    if (!readValue(reader, value) || !reader.atEnd()) return std::nullopt;
    return value;
}

void StandardMessageCodec::writeValue(ByteWriter& writer, const EncodableValue& value) const {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                writer.writeByte(Null);
            } else if constexpr (std::is_same_v<T, bool>) {
                // Booleans have no payload: the tag itself is the value.
                writer.writeByte(v ? True : False);
            } else if constexpr (std::is_same_v<T, int32_t>) {
                writer.writeByte(Int32);
                writer.writeInt32(v);
            } else if constexpr (std::is_same_v<T, int64_t>) {
                writer.writeByte(Int64);
                writer.writeInt64(v);
            } else if constexpr (std::is_same_v<T, double>) {
                writer.writeByte(Float64);
                // Padding follows the tag, so a double at offset 0 takes the tag, seven zero bytes
                // and then 8 bytes.
                writer.align(8);
                writer.writeFloat64(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                writer.writeByte(String);
                // Strings are written as their raw bytes after a byte count, not a character
                // count, with no terminator.
                writer.writeSize(v.size());
                writer.writeBytes(reinterpret_cast<const uint8_t*>(v.data()), v.size());
            } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                writer.writeByte(Uint8List);
                writer.writeSize(v.size());
                writer.writeBytes(v.data(), v.size());
            } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
                writeTypedList(writer, Int32List, v);
            } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
                writeTypedList(writer, Int64List, v);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                writeTypedList(writer, Float64List, v);
            } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                writeTypedList(writer, Float32List, v);
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                writer.writeByte(List);
                writer.writeSize(v.size());
                // Writing recurses without a depth limit; only reading caps nesting at maxDepth.
                for (const EncodableValue& item : v) writeValue(writer, item);
            } else {
                static_assert(std::is_same_v<T, EncodableMap>);
                writer.writeByte(Map);
                writer.writeSize(v.size());
                // Pairs go out in vector order, key then value, duplicates included.
                for (const auto& [key, item] : v) {
                    writeValue(writer, key);
                    writeValue(writer, item);
                }
            }
        },
        value.variant());
}

bool StandardMessageCodec::readValue(ByteReader& reader, EncodableValue& out) const {
    return readValueAt(reader, out, 0);
}

// `depth` counts the lists and maps around the value being read, and the top-level value is at
// depth 0.
bool StandardMessageCodec::readValueAt(ByteReader& reader, EncodableValue& out, int depth) const {
    uint8_t tag = 0;
    if (!reader.readByte(tag)) return false;
    switch (tag) {
        case Null:
            out = std::monostate();
            return true;
        case True:
            out = true;
            return true;
        case False:
            out = false;
            return true;
        case Int32: {
            int32_t v = 0;
            if (!reader.readInt32(v)) return false;
            out = v;
            return true;
        }
        case Int64: {
            int64_t v = 0;
            if (!reader.readInt64(v)) return false;
            out = v;
            return true;
        }
        case Float64: {
            double v = 0;
            // Skips the same padding the writer added, measured from the start of the reader's
            // buffer.
            if (!reader.align(8) || !reader.readFloat64(v)) return false;
            out = v;
            return true;
        }
        case String: {
            size_t size = 0;
            // The size is checked against the bytes left before the copy, so the skip below cannot
            // fail.
            if (!reader.readSize(size) || size > reader.remaining()) return false;
            std::string text(reinterpret_cast<const char*>(reader.current()), size);
            reader.skip(size);
            out = std::move(text);
            return true;
        }
        case Uint8List: {
            size_t size = 0;
            if (!reader.readSize(size) || size > reader.remaining()) return false;
            std::vector<uint8_t> bytes(reader.current(), reader.current() + size);
            reader.skip(size);
            out = std::move(bytes);
            return true;
        }
        case Int32List:
            return readTypedList<int32_t>(reader, out);
        case Int64List:
            return readTypedList<int64_t>(reader, out);
        case Float64List:
            return readTypedList<double>(reader, out);
        case Float32List:
            return readTypedList<float>(reader, out);
        case List: {
            size_t count = 0;
            // Every value takes at least its tag byte. No reserve(count): nested lists would
            // each reserve for the rest of the message, far more than the message holds.
            if (!reader.readSize(count) || count > reader.remaining()) return false;
            // With maxDepth 64, lists at depths 0 through 63 read their items, but a list at depth
            // 64 fails even when empty, so 64 nested lists decode and a 65th does not.
            if (depth >= maxDepth) return false;
            EncodableList list;
            for (size_t i = 0; i < count; ++i) {
                EncodableValue item;
                if (!readValueAt(reader, item, depth + 1)) return false;
                list.push_back(std::move(item));
            }
            out = std::move(list);
            return true;
        }
        case Map: {
            size_t count = 0;
            // A map entry takes at least two tag bytes, so the count may not exceed half the bytes
            // left; with 10 bytes left, a count of 6 fails.
            if (!reader.readSize(count) || count > reader.remaining() / 2) return false;
            if (depth >= maxDepth) return false;
            EncodableMap map;
            for (size_t i = 0; i < count; ++i) {
                EncodableValue key;
                EncodableValue item;
                // Keys are decoded like any other value, and duplicate keys are kept in order, so
                // findInMap returns the first.
                if (!readValueAt(reader, key, depth + 1) || !readValueAt(reader, item, depth + 1))
                    return false;
                map.emplace_back(std::move(key), std::move(item));
            }
            out = std::move(map);
            return true;
        }
        // Tag 5, and any tag above Float32List, is not part of this layout and fails.
        default:
            return false;
    }
}

}  // namespace dunap::engine

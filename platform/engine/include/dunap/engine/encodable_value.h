#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dunap::engine {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
// Pairs in wire order; keys may be of any kind. Lookups take the first matching key.
using EncodableMap = std::vector<std::pair<EncodableValue, EncodableValue>>;

using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList,
                 EncodableMap, std::vector<float>>;

// A value of the standard method codec. The empty value (std::monostate) is null.
class EncodableValue : public EncodableVariant {
  public:
    using EncodableVariant::EncodableVariant;
    using EncodableVariant::operator=;

    EncodableValue() = default;
    // Without this, a string literal would become a bool.
    EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(*this); }

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(*this);
    }
    // Null when the value is of another kind.
    template <typename T>
    const T* as() const {
        return std::get_if<T>(static_cast<const EncodableVariant*>(this));
    }
    const EncodableVariant& variant() const { return *this; }
};

// The value under `key` in `map`, or null when there is none.
const EncodableValue* findInMap(const EncodableMap& map, const EncodableValue& key);

}  // namespace dunap::engine

/*
 * Searches linearly by value equality, so with duplicate keys the first pair wins, and an empty
 * map gives null.
 */
#include "dunap/engine/encodable_value.h"

namespace dunap::engine {

const EncodableValue* findInMap(const EncodableMap& map, const EncodableValue& key) {
    for (const auto& [k, v] : map) {
        if (k == key) return &v;
    }
    return nullptr;
}

}  // namespace dunap::engine

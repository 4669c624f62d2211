/*
 * GoogleTest printers for engine values. debugString walks an EncodableValue's variant
 * recursively, tagging numbers with their width and nesting lists and maps. PrintTo overloads in
 * this namespace are found by argument-dependent lookup, so failed assertions print values and
 * MethodResponses readably.
 */
#pragma once

// Readable GoogleTest output for engine values. Portable: no Qt.

#include <ostream>
#include <sstream>
#include <string>

#include "dunap/engine/encodable_value.h"
#include "dunap/engine/method_response.h"

namespace dunap::engine {

inline std::string debugString(const EncodableValue& value) {
    std::ostringstream out;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out << "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out << (v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, int32_t>) {
                // Suffixes keep equal numbers of different types apart: 1 as int32 prints 1i32, as
                // int64 1i64.
                out << v << "i32";
            } else if constexpr (std::is_same_v<T, int64_t>) {
                out << v << "i64";
            } else if constexpr (std::is_same_v<T, double>) {
                out << v << "f64";
            } else if constexpr (std::is_same_v<T, std::string>) {
                // Quoted but not escaped.
                out << '"' << v << '"';
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                out << '[';
                for (size_t i = 0; i < v.size(); ++i) out << (i ? ", " : "") << debugString(v[i]);
                out << ']';
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                out << '{';
                // The map is walked by index as a sequence of key/value pairs, in its stored
                // order.
                for (size_t i = 0; i < v.size(); ++i)
                    out << (i ? ", " : "") << debugString(v[i].first) << ": "
                        << debugString(v[i].second);
                out << '}';
            } else {
                out << "typed[";
                // Unary + promotes char-sized elements to int, so bytes 1 and 2 print as typed[1,
                // 2] rather than as characters.
                for (size_t i = 0; i < v.size(); ++i) out << (i ? ", " : "") << +v[i];
                out << ']';
            }
        },
        value.variant());
    return out.str();
}

inline void PrintTo(const EncodableValue& value, std::ostream* os) {
    *os << debugString(value);
}

inline void PrintTo(const MethodResponse& r, std::ostream* os) {
    switch (r.kind) {
        case MethodResponse::Kind::Success:
            *os << "Success(" << debugString(r.value) << ')';
            break;
        case MethodResponse::Kind::Error:
            *os << "Error(" << r.errorCode << ", " << r.errorMessage << ", "
                << debugString(r.errorDetails) << ')';
            break;
        case MethodResponse::Kind::NotImplemented:
            *os << "NotImplemented";
            break;
    }
}

}  // namespace dunap::engine

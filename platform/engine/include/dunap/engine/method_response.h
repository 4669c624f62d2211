/*
 * Holds one decoded reply in a plain struct: the kind decides which fields mean anything, and the
 * factories fill only those. A default-built response is "not implemented", and notImplemented()
 * returns exactly that.
 */
#pragma once

#include <string>

#include "dunap/engine/encodable_value.h"

namespace dunap::engine {

// What the caller of a method gets back.
struct MethodResponse {
    enum class Kind { Success, Error, NotImplemented };

    Kind kind = Kind::NotImplemented;
    EncodableValue value;  // success only
    std::string errorCode;
    std::string errorMessage;
    EncodableValue errorDetails;

    static MethodResponse success(EncodableValue value);
    static MethodResponse error(std::string code, std::string message, EncodableValue details = {});
    static MethodResponse notImplemented() { return {}; }

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
    bool isNotImplemented() const { return kind == Kind::NotImplemented; }

    // Compares all fields, unused ones included, and the factories leave those at their defaults.
    bool operator==(const MethodResponse&) const = default;
};

}  // namespace dunap::engine

#pragma once

#include <string>

#include "dunap/engine/encodable_value.h"

namespace dunap::engine {

// A decoded call: the method name and its argument value (null when none was sent).
struct MethodCall {
    std::string method;
    EncodableValue arguments;
};

}  // namespace dunap::engine

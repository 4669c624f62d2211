/*
 * Factories that set the kind and fill only the fields that kind uses, leaving the rest at their
 * defaults so responses compare equal by content.
 */
#include "dunap/engine/method_response.h"

namespace dunap::engine {

MethodResponse MethodResponse::success(EncodableValue value) {
    MethodResponse r;
    r.kind = Kind::Success;
    r.value = std::move(value);
    return r;
}

MethodResponse MethodResponse::error(std::string code, std::string message,
                                     EncodableValue details) {
    MethodResponse r;
    r.kind = Kind::Error;
    r.errorCode = std::move(code);
    r.errorMessage = std::move(message);
    r.errorDetails = std::move(details);
    return r;
}

}  // namespace dunap::engine

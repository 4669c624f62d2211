#pragma once

#include <string>

#include "dunap/engine/binary_messenger.h"
#include "dunap/engine/encodable_value.h"
#include "dunap/engine/standard_method_codec.h"

namespace dunap::engine {

// The reply object of one incoming call. The first answer is sent; later ones are ignored.
// A result dropped without an answer sends "not implemented", so no caller waits forever.
class MethodResult {
  public:
    explicit MethodResult(BinaryReply reply,
                          const StandardMethodCodec& codec = StandardMethodCodec::instance());
    ~MethodResult();
    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    void Success(const EncodableValue& value = EncodableValue());
    void Error(const std::string& code, const std::string& message = std::string(),
               const EncodableValue& details = EncodableValue());
    void NotImplemented();

    bool hasReplied() const { return _replied; }

  private:
    void send(const std::vector<uint8_t>& bytes);

    BinaryReply _reply;
    const StandardMethodCodec& _codec;
    bool _replied = false;
};

}  // namespace dunap::engine

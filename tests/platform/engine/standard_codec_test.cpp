/*
 * Tests the standard message and method codecs against exact byte layouts. It covers golden
 * encodings for every value kind, the one-, two- and four-byte size forms, rejected malformed
 * inputs, and the nesting depth limit. Hostile inputs are also checked against a heap budget. The
 * global operator new is replaced so that requestedBytes accumulates every allocation request; a
 * test reads the difference across a single decode. Method calls are a name string followed by
 * arguments. Envelopes are a leading status byte and its values, or no bytes at all for
 * not-implemented.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "codec_repro.h"
#include "dunap/engine/standard_message_codec.h"
#include "dunap/engine/standard_method_codec.h"
#include "support/engine_printers.h"

// Counts what the program asks of the heap, so a test can bound a decoder's memory.
namespace {
// Only grows: deletes never subtract, so a test measures what was requested between two reads, not
// what is live.
std::atomic<size_t> requestedBytes{0};
// A size-zero request is given a one-byte block, so new still returns a distinct non-null pointer.
// A failed malloc throws bad_alloc, as operator new must.
void* allocate(size_t size) {
    requestedBytes += size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace
// Replacing the global operators routes every new in this binary, including gtest's, through the
// counter.
void* operator new(size_t size) {
    return allocate(size);
}
void* operator new[](size_t size) {
    return allocate(size);
}
// Every delete form calls free, matching allocate's use of malloc.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace dunap::engine {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order, for example cat({{1}, {2, 3}}) gives {1, 2, 3}.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
Bytes zeros(size_t n) {
    return Bytes(n, 0);
}

// One golden case: a value and its exact encoding. name becomes the test-name suffix.
struct GoldenRow {
    const char* name;
    EncodableValue value;
    Bytes bytes;
};

class GoldenBytes : public ::testing::TestWithParam<GoldenRow> {};

// Checks both directions: the encoder must produce exactly the row's bytes, and those bytes must
// decode back to an equal value.
TEST_P(GoldenBytes, EncodesAndDecodes) {
    const auto& row = GetParam();
    const auto& codec = StandardMessageCodec::instance();
    EXPECT_EQ(codec.encodeMessage(row.value), row.bytes);
    const auto decoded = codec.decodeMessage(row.bytes.data(), row.bytes.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, row.value);
}

// Numbers are little-endian, so 0x01020304 is written 04 03 02 01. Typed lists align their
// elements to their own width from the message start: int32List has tag, count and two zero bytes,
// then elements at 4. int64List and float64List pad six bytes to reach 8. emptyInt32List keeps the
// two padding bytes although no element follows. Map entries alternate key then value.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, GoldenBytes,
    ::testing::Values(
        GoldenRow{"null", EncodableValue(), {0x00}}, GoldenRow{"true", true, {0x01}},
        GoldenRow{"false", false, {0x02}},
        GoldenRow{"int32", int32_t(0x01020304), {0x03, 0x04, 0x03, 0x02, 0x01}},
        GoldenRow{"int32Negative", int32_t(-2), {0x03, 0xFE, 0xFF, 0xFF, 0xFF}},
        GoldenRow{"int64",
                  int64_t(0x0102030405060708),
                  {0x04, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        // The tag is at 0, so seven bytes of padding put the double at 8.
        GoldenRow{"float64", 1.5, cat({{0x06}, zeros(7), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}})},
        GoldenRow{"string", "hi", {0x07, 0x02, 'h', 'i'}},
        GoldenRow{"emptyString", "", {0x07, 0x00}},
        // Sizes count UTF-8 bytes, not characters.
        GoldenRow{"utf8String", "\xD8\xB3\xD9\x84", {0x07, 0x04, 0xD8, 0xB3, 0xD9, 0x84}},
        GoldenRow{"uint8List", std::vector<uint8_t>{1, 2, 255}, {0x08, 0x03, 0x01, 0x02, 0xFF}},
        GoldenRow{"int32List", std::vector<int32_t>{1, -1},
                  cat({{0x09, 0x02}, zeros(2), {1, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}})},
        GoldenRow{"int64List", std::vector<int64_t>{2},
                  cat({{0x0A, 0x01}, zeros(6), {2, 0, 0, 0, 0, 0, 0, 0}})},
        GoldenRow{"float64List", std::vector<double>{0.5},
                  cat({{0x0B, 0x01}, zeros(6), {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}})},
        GoldenRow{"float32List", std::vector<float>{1.0f, -2.0f},
                  cat({{0x0E, 0x02}, zeros(2), {0, 0, 0x80, 0x3F}, {0, 0, 0, 0xC0}})},
        GoldenRow{"emptyInt32List", std::vector<int32_t>{}, {0x09, 0x00, 0x00, 0x00}},
        GoldenRow{"list",
                  EncodableList{int32_t(1), "a", EncodableValue()},
                  {0x0C, 0x03, 0x03, 1, 0, 0, 0, 0x07, 0x01, 'a', 0x00}},
        GoldenRow{"map",
                  EncodableMap{{"k", true}, {int32_t(7), "v"}},
                  {0x0D, 0x02, 0x07, 0x01, 'k', 0x01, 0x03, 7, 0, 0, 0, 0x07, 0x01, 'v'}},
        // Alignment counts from the message start, not from the enclosing value: the double's
        // tag sits at 6, so one byte of padding puts it at 8.
        GoldenRow{
            "nestedFloat64", EncodableList{"ab", 2.0},
            cat({{0x0C, 0x02, 0x07, 0x02, 'a', 'b', 0x06}, zeros(1), {0, 0, 0, 0, 0, 0, 0, 0x40}})},
        GoldenRow{
            "alreadyAlignedFloat64", EncodableList{"abc", 2.0},
            cat({{0x0C, 0x02, 0x07, 0x03}, text("abc"), {0x06}, {0, 0, 0, 0, 0, 0, 0, 0x40}})},
        GoldenRow{"nestedInt32List", EncodableList{std::vector<int32_t>{5}},
                  cat({{0x0C, 0x01, 0x09, 0x01}, {5, 0, 0, 0}})},
        GoldenRow{"mapOfList",
                  EncodableMap{{"l", EncodableList{false}}},
                  {0x0D, 0x01, 0x07, 0x01, 'l', 0x0C, 0x01, 0x02}}),
    [](const auto& info) { return std::string(info.param.name); });

// Length of an all-'x' string and the size-prefix bytes expected right after its 0x07 tag.
struct SizeRow {
    size_t size;
    Bytes header;
};

class SizeForms : public ::testing::TestWithParam<SizeRow> {};

// The whole encoding must be exactly tag, prefix and payload. Only the prefix is compared, then
// the string must decode back unchanged.
TEST_P(SizeForms, UseTheSmallestForm) {
    const auto& row = GetParam();
    const std::string s(row.size, 'x');
    const Bytes bytes = StandardMessageCodec::instance().encodeMessage(s);
    ASSERT_EQ(bytes.size(), 1 + row.header.size() + row.size);
    EXPECT_EQ(Bytes(bytes.begin() + 1, bytes.begin() + 1 + row.header.size()), row.header);
    const auto decoded = StandardMessageCodec::instance().decodeMessage(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded->as<std::string>(), s);
}

// Sizes 0 to 253 take one byte. 254 marks a two-byte little-endian size, so 254 becomes 254,254,0.
// 255 marks four bytes, so 0x10000 becomes 255,0,0,1,0.
INSTANTIATE_TEST_SUITE_P(OneTwoFourBytes, SizeForms,
                         ::testing::Values(SizeRow{0, {0}}, SizeRow{253, {253}},
                                           SizeRow{254, {254, 254, 0}},
                                           SizeRow{0xFFFF, {254, 0xFF, 0xFF}},
                                           SizeRow{0x10000, {255, 0, 0, 1, 0}}));

// The decoder accepts a two-byte size of 2 even though the encoder would write one byte. Decoding
// is therefore not unique per value, which is why the fuzz target compares re-encodings rather
// than the input bytes.
TEST(StandardMessageCodec, LongFormSizesOfSmallValuesAreRead) {
    const Bytes bytes = {0x07, 254, 2, 0, 'o', 'k'};
    const auto decoded = StandardMessageCodec::instance().decodeMessage(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, EncodableValue("ok"));
}

// Zero bytes decode to null rather than to a failure.
TEST(StandardMessageCodec, EmptyMessageIsNull) {
    const auto decoded = StandardMessageCodec::instance().decodeMessage(nullptr, 0);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->isNull());
}

// A named input that must not decode.
struct BadRow {
    const char* name;
    Bytes bytes;
};

class RejectedMessages : public ::testing::TestWithParam<BadRow> {};

TEST_P(RejectedMessages, DecodeToNothing) {
    const auto& row = GetParam();
    EXPECT_FALSE(StandardMessageCodec::instance()
                     .decodeMessage(row.bytes.data(), row.bytes.size())
                     .has_value());
}

// Each row fails one way: bytes left after a complete value, a value or size cut short, missing
// float64 padding, or an unknown tag at top level or nested. forgedInt32ListCount uses the
// four-byte size form to claim 0x7FFFFFFF elements where one is present.
INSTANTIATE_TEST_SUITE_P(
    TruncatedTrailingUnknown, RejectedMessages,
    ::testing::Values(
        BadRow{"trailingByte", {0x00, 0x00}}, BadRow{"trailingAfterString", {0x07, 0x01, 'a', 'b'}},
        BadRow{"truncatedInt32", {0x03, 1, 0, 0}},
        BadRow{"truncatedInt64", {0x04, 1, 0, 0, 0, 0, 0, 0}},
        BadRow{"float64WithoutPadding", {0x06, 0, 0, 0, 0, 0, 0, 0xF8}},
        BadRow{"truncatedString", {0x07, 0x05, 'a', 'b'}},
        BadRow{"truncatedTwoByteSize", {0x07, 254, 1}},
        BadRow{"truncatedFourByteSize", {0x07, 255, 1, 0}},
        BadRow{"truncatedUint8List", {0x08, 0x03, 1}},
        BadRow{"forgedInt32ListCount", {0x09, 255, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 1, 0, 0, 0}},
        BadRow{"truncatedFloat32List", {0x0E, 0x01, 0, 0, 0, 0}},
        BadRow{"listShortOfItems", {0x0C, 0x02, 0x00}},
        BadRow{"mapMissingValue", {0x0D, 0x01, 0x00}}, BadRow{"unknownTag5", {0x05, 0x00}},
        BadRow{"unknownTag15", {0x0F}}, BadRow{"unknownNestedTag", {0x0C, 0x01, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

// depth lists of one element each, ending in null. Depth 2 gives 0C 01 0C 01 00, which is
// 2*depth+1 bytes.
Bytes nestedLists(int depth) {
    Bytes bytes;
    for (int i = 0; i < depth; ++i) bytes.insert(bytes.end(), {0x0C, 0x01});
    bytes.push_back(0x00);
    return bytes;
}

// Exactly maxDepth levels still decode and re-encode to the same bytes. The oneLevelTooDeep row
// below checks that one more level fails.
TEST(StandardMessageCodec, NestingUpToTheLimitDecodes) {
    const Bytes bytes = nestedLists(StandardMessageCodec::maxDepth);
    const auto decoded = StandardMessageCodec::instance().decodeMessage(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(StandardMessageCodec::instance().encodeMessage(*decoded), bytes);
}

struct ReproRow {
    const char* name;
    Bytes bytes;
};

class HostileMessages : public ::testing::TestWithParam<ReproRow> {};

// Inputs that once overflowed the stack or reserved gigabytes: each fails to decode, and the
// decoder asks for memory in proportion to the input, not to the sizes it claims.
TEST_P(HostileMessages, FailWithMemoryInProportionToTheInput) {
    // requestedBytes is global, so any allocation during this decode counts toward the budget.
    const Bytes& bytes = GetParam().bytes;
    const size_t before = requestedBytes;
    const auto decoded = StandardMessageCodec::instance().decodeMessage(bytes.data(), bytes.size());
    const size_t used = requestedBytes - before;
    EXPECT_FALSE(decoded.has_value());
    // The budget is 64 bytes per input byte; the 20000-byte deepMapKeys input may request under
    // 1,280,000 bytes.
    EXPECT_LT(used, 64 * bytes.size());
}

// Copies all N bytes of a fixed-size array, so a repro keeps its exact length.
template <size_t N>
Bytes bytesOf(const unsigned char (&data)[N]) {
    return Bytes(data, data + N);
}

INSTANTIATE_TEST_SUITE_P(
    FuzzRepro, HostileMessages,
    ::testing::Values(ReproRow{"deepList10000", bytesOf(repro_deep_list_10000)},
                      ReproRow{"deepNesting7300", bytesOf(repro_deep_nesting_7300)},
                      ReproRow{"nestedReserve64KB", bytesOf(repro_nested_reserve_64KB)},
                      ReproRow{"oneLevelTooDeep", nestedLists(StandardMessageCodec::maxDepth + 1)},
                      // Maps nest as keys and as values.
                      ReproRow{"deepMapKeys", Bytes(20000, 0x0D)}),
    [](const auto& info) { return std::string(info.param.name); });

// The depth limit also applies to call arguments that follow the name and to an envelope value
// that follows the success byte 0x00.
TEST(StandardMethodCodec, DeepArgumentsAndEnvelopesFail) {
    const auto& codec = StandardMethodCodec::instance();
    const Bytes deep = nestedLists(StandardMessageCodec::maxDepth + 1);
    Bytes call = {0x07, 0x01, 'm'};
    call.insert(call.end(), deep.begin(), deep.end());
    EXPECT_FALSE(codec.decodeMethodCall(call.data(), call.size()).has_value());
    Bytes envelope = {0x00};
    envelope.insert(envelope.end(), deep.begin(), deep.end());
    EXPECT_FALSE(codec.decodeEnvelope(envelope.data(), envelope.size()).has_value());
}

// Method calls and replies.

TEST(StandardMethodCodec, CallIsNameThenArguments) {
    // A call is the method name as a string message, 07 and size 14, followed directly by the
    // arguments encoded as a message.
    const MethodCall call{"registerHotKey", EncodableMap{{"id", int32_t(1)}}};
    const Bytes expected = cat(
        {{0x07, 14}, text("registerHotKey"), {0x0D, 0x01, 0x07, 0x02, 'i', 'd', 0x03, 1, 0, 0, 0}});
    const auto& codec = StandardMethodCodec::instance();
    EXPECT_EQ(codec.encodeMethodCall(call), expected);
    const auto decoded = codec.decodeMethodCall(expected.data(), expected.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->method, "registerHotKey");
    EXPECT_EQ(decoded->arguments, call.arguments);
}

// Missing arguments are written as the null tag, not left out.
TEST(StandardMethodCodec, CallWithoutArgumentsEncodesNull) {
    const auto bytes =
        StandardMethodCodec::instance().encodeMethodCall({"unregisterAllHotKeys", {}});
    EXPECT_EQ(bytes, cat({{0x07, 20}, text("unregisterAllHotKeys"), {0x00}}));
}

// The decoder also accepts a call that ends after its name and reads null arguments. Re-encoding
// adds the 0x00, so the bytes differ from the input.
TEST(StandardMethodCodec, CallEndingAfterItsNameHasNullArguments) {
    const Bytes bytes = cat({{0x07, 1}, text("m")});
    const auto decoded =
        StandardMethodCodec::instance().decodeMethodCall(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->method, "m");
    EXPECT_TRUE(decoded->arguments.isNull());
}

TEST(StandardMethodCodec, FloatArgumentAlignsFromTheCallStart) {
    // name "ab" takes bytes 0-3, the double's tag sits at 4: padding 4-7, value at 8.
    const auto bytes = StandardMethodCodec::instance().encodeMethodCall({"ab", 2.0});
    EXPECT_EQ(bytes, cat({{0x07, 2, 'a', 'b', 0x06}, zeros(3), {0, 0, 0, 0, 0, 0, 0, 0x40}}));
}

TEST(StandardMethodCodec, RejectsBadCalls) {
    // Each entry must be rejected on its own. SCOPED_TRACE prints the failing bytes.
    const auto& codec = StandardMethodCodec::instance();
    const std::vector<Bytes> bad = {
        {},                          // nothing at all
        {0x03, 1, 0, 0, 0, 0x00},    // the name is not a string
        {0x07, 1, 'm', 0x00, 0x00},  // bytes after the arguments
        {0x07, 1, 'm', 0x03, 1},     // truncated arguments
        {0x07, 4, 'm'},              // truncated name
    };
    for (const auto& bytes : bad) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        EXPECT_FALSE(codec.decodeMethodCall(bytes.data(), bytes.size()).has_value());
    }
}

// An envelope encoding paired with the response it must decode to.
struct EnvelopeRow {
    const char* name;
    Bytes bytes;
    MethodResponse response;
};

class Envelopes : public ::testing::TestWithParam<EnvelopeRow> {};

// A not-implemented row matches neither branch, so encoded stays empty and must equal its {}
// bytes.
TEST_P(Envelopes, EncodeAndDecode) {
    const auto& row = GetParam();
    const auto& codec = StandardMethodCodec::instance();
    const auto& r = row.response;
    Bytes encoded;
    if (r.isSuccess()) encoded = codec.encodeSuccessEnvelope(r.value);
    if (r.isError())
        encoded = codec.encodeErrorEnvelope(r.errorCode, r.errorMessage, r.errorDetails);
    EXPECT_EQ(encoded, row.bytes);
    const auto decoded = codec.decodeEnvelope(row.bytes.data(), row.bytes.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, r);
}

// 0x00 means success followed by one value. 0x01 means error followed by code string, message and
// details, where the plain error row's details are null. No bytes at all means not-implemented.
INSTANTIATE_TEST_SUITE_P(
    SuccessErrorNotImplemented, Envelopes,
    ::testing::Values(
        EnvelopeRow{"successTrue", {0x00, 0x01}, MethodResponse::success(true)},
        EnvelopeRow{"successNull", {0x00, 0x00}, MethodResponse::success(EncodableValue())},
        // The envelope byte counts for alignment: the tag sits at 1, the value at 8.
        EnvelopeRow{"successFloat64", cat({{0x00, 0x06}, zeros(6), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}}),
                    MethodResponse::success(1.5)},
        EnvelopeRow{"error",
                    cat({{0x01, 0x07, 12},
                         text("INVALID_ARGS"),
                         {0x07, 22},
                         text("Expected map arguments"),
                         {0x00}}),
                    MethodResponse::error("INVALID_ARGS", "Expected map arguments")},
        EnvelopeRow{"errorWithDetails",
                    {0x01, 0x07, 1, 'E', 0x07, 0, 0x03, 9, 0, 0, 0},
                    MethodResponse::error("E", "", int32_t(9))},
        EnvelopeRow{"notImplemented", {}, MethodResponse::notImplemented()}),
    [](const auto& info) { return std::string(info.param.name); });

// A null message decodes as the empty string. Re-encoding writes 07 00 there, as in the
// errorWithDetails row, not 00.
TEST(StandardMethodCodec, ErrorWithNullMessageReadsAsEmptyMessage) {
    const Bytes bytes = {0x01, 0x07, 1, 'E', 0x00, 0x00};
    const auto decoded = StandardMethodCodec::instance().decodeEnvelope(bytes.data(), bytes.size());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, MethodResponse::error("E", ""));
}

// Each must fail whole: a wrong status byte, a missing or extra part, or a code or message of the
// wrong type.
TEST(StandardMethodCodec, RejectsBadEnvelopes) {
    const auto& codec = StandardMethodCodec::instance();
    const std::vector<Bytes> bad = {
        {0x02, 0x00},                            // unknown envelope
        {0x00},                                  // success without a value
        {0x00, 0x01, 0x01},                      // bytes after the value
        {0x01, 0x07, 1, 'E'},                    // error without message and details
        {0x01, 0x03, 1, 0, 0, 0, 0x00, 0x00},    // error code that is not a string
        {0x01, 0x07, 1, 'E', 0x01, 0x00},        // message that is neither string nor null
        {0x01, 0x07, 1, 'E', 0x00, 0x00, 0x00},  // bytes after the details
    };
    // SCOPED_TRACE names which entry failed, since all share one EXPECT.
    for (const auto& bytes : bad) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        EXPECT_FALSE(codec.decodeEnvelope(bytes.data(), bytes.size()).has_value());
    }
}

}  // namespace
}  // namespace dunap::engine

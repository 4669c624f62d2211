/*
 * Tests the Windows hotkeys channel through a recording messenger and a recording hotkey backend.
 * Scripted rows send a sequence of method calls and then check each reply, the exact list of
 * backend calls and the set of ids the channel remembers. ReadIntArgument is tested on its own for
 * every kind of value. The single tests cover key presses sent to the other side, unregistering on
 * destruction, setup without a window or messenger, and the two distinct errors for an unavailable
 * session and a missing key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "dunap/host/windows_hotkeys_channel.h"
#include "recording_backends.h"
#include "support/engine_printers.h"
#include "support/recording_messenger.h"

namespace dunap::host {

// Lets gtest print a recorded call readably, with modifiers in hex, when a list comparison fails.
inline void PrintTo(const RecordingHotkeyBackend::Call& c, std::ostream* os) {
    *os << c.op << '(' << c.id << ", 0x" << std::hex << c.modifiers << ", " << std::dec << c.vk
        << ')';
}

namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodCall;
using engine::MethodResponse;
using Call = RecordingHotkeyBackend::Call;

// The channel adds this flag to every registration, so expected backend calls include it.
constexpr uint32_t norepeat = ModNoRepeat;
const char* const channel = WindowsHotkeysChannel::channelName;

// Takes any value types, so rows can send ids, modifiers or keys of the wrong kind.
EncodableValue hotkey(EncodableValue id, EncodableValue modifiers, EncodableValue vk) {
    return EncodableMap{
        {"id", std::move(id)}, {"modifiers", std::move(modifiers)}, {"vk", std::move(vk)}};
}
MethodCall registerCall(int32_t id, int32_t modifiers, int32_t vk) {
    return {"registerHotKey", hotkey(id, modifiers, vk)};
}
MethodResponse ok(bool value) {
    return MethodResponse::success(value);
}
// The reply expected whenever registerHotKey or unregisterHotKey gets arguments that are not a
// map.
const MethodResponse invalidArgs = MethodResponse::error("INVALID_ARGS", "Expected map arguments");

struct Step {
    MethodCall call;
    MethodResponse expected;
};

// expectedIds is a set because only which ids are remembered matters, not their order; refused
// lists the exact modifier and key pairs the backend turns down.
struct ScriptRow {
    const char* name;
    std::vector<Step> steps;
    std::vector<Call> expectedCalls;
    std::set<int32_t> expectedIds;
    std::set<std::pair<uint32_t, uint32_t>> refused = {};
};

class HotkeyScripts : public ::testing::TestWithParam<ScriptRow> {};

// Runs one script row against a fresh channel and backend.
TEST_P(HotkeyScripts, RepliesCallsAndRememberedIds) {
    const auto& row = GetParam();
    RecordingHotkeyBackend backend;
    backend.refused = row.refused;
    engine::RecordingMessenger messenger;
    WindowsHotkeysChannel hotkeys;
    hotkeys.Initialize(&backend, &messenger);

    for (size_t i = 0; i < row.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + ": " + row.steps[i].call.method);
        const auto response = messenger.call(channel, row.steps[i].call);
        ASSERT_TRUE(response.has_value()) << "no reply given during the call";
        // Exactly one reply per call, never none and never two.
        EXPECT_EQ(messenger.lastReplyCount, 1);
        EXPECT_EQ(*response, row.steps[i].expected);
    }
    // The whole sequence of backend calls across all steps must match, including the unregister
    // that precedes each register.
    EXPECT_EQ(backend.calls, row.expectedCalls);
    EXPECT_EQ(std::set<int32_t>(hotkeys.registeredIds().begin(), hotkeys.registeredIds().end()),
              row.expectedIds);
    EXPECT_TRUE(messenger.sent.empty()) << "the host sent something unasked";
}

// Every successful register first unregisters its id and then registers it with no-repeat added.
// Ids of zero or below and a key of zero are refused with no backend call. A refused re-register
// leaves the id forgotten, because its earlier registration was already removed. For int64 values
// only the low 32 bits count: 0x700000002 gives 2, which is expected to arrive as ModControl, and
// 0xFFFFFFFF gives -1, which is refused. Floats, text and bools read as zero.
INSTANTIATE_TEST_SUITE_P(
    Channel, HotkeyScripts,
    ::testing::Values(
        ScriptRow{"registersWithNoRepeat",
                  {{registerCall(1, ModControl | ModShift, 77), ok(true)}},
                  {{"unregister", 1}, {"register", 1, ModControl | ModShift | norepeat, 77}},
                  {1}},
        ScriptRow{
            "idZeroIsRefusedWithoutSystemCalls", {{registerCall(0, 2, 77), ok(false)}}, {}, {}},
        ScriptRow{"negativeIdIsRefusedWithoutSystemCalls",
                  {{registerCall(-4, 2, 77), ok(false)}},
                  {},
                  {}},
        ScriptRow{
            "vkZeroIsRefusedWithoutSystemCalls", {{registerCall(2, 2, 0), ok(false)}}, {}, {}},
        ScriptRow{
            "reRegisteringAnIdRemovesTheFirstRegistration",
            {{registerCall(3, ModAlt, 65), ok(true)}, {registerCall(3, ModWin, 66), ok(true)}},
            {{"unregister", 3},
             {"register", 3, ModAlt | norepeat, 65},
             {"unregister", 3},
             {"register", 3, ModWin | norepeat, 66}},
            {3}},
        ScriptRow{
            "refusedReRegistrationLeavesTheIdUnregistered",
            {{registerCall(3, ModAlt, 65), ok(true)}, {registerCall(3, ModWin, 66), ok(false)}},
            {{"unregister", 3},
             {"register", 3, ModAlt | norepeat, 65},
             {"unregister", 3},
             {"register", 3, ModWin | norepeat, 66}},
            {},
            {{ModWin | norepeat, 66}}},
        ScriptRow{
            "modifiersAsInt64UseTheLow32Bits",
            {{{"registerHotKey", hotkey(int32_t(5), int64_t(0x700000002), int32_t(70))}, ok(true)}},
            {{"unregister", 5}, {"register", 5, ModControl | norepeat, 70}},
            {5}},
        ScriptRow{"idAndVkAsInt64",
                  {{{"registerHotKey", hotkey(int64_t(6), int32_t(0), int64_t(112))}, ok(true)}},
                  {{"unregister", 6}, {"register", 6, norepeat, 112}},
                  {6}},
        ScriptRow{
            "int64IdWhoseLowBitsAreNegativeIsRefused",
            {{{"registerHotKey", hotkey(int64_t(0xFFFFFFFF), int32_t(0), int32_t(65))}, ok(false)}},
            {},
            {}},
        ScriptRow{"idAsFloatReadsAsZero",
                  {{{"registerHotKey", hotkey(3.0, int32_t(2), int32_t(77))}, ok(false)}},
                  {},
                  {}},
        ScriptRow{"idAsTextReadsAsZero",
                  {{{"registerHotKey", hotkey("3", int32_t(2), int32_t(77))}, ok(false)}},
                  {},
                  {}},
        ScriptRow{"idAsBoolReadsAsZero",
                  {{{"registerHotKey", hotkey(true, int32_t(2), int32_t(77))}, ok(false)}},
                  {},
                  {}},
        ScriptRow{
            "missingModifiersMeansNoRepeatOnly",
            {{{"registerHotKey", EncodableMap{{"id", int32_t(7)}, {"vk", int32_t(32)}}}, ok(true)}},
            {{"unregister", 7}, {"register", 7, norepeat, 32}},
            {7}},
        ScriptRow{"registerWithNullArguments",
                  {{{"registerHotKey", EncodableValue()}, invalidArgs}},
                  {},
                  {}},
        ScriptRow{
            "registerWithListArguments",
            {{{"registerHotKey", EncodableList{int32_t(1), int32_t(2), int32_t(77)}}, invalidArgs}},
            {},
            {}},
        ScriptRow{
            "registerWithNumberArguments", {{{"registerHotKey", int32_t(1)}, invalidArgs}}, {}, {}},
        ScriptRow{"unregisterWithNullArguments",
                  {{registerCall(1, 2, 77), ok(true)},
                   {{"unregisterHotKey", EncodableValue()}, invalidArgs}},
                  {{"unregister", 1}, {"register", 1, 2 | norepeat, 77}},
                  {1}},
        ScriptRow{"unregisterWithListArguments",
                  {{{"unregisterHotKey", EncodableList{int32_t(1)}}, invalidArgs}},
                  {},
                  {}},
        ScriptRow{"unregisterOfANeverRegisteredIdIsTrue",
                  {{{"unregisterHotKey", EncodableMap{{"id", int32_t(9)}}}, ok(true)}},
                  {{"unregister", 9}},
                  {}},
        ScriptRow{"unregisterRemovesTheId",
                  {{registerCall(1, 2, 77), ok(true)},
                   {registerCall(2, 2, 78), ok(true)},
                   {{"unregisterHotKey", EncodableMap{{"id", int32_t(1)}}}, ok(true)}},
                  {{"unregister", 1},
                   {"register", 1, 2 | norepeat, 77},
                   {"unregister", 2},
                   {"register", 2, 2 | norepeat, 78},
                   {"unregister", 1}},
                  {2}},
        ScriptRow{"unregisterAllWithArgumentsEmptiesTheSet",
                  {{registerCall(1, 2, 77), ok(true)},
                   {{"unregisterAllHotKeys", EncodableList{"ignored"}}, ok(true)}},
                  {{"unregister", 1}, {"register", 1, 2 | norepeat, 77}, {"unregister", 1}},
                  {}},
        ScriptRow{"unregisterAllWithNothingRegistered",
                  {{{"unregisterAllHotKeys", {}}, ok(true)}},
                  {},
                  {}},
        ScriptRow{"methodNamesAreCaseSensitive",
                  {{{"RegisterHotKey", hotkey(int32_t(1), int32_t(2), int32_t(77))},
                    MethodResponse::notImplemented()},
                   {{"registerhotkey", hotkey(int32_t(1), int32_t(2), int32_t(77))},
                    MethodResponse::notImplemented()}},
                  {},
                  {}},
        ScriptRow{"otherMethodIsNotImplemented",
                  {{{"onHotKeyPressed", int32_t(1)}, MethodResponse::notImplemented()}},
                  {},
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct IntArgumentRow {
    const char* name;
    EncodableMap map;
    int32_t expected;
};

class ReadIntArgumentRows : public ::testing::TestWithParam<IntArgumentRow> {};

// Any value that is not a 32- or 64-bit integer, or a key that is missing or not text, gives the
// fallback -7. int64 values keep their low 32 bits: 0x100000005 reads as 5, and 0xFFFFFFFE as -2.
TEST_P(ReadIntArgumentRows, ReadsOnlyIntegers) {
    EXPECT_EQ(ReadIntArgument(GetParam().map, "k", -7), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadIntArgumentRows,
    ::testing::Values(IntArgumentRow{"int32", {{"k", int32_t(42)}}, 42},
                      IntArgumentRow{"int64Small", {{"k", int64_t(42)}}, 42},
                      IntArgumentRow{"int64LowBits", {{"k", int64_t(0x100000005)}}, 5},
                      IntArgumentRow{"int64LowBitsNegative", {{"k", int64_t(0xFFFFFFFE)}}, -2},
                      IntArgumentRow{"bool", {{"k", true}}, -7},
                      IntArgumentRow{"float", {{"k", 3.0}}, -7},
                      IntArgumentRow{"text", {{"k", "3"}}, -7},
                      IntArgumentRow{"null", {{"k", EncodableValue()}}, -7},
                      IntArgumentRow{"list", {{"k", EncodableList{int32_t(3)}}}, -7},
                      IntArgumentRow{"map", {{"k", EncodableMap{{"k", int32_t(3)}}}}, -7},
                      IntArgumentRow{"int32List", {{"k", std::vector<int32_t>{3}}}, -7},
                      IntArgumentRow{"missing", {{"other", int32_t(3)}}, -7},
                      // The key is looked up as text only.
                      IntArgumentRow{"keyThatIsNotText",
                                     {{EncodableValue(std::vector<uint8_t>{'k'}), int32_t(3)}},
                                     -7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsHotkeysChannel, PressIsSentWithoutAReplyHandler) {
    RecordingHotkeyBackend backend;
    engine::RecordingMessenger messenger;
    WindowsHotkeysChannel hotkeys;
    hotkeys.Initialize(&backend, &messenger);
    ASSERT_EQ(messenger.call(channel, registerCall(2, 2, 77)), ok(true));

    // Presses are passed on as onHotKeyPressed with the id and no reply expected, even for the
    // unregistered id 99.
    hotkeys.OnHotKey(2);
    hotkeys.OnHotKey(99);  // not registered: passed on all the same

    ASSERT_EQ(messenger.sent.size(), 2u);
    for (const auto& [sentChannel, call, expectsReply] : messenger.sent) {
        EXPECT_EQ(sentChannel, channel);
        EXPECT_EQ(call.method, "onHotKeyPressed");
        EXPECT_FALSE(expectsReply);
    }
    EXPECT_EQ(messenger.sent[0].call.arguments, EncodableValue(int32_t(2)));
    EXPECT_EQ(messenger.sent[1].call.arguments, EncodableValue(int32_t(99)));
}

TEST(WindowsHotkeysChannel, DestructionUnregistersEveryRememberedIdAndRemovesTheHandler) {
    RecordingHotkeyBackend backend;
    // The backend sees the modifiers with no-repeat added, so the refusal for id 4 has to include
    // it.
    backend.refused = {{2 | norepeat, 90}};
    engine::RecordingMessenger messenger;
    {
        WindowsHotkeysChannel hotkeys;
        hotkeys.Initialize(&backend, &messenger);
        for (int32_t id : {1, 2, 3})
            ASSERT_EQ(messenger.call(channel, registerCall(id, 2, 64 + id)), ok(true));
        ASSERT_EQ(messenger.call(channel, registerCall(4, 2, 90)), ok(false))
            << "refused ids are not remembered";
        // Clearing here leaves only the calls the destructor makes.
        backend.calls.clear();
        backend.refused.clear();
    }
    std::vector<int32_t> unregistered;
    for (const auto& call : backend.calls) {
        EXPECT_EQ(call.op, "unregister");
        unregistered.push_back(call.id);
    }
    // Only which ids are unregistered is checked, not their order, so the list is sorted first.
    std::sort(unregistered.begin(), unregistered.end());
    EXPECT_EQ(unregistered, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_FALSE(messenger.hasHandler(channel));
}

TEST(WindowsHotkeysChannel, WithoutAWindowNothingIsSetUp) {
    engine::RecordingMessenger messenger;
    RecordingHotkeyBackend backend;
    WindowsHotkeysChannel noWindow;
    // Without a backend no handler is registered, and a press is dropped because there is no
    // channel to send it on.
    noWindow.Initialize(nullptr, &messenger);
    EXPECT_FALSE(messenger.hasHandler(channel));
    noWindow.OnHotKey(1);  // dropped: there is no channel
    EXPECT_TRUE(messenger.sent.empty());

    WindowsHotkeysChannel noMessenger;
    noMessenger.Initialize(&backend, nullptr);
    // Without a messenger the backend is not kept either, so even a direct call reaches nothing.
    noMessenger.HandleMethodCall(registerCall(1, 2, 77),
                                 std::make_unique<engine::MethodResult>(nullptr));
    EXPECT_TRUE(backend.calls.empty()) << "the window is not kept without a messenger";
}

TEST(WindowsHotkeysChannel, RefusedRegistrationIsFalseNotAnError) {
    RecordingHotkeyBackend backend;
    backend.refused = {{ModControl | norepeat, 77}};
    engine::RecordingMessenger messenger;
    WindowsHotkeysChannel hotkeys;
    hotkeys.Initialize(&backend, &messenger);
    // A backend refusal answers false rather than an error, and the id is not remembered.
    EXPECT_EQ(messenger.call(channel, registerCall(1, ModControl, 77)), ok(false));
    EXPECT_TRUE(hotkeys.registeredIds().empty());
}

// A session without global hotkeys answers with an error of its own, not with "taken".
TEST(WindowsHotkeysChannel, UnavailableSessionIsAnErrorNotARefusal) {
    // The session check comes before any backend call, and the reply is an UNAVAILABLE error
    // instead of false.
    RecordingHotkeyBackend backend;
    backend.available = false;
    engine::RecordingMessenger messenger;
    WindowsHotkeysChannel hotkeys;
    hotkeys.Initialize(&backend, &messenger);
    EXPECT_EQ(
        messenger.call(channel, registerCall(1, ModControl, 77)),
        MethodResponse::error("UNAVAILABLE", "Global hotkeys are not available in this session"));
    EXPECT_TRUE(backend.calls.empty());
    EXPECT_TRUE(hotkeys.registeredIds().empty());
    // Unregistering stays harmless.
    EXPECT_EQ(messenger.call(channel, {"unregisterAllHotKeys", EncodableValue()}), ok(true));
}

// A key the keyboard does not have is said to be missing, not refused as taken.
TEST(WindowsHotkeysChannel, MissingKeyIsAnErrorNotARefusal) {
    // A key the backend reports missing gets KEY_UNAVAILABLE; the later registration of another
    // key still succeeds, so the error does not disable the channel.
    RecordingHotkeyBackend backend;
    backend.missingKeys = {19};
    engine::RecordingMessenger messenger;
    WindowsHotkeysChannel hotkeys;
    hotkeys.Initialize(&backend, &messenger);
    EXPECT_EQ(messenger.call(channel, registerCall(1, ModControl, 19)),
              MethodResponse::error("KEY_UNAVAILABLE", "No key of this keyboard is this key"));
    EXPECT_TRUE(hotkeys.registeredIds().empty());
    EXPECT_EQ(messenger.call(channel, registerCall(2, ModControl, 77)), ok(true));
}

}  // namespace
}  // namespace dunap::host

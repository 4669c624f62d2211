/*
 * Tests the Windows audio channel through a recording messenger and a recording ducking backend.
 * Each test creates the channel, calls Initialize with both, and sends method calls on the
 * channel's name. It then checks the reply, how many times the backend was asked, and that the
 * host never sends anything on its own. The parameterised rows cover the only method that reaches
 * the backend, ignored arguments and unknown or wrongly cased names. The single tests check that
 * nothing is cached, that a missing backend answers false, and that destruction removes the
 * handler.
 */
#include <gtest/gtest.h>

#include "dunap/host/windows_audio_channel.h"
#include "recording_backends.h"
#include "support/engine_printers.h"
#include "support/recording_messenger.h"

namespace dunap::host {
namespace {

using engine::EncodableList;
using engine::EncodableMap;
using engine::EncodableValue;
using engine::MethodResponse;

// The method call to send, what the backend answers, and the reply and backend call count expected
// for it.
struct AudioRow {
    const char* name;
    engine::MethodCall call;
    bool backendAnswer;
    MethodResponse expected;
    int expectedBackendCalls;
};

class AudioChannelRows : public ::testing::TestWithParam<AudioRow> {};

TEST_P(AudioChannelRows, Replies) {
    const auto& row = GetParam();
    RecordingDuckingBackend ducking;
    ducking.answer = row.backendAnswer;
    engine::RecordingMessenger messenger;
    WindowsAudioChannel audio;
    audio.Initialize(&messenger, &ducking);
    const auto response = messenger.call(WindowsAudioChannel::channelName, row.call);
    // A reply must have been given during the call itself.
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(*response, row.expected);
    // Unknown method names must never reach the backend, so their rows expect 0 calls.
    EXPECT_EQ(ducking.calls, row.expectedBackendCalls);
    EXPECT_TRUE(messenger.sent.empty()) << "the host never sends on this channel";
}

// Each row's name becomes the test-case suffix.
INSTANTIATE_TEST_SUITE_P(
    Channel, AudioChannelRows,
    ::testing::Values(
        AudioRow{"optOutAccepted", {"optOutDucking", {}}, true, MethodResponse::success(true), 1},
        AudioRow{"optOutRefused", {"optOutDucking", {}}, false, MethodResponse::success(false), 1},
        AudioRow{"argumentsAreIgnored",
                 {"optOutDucking", EncodableMap{{"x", int32_t(1)}}},
                 true,
                 MethodResponse::success(true),
                 1},
        AudioRow{"listArgumentsAreIgnored",
                 {"optOutDucking", EncodableList{"a"}},
                 false,
                 MethodResponse::success(false),
                 1},
        AudioRow{"otherMethod", {"optInDucking", {}}, true, MethodResponse::notImplemented(), 0},
        AudioRow{"nameIsCaseSensitive",
                 {"OptOutDucking", {}},
                 true,
                 MethodResponse::notImplemented(),
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsAudioChannel, EveryCallWalksAgain) {
    RecordingDuckingBackend ducking;
    engine::RecordingMessenger messenger;
    WindowsAudioChannel audio;
    audio.Initialize(&messenger, &ducking);
    // The first call gets false; the second must ask the backend again and return its new answer,
    // so no result is cached.
    messenger.call(WindowsAudioChannel::channelName, {"optOutDucking", {}});
    ducking.answer = true;
    EXPECT_EQ(messenger.call(WindowsAudioChannel::channelName, {"optOutDucking", {}}),
              MethodResponse::success(true));
    EXPECT_EQ(ducking.calls, 2);
}

TEST(WindowsAudioChannel, WithoutBackendTheOptOutIsFalse) {
    engine::RecordingMessenger messenger;
    WindowsAudioChannel audio;
    // Without a backend, the opt-out still answers, with false.
    audio.Initialize(&messenger, nullptr);
    EXPECT_EQ(messenger.call(WindowsAudioChannel::channelName, {"optOutDucking", {}}),
              MethodResponse::success(false));
}

TEST(WindowsAudioChannel, DestructionRemovesTheHandler) {
    engine::RecordingMessenger messenger;
    RecordingDuckingBackend ducking;
    {
        WindowsAudioChannel audio;
        audio.Initialize(&messenger, &ducking);
        // Initialize registers the handler, and the channel's destructor must take it away again.
        EXPECT_TRUE(messenger.hasHandler(WindowsAudioChannel::channelName));
    }
    EXPECT_FALSE(messenger.hasHandler(WindowsAudioChannel::channelName));
}

}  // namespace
}  // namespace dunap::host
